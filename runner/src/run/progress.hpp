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

namespace velkor::engine {
class CdpConnection;
}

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
  /// The engine's DevTools connection, its launched browser's process group (0 with --cdp-url,
  /// and again once the run closes the browser itself) and profile folder, set before the
  /// watch starts: an end at once takes them down.
  std::weak_ptr<engine::CdpConnection> connection;
  std::atomic<int> engine_group{0};
  std::filesystem::path engine_profile;
  /// The first signal that interrupted the run, 0 before one; read between test runs.
  std::atomic<int> interrupted{0};
  /// The run ends at once: its browser went down on the run's own order, so a test it cut short
  /// was stopped, and its lost connection is no engine failure.
  std::atomic<bool> ending{false};
};

/// How long an end at once may take to finish the run's reports before the program ends
/// anyway (with 2, after taking the browser down and at most another second spent removing
/// its profile).
inline constexpr std::chrono::seconds kEndAtOnceLimit{3};

/// Watches SIGINT, SIGTERM and SIGHUP for the run. The first SIGINT or SIGTERM sets the
/// context's `interrupted` and stops the running replay. A second one, or SIGHUP at any time,
/// also ends the run at once: the DevTools connection is closed and the launched browser
/// killed (a reached one is left running), so that what the test still waits for fails at
/// once and the run finishes its reports, junit.xml and run_end its usual way, for the tests
/// that ended; after kEndAtOnceLimit the program ends anyway. Later signals change nothing.
boost::asio::awaitable<void> watch_interrupt(std::shared_ptr<CliRunContext> context);

/// The skip reason of the test runs after an interrupt by `signal`.
std::string interrupt_reason(int signal);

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
