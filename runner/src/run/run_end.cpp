#include "run/run_end.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "run/final_masking.hpp"
#include "run/options.hpp"
#include "signals.hpp"
#include "util/notifier.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;

// The test runs an interrupt stopped or left unrun.
std::vector<std::string> tests_cut_short(const Tally& t) {
  std::vector<std::string> out;
  if (!t.stopped.empty()) {
    std::string names;
    for (const auto& id : t.stopped) names += (names.empty() ? "" : ", ") + id;
    out.push_back(fmt::format("{} {} {} stopped", t.stopped.size() == 1 ? "test" : "tests", names,
                              t.stopped.size() == 1 ? "was" : "were"));
  }
  if (t.not_run) out.push_back(skipped_runs_text(t.not_run));
  return out;
}

// An export on the blocking pool, and whether it is done.
struct BackgroundExport {
  std::atomic<bool> done{false};
  util::Notifier finished;
  GuideExportStepEnd result;
};

boost::asio::awaitable<void> export_in_background(std::shared_ptr<BackgroundExport> work,
                                                  std::vector<GuideRun> runs,
                                                  GuideExportOptions options, bool several_langs,
                                                  std::optional<RunEndError> end_error,
                                                  std::uint8_t exit_code, std::ostream* err) {
  work->result =
      export_guides_after_run(runs, options, several_langs, std::move(end_error), exit_code, *err);
  work->done.store(true);
  work->finished.notify();
  co_return;
}

// The guide export, run off the runtime's threads. A run that is told to end at once while it
// runs stops waiting for it a moment before the program's own deadline, so that run_end is
// still sent: what the export wrote by then may be partial, and the run says so (none).
boost::asio::awaitable<std::optional<GuideExportStepEnd>> export_guides_unless_ended(
    const cli::RunArgs& args, const Tally& t, bool several_langs,
    std::optional<RunEndError> end_error, std::uint8_t exit_code, std::ostream& err,
    const CliRunContext& context, boost::asio::any_io_executor blocking) {
  auto work = std::make_shared<BackgroundExport>();
  boost::asio::co_spawn(blocking,
                        export_in_background(work, t.guide_runs, guide_export_options(args),
                                             several_langs, std::move(end_error), exit_code, &err),
                        boost::asio::detached);
  // What the run still sends after the export: its run_end, and the program's last lines.
  constexpr std::chrono::seconds kRoomForTheEnd{1};
  constexpr std::chrono::milliseconds kLook{100};
  while (!work->done.load()) {
    if (context.ending.load()) {
      const auto now = std::chrono::steady_clock::now();
      const auto limit = runner::output_wait_limit(now);
      if (limit && now + kRoomForTheEnd >= *limit) co_return std::nullopt;
    }
    co_await work->finished.wait(kLook);
  }
  co_return std::move(work->result);
}

}  // namespace

void say_interrupted(std::ostream& err, int signal, const std::vector<std::string>& cut_short) {
  std::string what;
  for (const auto& part : cut_short) what += (what.empty() ? "" : "; ") + part;
  if (what.empty()) what = "every test had ended, nothing was cut short";
  err << fmt::format("velkor-test: interrupted ({}): {}\n", util::signal_name(signal),
                     util::terminal_text(what))
      << std::flush;
}

std::string skipped_runs_text(std::uint64_t n) {
  return n == 1 ? "1 test run was skipped" : fmt::format("{} test runs were skipped", n);
}

boost::asio::awaitable<std::uint8_t> finish_run(std::chrono::steady_clock::time_point started,
                                                const cli::RunArgs& args, bool several_langs,
                                                ReporterList& reporters, const fs::path& out,
                                                Tally& t, const ReporterStreams& streams,
                                                const CliRunContext& context,
                                                boost::asio::any_io_executor blocking,
                                                const server::RunSecrets& secrets) {
  std::ostream& err = *streams.err;
  Counters& c = t.counters;
  // The tests' files with the run's final set of secrets, before junit.xml is written with it
  // and before an export reads the reports.
  std::optional<std::string> unmasked = mask_test_folders_again(t.test_folders, secrets.values());
  const FinishedReporters finished = finish_reporters(reporters);
  std::optional<RunEndError> end_error;
  // A folder that took no more files is the one cause: a junit.xml that could not be written
  // there after it is not told again.
  if (t.out_error) {
    end_error = RunEndError{RunErrorKind::usage, *t.out_error, std::nullopt};
    c.raise(2);
  } else if (!finished.errors.empty()) {
    end_error = RunEndError{RunErrorKind::usage, finished.errors.front(), std::nullopt};
    c.raise(2);
  } else if (unmasked) {
    end_error = RunEndError{RunErrorKind::usage, std::move(*unmasked), std::nullopt};
    c.raise(2);
  }
  std::vector<std::string> cut_short = tests_cut_short(t);
  if (args.guide_export) {
    const std::string folder = guide_export::path_text(guide_export_options(args).folder);
    // An interrupted run publishes no guides: the export is not started. A signal the program
    // noted and its watch has not taken yet counts too.
    const bool interrupted = interrupt_signal(context) != 0;
    std::optional<GuideExportStepEnd> exported;
    if (!interrupted)
      exported = co_await export_guides_unless_ended(args, t, several_langs, end_error, c.exit_code,
                                                     err, context, blocking);
    if (exported) {
      end_error = std::move(exported->error);
      c.raise(exported->exit_code);
    } else {
      const std::string what =
          interrupted
              ? fmt::format("the guide export to {} was not written", folder)
              : fmt::format("the guide export to {} was cut short and may be partial", folder);
      ExportFailureEnd cut = add_export_cut_short(end_error, what);
      end_error = std::move(cut.error);
      c.raise(cut.exit_code);
      cut_short.push_back(what);
    }
  }
  // An interrupted run never reports success, whenever the interrupt came before this moment;
  // from here on the outcome is told, and a later signal changes nothing.
  if (const int signal = settle_run_outcome(context)) {
    c.raise(2);
    say_interrupted(err, signal, cut_short);
  }
  // Events that did not reach standard output leave the run without its record there: the run
  // ends in error, and the program's end says why on standard error, once.
  if (standard_output_failed(streams)) c.raise(2);
  RunEnd end;
  end.status = run_end_status(c.exit_code);
  end.exit_code = c.exit_code;
  end.totals = c.totals;
  end.duration_ms = elapsed_since(started);
  end.out = out.string();
  end.junit = junit_path(finished);
  end.error = std::move(end_error);
  dispatch_event(reporters, end);
  co_return c.exit_code;
}

}  // namespace velkor::run
