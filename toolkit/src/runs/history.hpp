#pragma once
// The test history of the machine, test-history.jsonl: one compact JSON line per replay of a
// saved test, beside the test runs folder. It outlives the pruned run folders and is cut back to
// its newest 5000 lines once it grows past 2 MiB.
//
// Several processes share the file (parallel CI jobs on one machine): an append is one
// O_APPEND write of a whole line, cut back when it fails part-way, and an advisory lock on a
// sibling lock file covers both the append and the compaction, so no line is torn, interleaved
// or lost to a compaction. Readers take no lock; a broken line is skipped, never the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "util/result.hpp"

namespace velkor::runs {

/// One saved-test run. JSON keys as the fields; absent optionals and a false gitDirty are left
/// out.
struct HistoryEntry {
  std::string testId;
  std::optional<std::string> env;
  std::optional<std::string> projectRoot;
  std::string status;
  std::string runId;
  std::optional<std::string> reportId;
  std::int64_t at = 0;  ///< Unix milliseconds
  std::uint64_t durationMs = 0;
  std::optional<std::string> collectionRunId;
  std::optional<std::string> gitHead;
  bool gitDirty = false;

  bool operator==(const HistoryEntry&) const = default;
};
VELKOR_JSON_RECORD(HistoryEntry);

/// The history compacts once it is larger than this after an append.
inline constexpr std::uint64_t kHistoryCompactBytes = 2097152;
/// The entries a compaction keeps.
inline constexpr std::size_t kHistoryKeptEntries = 5000;
/// The most entries a query answers.
inline constexpr std::size_t kHistoryQueryLimit = 200;

/// test-history.jsonl in the folder that holds `runs_dir` (in `runs_dir` itself when it has no
/// parent). Creates nothing.
std::filesystem::path test_history_path(const std::filesystem::path& runs_dir);

/// test-history.jsonl in the folder that keeps what outlives a run. Creates nothing.
std::filesystem::path test_history_file(const std::filesystem::path& state_dir);

/// The entry as one compact JSON line, without the line feed.
std::string write_test_history_entry_json(const HistoryEntry& entry);

/// The entries of the file in file order; lines that are empty, blank, not UTF-8 or not an entry
/// are skipped. A missing or unreadable file gives none. Reads at most the file's last 64 MiB.
std::vector<HistoryEntry> read_test_history(const std::filesystem::path& path);

/// Appends the entry as one line (creating the folder and the file when needed), then compacts
/// the file to its newest 5000 valid entries when it is larger than 2 MiB. Error: what failed
/// and the system's reason; a line is in the file whole or not at all.
Result<void> append_test_history_line(const std::filesystem::path& path, const HistoryEntry& entry);

/// One test's entries, newest first by `at` (file order among equals): the env and the project
/// root narrow the list when given; at most `limit` clamped to 1..200.
std::vector<HistoryEntry> test_history_for_test(const std::filesystem::path& path,
                                                const std::string& test_id,
                                                const std::optional<std::string>& env,
                                                const std::optional<std::filesystem::path>& root,
                                                std::size_t limit);

}  // namespace velkor::runs
