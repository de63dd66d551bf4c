#pragma once
// The end of `velkor-test run`, once its last test run has ended or it stopped: the tests'
// folders written again with the run's final set of secrets, the reporters finished, the guides
// exported when asked, what an interrupt cut short said once, and the one run_end event.
#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "run/events.hpp"
#include "run/final_masking.hpp"
#include "run/guide_export_step.hpp"
#include "run/interrupt.hpp"
#include "run/reporters.hpp"
#include "server/run_secrets.hpp"

namespace velkor::run {

/// The run's totals so far and the exit code they call for.
struct Counters {
  RunTotals totals;
  std::uint8_t exit_code = 0;
  /// Raises the exit code to `floor`; a higher one stays.
  void raise(std::uint8_t floor) { exit_code = std::max(exit_code, floor); }
};

/// What the test runs so far leave for the next one and for the end of the run.
struct Tally {
  Counters counters;
  std::vector<GuideRun> guide_runs;
  std::vector<WrittenTestFolder> test_folders;
  std::optional<std::string> stop_reason;
  /// The first failed write into --out, which ends the run as its error.
  std::optional<std::string> out_error;
  std::uint64_t index = 0;  ///< of the last test run announced
  std::uint64_t total = 0;
  /// What an interrupt cut short: the test runs it stopped, and how many it left unrun.
  std::vector<std::string> stopped;
  std::uint64_t not_run = 0;
};

/// What an interrupt cut short, said once on standard error as the run ends: the test runs it
/// stopped or left unrun, the export it kept from being written, or nothing at all.
void say_interrupted(std::ostream& err, int signal, const std::vector<std::string>& cut_short);

/// "1 test run was skipped", "2 test runs were skipped".
std::string skipped_runs_text(std::uint64_t n);

/// Writes the tests' folders again with the run's final `secrets`, finishes the reporters,
/// exports the guides when asked and sends the run's run_end; answers the run's exit code. An
/// interrupt at any moment before run_end makes the run end in error, and says what it cut
/// short.
boost::asio::awaitable<std::uint8_t> finish_run(
    std::chrono::steady_clock::time_point started, const cli::RunArgs& args, bool several_langs,
    ReporterList& reporters, const std::filesystem::path& out, Tally& t,
    const ReporterStreams& streams, const CliRunContext& context,
    boost::asio::any_io_executor blocking, const server::RunSecrets& secrets);

}  // namespace velkor::run
