#pragma once
// The record kept of one run of an HTTP request, stored as `run.json` in the run's folder and the
// base of an exported `evidence.json`. What the run did is carried whole under "outcome".
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/record_fwd.hpp"
#include "model/git_state.hpp"
#include "util/result.hpp"

namespace velkor::model {

/// One request run. Neither reader checks the texts or the version; unknown keys are skipped.
struct StoredRun {
  std::uint32_t version = 1;
  std::string runId;
  std::optional<std::string> requestId;  ///< absent for an ad-hoc run
  std::optional<std::string> project;    ///< the project root the run belongs to
  std::string name;
  std::optional<std::string> ticket;
  std::int64_t at = 0;  ///< milliseconds since the Unix epoch
  std::string velkorVersion;
  std::optional<GitState> git;
  bool passed = false;
  std::string headline;
  std::optional<std::string> repeatLine;
  std::optional<std::string> curl;
  json::Value outcome;  ///< the run's record as a JSON value; null is a value here
  friend bool operator==(const StoredRun&, const StoredRun&) = default;
};
VELKOR_JSON_RECORD(StoredRun);

/// The record as an object value, absent optional fields left out (keys sorted).
json::Value stored_run_to_value(const StoredRun& run);
/// One whole JSON document (white space around it only); errors end with line and column.
Result<StoredRun> read_stored_run_from_json(std::string_view text);
Result<StoredRun> read_stored_run_from_value(const json::Value& value);
/// The index of the field named exactly `key` in declared order (0-13), or 14.
std::size_t match_stored_run_field(std::string_view key);
/// Pretty text: two-space indent, keys in the value's order, no final line feed.
std::string value_to_pretty_json(const json::Value& value);

}  // namespace velkor::model
