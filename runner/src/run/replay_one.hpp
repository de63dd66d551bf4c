#pragma once
// One test run: a browser context of its own (made while the test before it ran, when the
// engine allows), the replay of the saved test in the sandbox with the test executor recording
// it into the output folder, the work between tests at its quiet moments (the last test's tabs
// closed, the next test's context made), the report read back and masked with the run's
// secrets, the final page text of a test that did not pass, the artefacts moved to
// `<out>[/<lang>]/<id>[@<vp>]`, and the test_end event that says how it went.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli.hpp"
#include "guide/lang.hpp"
#include "project.hpp"
#include "run/events.hpp"
#include "run/interrupt.hpp"
#include "run/progress.hpp"
#include "run/reporters.hpp"
#include "run/selection.hpp"
#include "server/replays.hpp"

namespace velkor::headless {
class HeadlessHost;
}

namespace velkor::run {

/// What every test run of one run shares.
struct RunShared {
  const cli::RunArgs* args = nullptr;
  const runner::TestProject* project = nullptr;
  std::filesystem::path out;
  std::shared_ptr<headless::HeadlessHost> host;
  std::shared_ptr<CliRunContext> context;
  std::shared_ptr<StepProgressState> progress;
  SharedReporters reporters;
  /// The run's one set of secrets: the project's credential values it can resolve, gathered
  /// once at the start, and every secret a test of the run typed, which every later test is
  /// masked with too (each replay's control shares it).
  std::shared_ptr<server::RunSecrets> secrets = std::make_shared<server::RunSecrets>();
  /// The engine is a Chrome-family browser: each test's context and first tab can be made
  /// while the test before it runs.
  bool contexts_ahead = false;
};

/// Runs one planned test run in one language (none for a run without --lang) and returns its
/// finished test_end event; nothing leaves as an error. `another_follows`: a test run comes
/// after this one, whose browser context is made while this one runs.
boost::asio::awaitable<TestEnd> run_one_test(const RunShared& shared, const PlannedRun& planned,
                                             std::optional<guide::Lang> lang, bool several_langs,
                                             bool another_follows);

/// Moves the executor's run folder `<out>/<run id>` to its artefact folder and answers where
/// the run now is: the artefact folder, or the old folder when it cannot move (a folder of
/// that name that does not hold a report.json is never removed).
std::filesystem::path move_run_folder(const std::filesystem::path& out,
                                      const std::filesystem::path& run_folder,
                                      const std::string& folder_name,
                                      const std::optional<std::string>& lang);

}  // namespace velkor::run
