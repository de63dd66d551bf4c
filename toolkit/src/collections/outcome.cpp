/*
 * Reduces a test report to a short outcome, either from a report in memory or from one loaded by
 * its run id.
 */
#include "collections/outcome.hpp"

#include "runs/report_files.hpp"

namespace velkor::collections {

RunOutcome run_outcome_from_report(const model::Report& report) {
  RunOutcome outcome;
  // Being stopped overrides the report's own status, so a stopped run never counts as passed.
  outcome.status = report.stopped ? "stopped" : std::string(model::run_status_name(report.status));
  outcome.passed = outcome.status == "passed";
  outcome.projectRootId = report.projectRootId;
  outcome.testId = report.testId;
  outcome.git = report.git;
  outcome.startedAt = report.startedAt;
  return outcome;
}

std::optional<RunOutcome> read_run_outcome(const std::optional<std::filesystem::path>& runs_dir,
                                           const std::string& run_id) {
  // No runs folder and an unloadable report give the same empty answer.
  if (!runs_dir) return std::nullopt;
  auto loaded = runs::load_run_report(*runs_dir, run_id);
  if (!loaded) return std::nullopt;
  return run_outcome_from_report(loaded->report);
}

}  // namespace velkor::collections
