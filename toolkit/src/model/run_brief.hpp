#pragma once
// The short record of one stored test run, as the run tools list and return it.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record_fwd.hpp"
#include "model/guide_info.hpp"
#include "model/report_enums.hpp"
#include "model/summary.hpp"

namespace velkor::model {

/// JSON record "RunBrief": absent optionals and a false `stopped` are left out.
struct RunBrief {
  std::string id;
  std::string name;
  RunStatus status = RunStatus::running;
  std::int64_t startedAt = 0;  ///< Unix milliseconds
  std::uint64_t durationMs = 0;
  Summary totals;
  std::string summary;  ///< Markdown
  std::optional<std::string> error;
  std::optional<std::string> testId;
  std::optional<std::string> ticket;
  std::optional<std::string> env;
  bool stopped = false;
  std::string dir;
  std::string reportHtml;
  std::string reportJson;
  std::optional<GuideInfo> guide;

  bool operator==(const RunBrief&) const = default;
};
VELKOR_JSON_RECORD(RunBrief);

}  // namespace velkor::model
