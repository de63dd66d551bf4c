#pragma once
// The reporters of a run behind one list that hands every event to all of them with one time
// stamp: the JSON reporter (one event per line on standard output, run/json_reporter.hpp), the
// pretty reporter (lines for people, run/pretty_reporter.hpp) and the JUnit reporter (junit.xml
// at the end, run/junit_reporter.hpp).
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "failure.hpp"
#include "run/events.hpp"

namespace velkor::runner {
class DescriptorOutput;
}

namespace velkor::server {
class RunSecrets;
}

namespace velkor::run {

/// The selected test runs of a run that ended before its first one started: each as it would
/// have been announced, and how it ended without running (in error with the engine's reason,
/// or skipped by an interrupt). Only the reporters that list every selected test take them.
struct TestsNotRun {
  std::string project_name;
  std::optional<RunEnv> env;
  std::vector<TestStart> starts;
  std::vector<TestEnd> ends;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void event(std::int64_t ts_ms, const Event& event) = 0;
  /// The test runs of a run that ends before its first test, before its run_end.
  virtual void tests_not_run(std::int64_t /*ts_ms*/, const TestsNotRun& /*tests*/) {}
  /// Nothing, a written file, or an error text.
  using Finished = std::variant<std::monostate, std::filesystem::path, std::string>;
  virtual Finished finish() { return {}; }
};

/// The run's reporters in the order they were built, one event at a time.
struct ReporterList {
  std::mutex mutex;
  std::vector<std::unique_ptr<Reporter>> reporters;
};
using SharedReporters = std::shared_ptr<ReporterList>;

/// Where the reporters write and what they know of their streams.
struct ReporterStreams {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool out_terminal = false;
  bool err_terminal = false;
  /// `out`'s record of a failed write, when `out` is the process's standard output.
  const runner::DescriptorOutput* out_record = nullptr;
};

/// Whether `out` could not be written for another reason than a reader that went away.
bool standard_output_failed(const ReporterStreams& streams);

/// One reporter per kind in order; the pretty reporter writes to standard error when the JSON
/// reporter is chosen too, so that standard output carries only event lines. The files written
/// when the run ends (junit.xml) are masked with `secrets` as they are then.
SharedReporters make_reporters(const std::vector<cli::ReporterKind>& kinds,
                               const std::filesystem::path& out_dir, const ReporterStreams& streams,
                               std::shared_ptr<const server::RunSecrets> secrets = nullptr);

/// Stamps the event with the current Unix time and gives it to every reporter in order.
void dispatch_event(ReporterList& list, const Event& event);

struct FinishedReporters {
  std::vector<std::filesystem::path> written;
  std::vector<std::string> errors;
};
FinishedReporters finish_reporters(ReporterList& list);

/// The first written path whose last component is junit.xml.
std::optional<std::string> junit_path(const FinishedReporters& finished);

/// Whole milliseconds since `started`, saturating; 0 for a clock that went back.
std::uint64_t elapsed_since(std::chrono::steady_clock::time_point started);

/// Counts one ended test run into the totals, by its status.
void count_test(RunTotals& totals, const TestEnd& end);

/// Ends a run that ended before its first test: the test runs it did not run (none when it
/// did not get as far as choosing them) go to the reporters that list them, the reporters are
/// finished, and `end`, with the totals of those runs and the junit path, is the run's only
/// `run_end`.
void end_before_first_test(ReporterList& list, const TestsNotRun* not_run, RunEnd end);

/// Finishes the reporters and sends the only `run_end` of a run that failed as a whole, with
/// the test runs it did not run when it had chosen them.
void emit_run_error(ReporterList& list, const runner::RunFailure& failure,
                    std::chrono::steady_clock::time_point started,
                    const std::optional<std::filesystem::path>& out,
                    const TestsNotRun* not_run = nullptr);

}  // namespace velkor::run
