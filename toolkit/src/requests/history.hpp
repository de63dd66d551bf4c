#pragma once
// `request-history.jsonl`: one line per stored request run, appended as runs are stored and
// compacted when old runs are pruned. A line is appended whole or not at all, a reader skips a
// line it cannot read, and one bad byte costs at most its own line; appends and compactions of
// cooperating writers exclude each other with an exclusive `flock` on the file.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "model/request_history.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// The entries of the file in order. A missing or unreadable file gives none; a line that is not
/// valid UTF-8 or does not read as an entry is skipped (blank lines and CR LF endings are fine).
std::vector<model::RequestHistoryEntry> read_request_history_file(
    const std::filesystem::path& path);

/// Appends the entry as one line, creating the folder and the file when missing. A line left
/// without its line feed by an earlier crash is closed first, so the new line stands alone; a
/// write that cannot complete is taken back. Fails with "could not write the history: {cause}".
Result<void> append_request_history_entry(const std::filesystem::path& path,
                                          const model::RequestHistoryEntry& entry);

/// Rewrites the file without the entries of the removed runs (unreadable lines go too). Nothing
/// is rewritten when the file cannot be read; a missing file is left missing.
Result<void> compact_request_history(const std::filesystem::path& path,
                                     const std::set<std::string>& removed_run_ids);

}  // namespace velkor::requests
