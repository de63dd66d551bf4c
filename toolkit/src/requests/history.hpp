#pragma once
// Stored request runs: each run of a request keeps `request-runs/<run id>/run.json` and one line
// of `request-history.jsonl` beside that folder, and carries a curl command that repeats it.
//
// The history: a line is appended whole or not at all, a reader skips a line it cannot read, and
// one bad byte costs at most its own line; appends and compactions of cooperating writers exclude
// each other with an exclusive `flock` on the file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/request_history.hpp"
#include "model/request_run_record.hpp"
#include "model/saved_request.hpp"
#include "model/stored_run.hpp"
#include "util/result.hpp"

namespace velkor::requests {

// --- the curl command of a run ------------------------------------------------------------------

/// A copyable multi-line shell command that repeats the request as written: {{variables}} stay
/// unresolved, and a query value or header value that looks like a credential reads
/// "[redacted]", a body holding one is left out. Longer than 8192 bytes: cut there (on a
/// character boundary) and ended by a line feed and "# … (cut)".
std::string render_request_curl(const model::SavedRequest& request);

/// Percent-encoding for a query or form pair: ASCII letters, digits and "$-._{}~" stay, so that
/// {{name}} and {{$builtin}} placeholders survive; every other byte is "%XX".
std::string encode_curl_component(std::string_view text);

// --- reading stored runs ------------------------------------------------------------------------

/// The largest `run.json` read (8 MiB).
inline constexpr std::uintmax_t run_json_limit = 8388608;

/// "could not read run.json: {error}".
std::string run_json_read_error(std::string_view error);
/// "run.json of {id} is not valid: {error}".
std::string run_json_invalid_error(std::string_view run_id, std::string_view error);

/// The run stored under `runs_root/<run_id>/run.json`. The id must be a run id ("not a request
/// run id") before it touches a path; a missing folder is "no request run {id}", a folder that
/// is a link or no folder "{id} is not a run folder", a missing file "run {id} has no run.json",
/// a file that is a link, a folder or over 8 MiB "run.json of {id} is not a readable run file".
/// Nothing on disk changes.
Result<model::StoredRun> read_stored_run(const std::filesystem::path& runs_root,
                                         std::string_view run_id);

/// The display text of a path as runs record their project: `realpath` when it resolves, else
/// the path as given; sequences that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// --- the run store -----------------------------------------------------------------------------

/// `<data folder>/request-runs`; the history file lies beside it.
std::filesystem::path request_runs_dir(const std::filesystem::path& data_dir);
/// `request-history.jsonl` in the folder that holds the runs root (the root itself when it has
/// no parent).
std::filesystem::path request_history_path(const std::filesystem::path& runs_root);

/// The most runs a store keeps.
inline constexpr std::uint64_t max_kept_request_runs = 2000;

/// One finished run, handed to the store.
struct RunStoreInput {
  RunStoreInput() = default;
  std::filesystem::path runs_root;
  std::optional<std::string> request_id;  ///< none for a pasted request ("adhoc")
  std::optional<std::filesystem::path> project_root;
  model::SavedRequest request;  ///< as it was run: {{variables}} unresolved
  std::int64_t at = 0;          ///< when the run started, Unix milliseconds
  model::RequestRunRecord record;
  std::uint64_t keep = 200;  ///< 0 counts as 1, above 2000 as 2000
};

/// Stores the run: a new folder `<runs root>/<YYYYMMDD-hhmmss-slug>` with `run.json` (masked,
/// keys sorted, pretty), one history line, then the oldest runs beyond `keep` pruned with their
/// history lines. Failures: "could not store the run: …", "could not create the run folder: …",
/// "could not write run.json: …", "could not write the history: …" or the JSON library's text;
/// the new folder is removed again after any of them. Pruning and compaction never fail the
/// store. Runs of one process store one at a time.
Result<model::StoredRun> run_request_blocking(const RunStoreInput& input);

// --- masking what is stored --------------------------------------------------------------------

/// A deep copy with every string masked: each known value of at least 3 characters becomes the
/// six-bullet mask, then the pattern redaction runs (registered secrets, tokens, credentials).
/// Member names are masked as well, except those of the stored run's own records (the run, its
/// git state, the outcome and its request, response, timings, statistics, samples and
/// expectation results): a secret that happens to equal a field name must not make the run
/// unreadable. Where two masked names meet, the member whose name sorted later wins. The values
/// of Cookie, Set-Cookie and Authorization in the outcome's header lists become "[redacted]".
json::Value mask_secrets_in_json(const json::Value& value, const std::vector<std::string>& secrets);

// --- the history file ---------------------------------------------------------------------------

/// The entries of the file in order. A missing or unreadable file gives none; a line that is not
/// valid UTF-8 or does not read as an entry is skipped (blank lines and CR LF endings are fine).
std::vector<model::RequestHistoryEntry> read_request_history_file(
    const std::filesystem::path& path);

/// The entries that `wanted` accepts, newest first (larger `at`, then larger run id, then file
/// order), each handed to `shown` in that order until `limit` were shown. The file is read once
/// and only the order of the wanted lines is kept, so a long history costs little memory.
std::vector<model::RequestHistoryEntry> newest_request_history_entries(
    const std::filesystem::path& path,
    const std::function<bool(const model::RequestHistoryEntry&)>& wanted,
    const std::function<bool(const model::RequestHistoryEntry&)>& shown, std::size_t limit);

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
