#pragma once
// The record of one test run, stored as report.json in the run's folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "model/assertion.hpp"
#include "model/evidence.hpp"
#include "model/git_state.hpp"
#include "model/guide_info.hpp"
#include "model/layout_check.hpp"
#include "model/perf_record.hpp"
#include "model/report_enums.hpp"
#include "model/step.hpp"
#include "model/summary.hpp"
#include "model/video.hpp"
#include "model/viewport_run.hpp"

namespace velkor::model {

/// Field names are the JSON keys; declared order is the order of report.json.
struct Report {
  std::uint32_t version = 1;
  std::string id;
  std::string name;
  RunStatus status = RunStatus::running;
  std::int64_t startedAt = 0;
  std::optional<std::int64_t> endedAt;
  std::uint64_t durationMs = 0;
  std::optional<std::string> tabId;
  bool continueOnFailure = false;
  RecordMode record = RecordMode::off;
  Summary totals;
  std::string summary;
  std::optional<std::string> error;
  std::optional<Assertion> failedAssertion;
  std::vector<Assertion> assertions;
  std::vector<Step> steps;
  std::optional<Evidence> evidence;
  std::optional<Video> video;
  std::string scriptRunId;
  std::optional<std::string> client;
  std::optional<std::string> testId;
  std::optional<std::string> ticket;
  std::optional<std::string> env;
  bool stopped = false;
  std::vector<PerfRecord> performance;
  std::optional<ViewportRun> viewport;
  std::vector<LayoutCheck> layout;
  std::optional<GuideInfo> guide;
  std::optional<GitState> git;
  std::optional<std::string> projectRootId;
  std::vector<std::string> notes;
  bool secretTyped = false;

  bool operator==(const Report&) const = default;
};
VELKOR_JSON_RECORD(Report);

}  // namespace velkor::model
