#pragma once
// Step progress of the running replay as step events, the steps whose end the live progress
// missed, the console's Ctrl-C (and SIGTERM) as a stop of the running replay, and the masking
// of every text a run reports.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "failure_kind.hpp"
#include "model/report.hpp"
#include "project.hpp"
#include "run/events.hpp"
#include "run/reporters.hpp"

namespace velkor::server {
struct RunStateEvent;
struct ReplayControl;
class ServerState;
}  // namespace velkor::server

namespace velkor::run {

/// Ties the progress of the running replay to the current test run.
struct StepProgressState {
  std::mutex mutex;
  std::string test_id;
  std::vector<std::string> secrets;
  std::optional<std::string> viewport;
  std::optional<std::string> lang;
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

/// The run's state shared with the interrupt watch: the replay that runs now, if any.
struct CliRunContext {
  std::shared_ptr<server::ServerState> server;
  std::mutex mutex;
  std::shared_ptr<server::ReplayControl> current;
  /// The launched browser's process group and profile folder, set before the watch starts;
  /// a second signal takes them down before the program ends.
  int engine_group = 0;
  std::filesystem::path engine_profile;
};

/// Waits for the first SIGINT or SIGTERM, sets the flag and stops the running replay; a
/// second signal kills the launched browser, removes its profile and ends the program with
/// 130.
boost::asio::awaitable<void> watch_interrupt(std::shared_ptr<CliRunContext> context,
                                             std::shared_ptr<std::atomic<bool>> interrupted);

/// The secret values of the project's credentials that the command line can read, each of at
/// least 3 characters, each once.
std::vector<std::string> collect_run_secrets(const cli::TestProject& project);

/// Appends each non-empty value that is not listed yet: the values a run typed join the ones
/// gathered from the project.
void add_run_secrets(std::vector<std::string>& secrets, const std::vector<std::string>& more);

/// A step's name as the events show it: masked like the report masks it, so the live and the
/// reported name agree.
std::string mask_step_name(std::string_view name, const std::vector<std::string>& secrets);

/// The text with the run's secrets as six bullets and the redactor's patterns applied.
std::string redact_printed(std::string_view text, const std::vector<std::string>& secrets);

/// One warning for each evidence of the report that lacks its screenshot, saying where and
/// why ("step 2 «Pay»: screenshot unavailable: the screenshot timed out"), masked.
std::vector<std::string> missing_screenshot_warnings(const model::Report& report,
                                                     const std::vector<std::string>& secrets);

/// Masks the failure's texts in place (not its paths, URL, hint or requests).
void redact_failure(cli::FailureDetails& failure, const std::vector<std::string>& secrets);

}  // namespace velkor::run
