#pragma once
// One line of `request-history.jsonl`: enough to list a stored request run and find its folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record_fwd.hpp"
#include "model/stored_run.hpp"
#include "util/result.hpp"

namespace velkor::model {

struct RequestHistoryEntry {
  std::string runId;
  std::optional<std::string> requestId;
  std::optional<std::string> project;
  std::string name;
  std::optional<std::string> env;
  std::int64_t at = 0;
  std::optional<std::uint16_t> status;
  std::optional<double> ms;  ///< the median time of the run's sends
  bool passed = false;
  std::uint64_t repeats = 0;
  std::optional<std::string> gitHead;
  friend bool operator==(const RequestHistoryEntry&, const RequestHistoryEntry&) = default;
};
VELKOR_JSON_RECORD(RequestHistoryEntry);

/// The compact JSON object of one line, members in declared order, absent ones left out, "ms"
/// always with a fraction or exponent (142.0); no line feed.
std::string write_request_history_entry_json(const RequestHistoryEntry& entry);

/// One line read as an entry: one JSON object (or the array form) and only white space around.
Result<RequestHistoryEntry> read_request_history_line(std::string_view line);

/// The entry of a stored run: its ids, project, name, time, verdict and git head, and from its
/// outcome the env, "/response/status", "/stats/stats/median" and the number of "samples".
RequestHistoryEntry request_history_entry_for_run(const StoredRun& run);

}  // namespace velkor::model
