#pragma once
// One collection run as it is kept: the record of the whole run with one entry per unit of
// work, its id, its counters, and its report folder (report.json and report.html) among the
// collection runs beside the test runs.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::collections {

/// One test of a collection run (one per viewport when the test runs in several).
struct CollectionTestEntry {
  std::string id;
  std::string name;
  bool readOnly = false;
  std::string status;  ///< pending, skipped, running, passed, failed or stopped
  std::optional<std::string> runId;
  std::optional<std::string> replayId;
  std::optional<std::string> reportPath;
  std::uint64_t durationMs = 0;
  std::optional<std::string> reason;
  std::optional<std::string> viewport;

  bool operator==(const CollectionTestEntry&) const = default;
};
VELKOR_JSON_RECORD(CollectionTestEntry);

/// One collection run, as its report.json holds it and collection_run answers it.
struct CollectionRun {
  std::uint32_t version = 1;
  std::string collectionRunId;
  std::optional<std::string> reportId;
  std::string collectionId;
  std::string name;
  std::string projectRoot;
  std::optional<std::string> env;
  std::optional<std::string> baseUrl;
  bool isProtected = false;  ///< `protected`
  std::string status;
  std::optional<std::string> tabId;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::vector<CollectionTestEntry> perTest;
  std::int64_t startedAt = 0;
  std::optional<std::int64_t> endedAt;
  std::uint64_t durationMs = 0;
  std::optional<std::string> startedBy;
  std::string reportHtml;
  std::string reportJson;
  std::int64_t ts = 0;

  bool operator==(const CollectionRun&) const = default;
};
VELKOR_JSON_RECORD(CollectionRun);

/// How many collection report folders are kept.
inline constexpr std::uint64_t kCollectionReportsKept = 50;

/// "col-" and 12 lower-case hex digits from the system's random source.
std::string new_collection_run_id();

/// Sets passed, failed and skipped from the entries whose status is exactly that word.
void tally_collection_counts(CollectionRun& run);

/// `collection-runs` in the folder that keeps what outlives a run. Creates nothing.
std::filesystem::path collection_runs_dir(const std::filesystem::path& state_dir);

/// The record as report.json holds it: pretty, members in declared order, no final newline.
std::string collection_run_json(const CollectionRun& run);

/// The record as a JSON value (keys sorted), absent members left out.
json::Value collection_run_value(const CollectionRun& run);

/// Writes a finished run's report folder under `collections_dir`, named from its start time and
/// collection id, sets reportId, reportHtml and reportJson in `run`, and keeps the newest 50
/// folders. The page links each test run inside `runs_dir`. Error: the step that failed.
Result<std::filesystem::path> write_collection_report(const std::filesystem::path& collections_dir,
                                                      const std::filesystem::path& runs_dir,
                                                      CollectionRun& run);

/// The report page. `runs_link` is the path from the report's folder to the test runs folder
/// ("../../test-runs" when the two folders are siblings), without a final slash.
std::string render_collection_report_html(const CollectionRun& run, std::string_view runs_link);

/// The text with its first character upper-cased; an empty text stays empty.
std::string capitalize_first(std::string_view text);

/// "999 ms" up to 999 ms, then seconds with one decimal: "1.0 s", "61.2 s".
std::string collection_duration_text(std::uint64_t ms);

/// The summary an agent reads first: a headline, one line per entry, the report's path.
std::string collection_run_text(const CollectionRun& run);

/// The record's value with `summary` and `next` added.
json::Value collection_run_result(const CollectionRun& run);

}  // namespace velkor::collections
