/*
 * Builds the run's reporter list and carries events, unrun tests and the end of the run through
 * it. Each loop that calls the reporters holds the list's mutex throughout, so they are called one
 * at a time and in list order. That mutex is not recursive: a reporter that dispatched an event
 * from inside its own callback would lock it twice. When a run ends before its first test, the
 * reporters are finished before run_end is dispatched, so a reporter must still accept an event
 * after its finish().
 */
#include "run/reporters.hpp"

#include <algorithm>
#include <ostream>

#include "output.hpp"
#include "run/json_reporter.hpp"
#include "run/junit_reporter.hpp"
#include "run/pretty_reporter.hpp"
#include "util/time.hpp"

namespace velkor::run {

namespace fs = std::filesystem;

SharedReporters make_reporters(const std::vector<cli::ReporterKind>& kinds, const fs::path& out_dir,
                               const ReporterStreams& streams,
                               std::shared_ptr<const server::RunSecrets> secrets) {
  auto list = std::make_shared<ReporterList>();
  bool json = false;
  // All kinds are scanned before anything is built, because a JSON reporter may come later in the
  // list: with {pretty, json} the pretty reporter must already go to standard error.
  for (auto k : kinds) json |= k == cli::ReporterKind::json;
  for (auto k : kinds) {
    switch (k) {
      case cli::ReporterKind::pretty: {
        std::ostream& stream = json ? *streams.err : *streams.out;
        const bool terminal = json ? streams.err_terminal : streams.out_terminal;
        list->reporters.push_back(make_pretty_reporter(stream, use_colour(terminal), terminal));
        break;
      }
      case cli::ReporterKind::json:
        list->reporters.push_back(make_json_reporter(*streams.out));
        break;
      case cli::ReporterKind::junit:
        list->reporters.push_back(make_junit_reporter(out_dir, secrets));
        break;
    }
  }
  return list;
}

bool standard_output_failed(const ReporterStreams& streams) {
  // The record knows what its writer met so far; a failure still on its way is the program's
  // end's to tell, as every failure is.
  return streams.out_record && streams.out_record->failure().has_value();
}

void dispatch_event(ReporterList& list, const Event& event) {
  // One stamp serves all reporters; a clock set before 1970 gives 0, not a negative time.
  const std::int64_t ts = std::max<std::int64_t>(0, util::now_unix_ms());
  std::lock_guard lock(list.mutex);
  for (auto& reporter : list.reporters) reporter->event(ts, event);
}

FinishedReporters finish_reporters(ReporterList& list) {
  FinishedReporters done;
  std::lock_guard lock(list.mutex);
  for (auto& reporter : list.reporters) {
    auto result = reporter->finish();
    // The variant holds one alternative, so at most one of these two checks matches, and a
    // reporter with nothing to tell adds to neither list.
    if (auto* path = std::get_if<fs::path>(&result)) done.written.push_back(std::move(*path));
    if (auto* error = std::get_if<std::string>(&result)) done.errors.push_back(std::move(*error));
  }
  return done;
}

std::optional<std::string> junit_path(const FinishedReporters& finished) {
  for (const auto& path : finished.written)
    if (path.filename() == "junit.xml") return path.string();
  return std::nullopt;
}

std::uint64_t elapsed_since(std::chrono::steady_clock::time_point started) {
  const auto now = std::chrono::steady_clock::now();
  // Without this check a negative difference would turn into a huge unsigned number. Part
  // milliseconds are dropped: 1999 microseconds give 1.
  if (now < started) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

void count_test(RunTotals& totals, const TestEnd& end) {
  ++totals.tests;
  switch (end.status) {
    case TestStatus::passed:
      ++totals.passed;
      break;
    case TestStatus::failed:
      ++totals.failed;
      break;
    case TestStatus::skipped:
      ++totals.skipped;
      break;
    case TestStatus::error:
      ++totals.errors;
      break;
  }
}

void end_before_first_test(ReporterList& list, const TestsNotRun* not_run, RunEnd end) {
  // Totals set by the caller are discarded, so the counts come from the unrun tests alone.
  end.totals = RunTotals{};
  if (not_run) {
    for (const TestEnd& test : not_run->ends) count_test(end.totals, test);
    const std::int64_t ts = std::max<std::int64_t>(0, util::now_unix_ms());
    // The lock must end with this block, since finish_reporters takes the same mutex next.
    std::lock_guard lock(list.mutex);
    for (auto& reporter : list.reporters) reporter->tests_not_run(ts, *not_run);
  }
  // Finishing comes first because the junit path is known only from its result, and run_end
  // carries it.
  end.junit = junit_path(finish_reporters(list));
  dispatch_event(list, end);
}

void emit_run_error(ReporterList& list, const runner::RunFailure& failure,
                    std::chrono::steady_clock::time_point started,
                    const std::optional<fs::path>& out, const TestsNotRun* not_run) {
  RunEndError error;
  switch (failure.kind) {
    case runner::RunFailure::Kind::usage:
      error.kind = RunErrorKind::usage;
      break;
    case runner::RunFailure::Kind::config:
      error.kind = RunErrorKind::config;
      break;
    case runner::RunFailure::Kind::engine:
      error.kind = RunErrorKind::engine;
      break;
  }
  error.message = failure.message;
  error.hint = failure.hint;
  RunEnd end;
  end.status = RunEndStatus::error;
  // The exit code is the failure's own and is not derived from its kind.
  end.exit_code = failure.exit_code;
  end.duration_ms = elapsed_since(started);
  if (out) end.out = out->string();
  end.error = std::move(error);
  end_before_first_test(list, not_run, std::move(end));
}

}  // namespace velkor::run
