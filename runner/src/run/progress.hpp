#pragma once
// Step progress of the running replay as step events, and the steps whose end the live progress
// missed. The masking of what they tell is in run/text_masking.hpp.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/report.hpp"
#include "run/events.hpp"
#include "run/reporters.hpp"
#include "server/run_secrets.hpp"

namespace velkor::server {
struct RunStateEvent;
}  // namespace velkor::server

namespace velkor::run {

/// Ties the progress of the running replay to the current test run.
struct StepProgressState {
  std::mutex mutex;
  std::string test_id;
  /// The run's set of secrets, which the replay's typing adds to: a step's name and error are
  /// masked with it as it stands when the step is told.
  std::shared_ptr<const server::RunSecrets> secrets = std::make_shared<server::RunSecrets>();
  std::optional<std::string> viewport;
  std::optional<std::string> lang;
  /// The test's source: a step's error that quotes the test's own texts keeps them as written.
  std::string test_source;
  std::map<std::uint64_t, std::pair<std::string, std::chrono::steady_clock::time_point>> started;
  std::set<std::uint64_t> ended;
};

/// Sends at most one step_start or step_end for a progress record of the current test run.
void step_progress_event(StepProgressState& state, ReporterList& reporters,
                         const server::RunStateEvent& progress);

/// The step_end events of the report's steps whose end was not sent live; the caller holds
/// the state's lock and masks and dispatches them after releasing it.
std::vector<StepEnd> copy_step_records(const std::vector<model::Step>& steps,
                                       const StepProgressState& state, const std::string& test_id,
                                       const std::optional<std::string>& viewport,
                                       const std::optional<std::string>& lang);

}  // namespace velkor::run
