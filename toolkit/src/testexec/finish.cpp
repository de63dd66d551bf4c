// "end": closes a step left open, records why the run failed or stopped, stops the video,
// collects performance records and the measured viewport, writes the final files, prunes old
// runs, answers the run's brief and adds the replay's history line.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "cdp/emulation.hpp"
#include "guide/render.hpp"
#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "runs/history.hpp"
#include "runs/report_files.hpp"
#include "runs/report_masking.hpp"
#include "runs/run_folders.hpp"
#include "testexec/captured.hpp"
#include "testexec/evidence.hpp"
#include "testexec/expect.hpp"
#include "testexec/guard.hpp"
#include "testexec/layout_assert.hpp"
#include "testexec/lifecycle.hpp"
#include "testexec/progress.hpp"
#include "testexec/tabs.hpp"
#include "testexec/video.hpp"
#include "tools/page_compare.hpp"
#include "tools/records.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/time_limit.hpp"
#include "util/trace.hpp"

namespace velkor::testexec {

namespace {

constexpr auto kClearMarksLimit = std::chrono::milliseconds(2000);
constexpr auto kMeasureLimit = std::chrono::milliseconds(30000);
constexpr std::uint32_t kMaxKeptRuns = 1000;

// The newest record from before the run, then the run's own, in time order.
std::vector<model::PerfRecord> run_performance(std::vector<model::PerfRecord> records,
                                               std::int64_t started_at) {
  std::vector<model::PerfRecord> kept;
  std::optional<std::size_t> before;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].ts < started_at && (!before || records[i].ts >= records[*before].ts)) before = i;
  }
  if (before) kept.push_back(records[*before]);
  for (model::PerfRecord& record : records) {
    if (record.ts >= started_at) kept.push_back(std::move(record));
  }
  std::stable_sort(
      kept.begin(), kept.end(),
      [](const model::PerfRecord& a, const model::PerfRecord& b) { return a.ts < b.ts; });
  return kept;
}

// The error of a run whose page stopped answering says so on its first line, where the
// message ends and the script's stack (when it has one) begins.
std::string with_page_stopped(std::string error) {
  constexpr std::string_view kStopped = "; the page stopped answering";
  const std::size_t line_end = error.find('\n');
  error.insert(line_end == std::string::npos ? error.size() : line_end, kStopped);
  return error;
}

std::uint64_t duration_since(std::int64_t started, std::int64_t ended) {
  return ended > started ? static_cast<std::uint64_t>(ended - started) : 0;
}

// Whether the wrap-up may still ask the run's page, and whether it has looked at it already.
struct PageLook {
  PageLook() = default;  // no aggregate: g++ 12 miscompiles aggregates in coroutines
  bool page = false;
  bool looked = false;
};

// The guard's reason to stop the run, once it has seen where the tab ended up: a test that
// left for an origin it may not act on is stopped there too.
Async<std::optional<std::string>> guard_stop_reason(const tools::ToolContext& session,
                                                    ScriptRunState& state) {
  RunGuard* guard = state.replay ? state.replay->guard.get() : nullptr;
  if (!guard) co_return std::nullopt;
  if (!guard->run_stop_reason()) {
    const std::optional<std::string> tab =
        state.test_run ? state.test_run->tab : std::optional<std::string>();
    if (auto url = co_await current_tab_url(session, tab)) {
      (void)guard_run_origin(*guard, *url, *state.replay, false);
    }
  }
  co_return guard->run_stop_reason();
}

// The evidence of the failure: the page as it is now when it may be asked, else a note that
// the wrap-up gave it up.
Async<model::Evidence> failure_evidence(const tools::ToolContext& session,
                                        const ScriptRunState& state, TestRun& run,
                                        const CapturePositions& since, std::uint64_t step,
                                        PageLook& look) {
  model::Evidence evidence;
  if (look.page) {
    evidence = co_await capture_step_evidence(session, run, since, "failure", state.script_run_id,
                                              step, true);
    look.looked = true;
    look.page = !run.page_unanswered;
  } else {
    add_evidence_note(
        run, evidence,
        "the wrap-up ran out of time collecting evidence: the report was written without it");
  }
  co_return evidence;
}

// The step left open fails with the run's error and joins the report's steps.
void close_open_step(TestRun& run, model::Evidence evidence, const std::optional<Error>& error) {
  OpenStep open = std::move(*run.open_step);
  run.open_step.reset();
  model::Step& step = open.step;
  step.status = model::RunStatus::failed;
  step.error = error ? error->text() : "the test ended while this step was running";
  if (run.page_unanswered) step.error = with_page_stopped(*step.error);
  keep_earlier_evidence(std::move(step.evidence), evidence);
  step.evidence = std::move(evidence);
  stop_step(step, run.clock);
  run.report.steps.push_back(std::move(step));
}

// Records the failure where it happened: in the step left open, else in the run's own
// evidence when the run failed outside any step.
Async<void> record_failure(const tools::ToolContext& session, const ScriptRunState& state,
                           TestRun& run, std::optional<Error>& error,
                           const std::optional<model::Assertion>& failed_assertion,
                           PageLook& look) {
  if (run.open_step) {
    const CapturePositions since{run.open_step->network_seq, run.open_step->error_seq};
    const std::uint64_t index = run.open_step->step.index;
    model::Evidence evidence = co_await failure_evidence(session, state, run, since, index, look);
    close_open_step(run, std::move(evidence), error);
  } else if (error || (failed_assertion && !failed_assertion->pass)) {
    const CapturePositions since{run.network_seq, run.error_seq};
    model::Evidence evidence = co_await failure_evidence(session, state, run, since, 0, look);
    if (error && run.page_unanswered) error = Error(error->kind, with_page_stopped(error->text()));
    if (run.report.evidence) keep_earlier_evidence(std::move(*run.report.evidence), evidence);
    run.report.evidence = std::move(evidence);
  }
}

// How the run ended: stopped by the person, else its error and failed assertion.
void record_run_end(TestRun& run, const ScriptRunState& state, std::optional<Error> error,
                    const std::optional<model::Assertion>& failed_assertion) {
  const server::ReplayFlags* flags = state.replay ? state.replay->flags() : nullptr;
  run.report.stopped = flags && flags->stop.load();
  if (run.report.stopped) error = Error(Error::Kind::stopped, server::replay_stop_text(*flags));
  if (error) run.report.error = std::move(*error).text();
  run.report.failedAssertion =
      failed_assertion && !failed_assertion->pass ? failed_assertion : std::nullopt;
}

// What the page still tells the report at the end: its performance records and its measured
// viewport.
struct PageReadings {
  PageReadings() = default;  // no aggregate, as above
  std::vector<model::PerfRecord> performance;
  std::optional<model::Measured> measured_size;
};

// Reads the page's last records; only a page that answers is asked (its marks cleared, its
// capture drained, its layout measured), the host's records of the tab are read in any case.
Async<PageReadings> read_page_at_end(const tools::ToolContext& session, TestRun& run,
                                     PageLook look) {
  PageReadings readings;
  bool page = look.page;
  if (page && !look.looked && run.tab) page = co_await page_answers(session, run);
  if (page && run.tab && run.report.record != model::RecordMode::off) {
    auto clearing = tools::run_page_op(session, *run.tab, "clearMarks", json::Value::object(),
                                       kClearMarksLimit);
    (void)co_await util::within_time_limit(kClearMarksLimit, std::move(clearing));
  }
  if (run.tab) {
    if (auto found = co_await find_tab_info(session, "page_performance", *run.tab)) {
      // A tab that cannot be drained leaves the records as they were: they are what is read.
      if (page) (void)co_await drain_page_capture(session, *run.tab);
      readings.performance =
          run_performance(perf_records_of_tab(session, *run.tab), run.report.startedAt);
    }
  }
  if (page && run.report.viewport && run.tab) {
    auto measured = co_await tools::run_page_op(session, *run.tab, "layoutMeasure",
                                                json::Value::object(), kMeasureLimit);
    if (measured) readings.measured_size = cdp::parse_viewport_size(*measured);
  }
  co_return readings;
}

// The report's last fields: the page's readings, the end, the totals and the status.
void complete_report(model::Report& report, PageReadings readings, const util::RunClock& clock) {
  report.performance = std::move(readings.performance);
  if (readings.measured_size && report.viewport)
    report.viewport->emulation.measured = *readings.measured_size;
  report.endedAt = clock.now_unix_ms();
  report.durationMs = duration_since(report.startedAt, *report.endedAt);
  recompute_totals(report);
  const bool assertion_failed = std::any_of(report.assertions.begin(), report.assertions.end(),
                                            [](const model::Assertion& a) { return !a.pass; });
  report.status = report.error || report.totals.failed > 0 || assertion_failed
                      ? model::RunStatus::failed
                      : model::RunStatus::passed;
}

// Writes the run's files and prunes the oldest runs on the blocking pool; answers the report
// as written (its secrets masked), or masked here when it could not be written.
Async<model::Report> write_finished_run(const tools::ToolContext& session, TestRun& done) {
  // No running report is written after the finished one, so that the finished one is the file
  // that stays; the last pictures may still be being stored, and their sizes follow.
  const model::Report& report = done.report;
  done.writes->apply_stored_sizes(done.report);
  const std::uint64_t keep =
      std::clamp<std::uint64_t>(session.server().switches().test_runs_keep, 1, kMaxKeptRuns);
  Result<model::Report> written = fail("the report was not written");
  bool job_done = false;
  auto task = co_await session.server().run_blocking([&] {
    written =
        runs::write_run_files(done.dir, report, done.secrets->values(), guide::guide_renderers());
    job_done = true;
    runs::prune_run_folders(done.runs_root, keep, report.id);
  });
  if (task && job_done && written) co_return std::move(*written);
  if (task && job_done &&
      !session.server().host_session().note_run_files_error(written.error().text())) {
    spdlog::warn("vadidu: could not write a test report error={}", written.error().text());
  }
  co_return runs::mask_report_secrets(report, done.secrets->values());
}

// The run's brief, with the first failed step when there is one.
json::Value finished_run_brief(const model::Report& masked, const std::filesystem::path& dir) {
  json::Value answer = tools::value_of_run_brief(runs::run_brief_from_report(masked, dir));
  if (!answer.is_object()) return answer;
  for (const model::Step& step : masked.steps) {
    if (step.status != model::RunStatus::failed) continue;
    answer["firstFailure"] = {
        {"step", step.index},
        {"name", step.name},
        {"error", step.error ? json::Value(*step.error) : json::Value(nullptr)},
        {"failedAssertion", step.failedAssertion ? tools::value_of_assertion(*step.failedAssertion)
                                                 : json::Value(nullptr)}};
    break;
  }
  return answer;
}

// Tells of the written run: its progress line, the resource notification, the replay's history
// line and guide video; the state keeps its brief (the run's secrets are the state's already).
// While its last pictures are still being stored, the run's files are written again with their
// sizes once they are, and only then is the run's end told: whoever reads it then finds every
// picture stored.
Async<void> announce_finished_run(const tools::ToolContext& session, ScriptRunState& state,
                                  const TestRun& done, const model::Report& masked,
                                  const json::Value& answer, std::vector<Announcement> held,
                                  bool storing_pictures) {
  const model::Report& report = done.report;
  // The replay's status records of the last step go out now, before the next test's; what the
  // run tells its peers waits for the pictures it shows.
  for (const Announcement& announce : held) {
    if (announce.status) announce.status();
  }
  Announcement told = announce_line(
      session, state, report.id,
      fmt::format("test «{}» {}: {}/{} steps passed · {}", masked.name,
                  model::run_status_name(masked.status), masked.totals.passed, masked.totals.steps,
                  util::utf8_lossy((done.dir / "report.html").native())));
  Announcement all;
  all.told = [held = std::move(held), told = std::move(told)] {
    for (const Announcement& announce : held) {
      if (announce.told) announce.told();
    }
    told();
  };
  if (storing_pictures) {
    auto again = [writes = done.writes, report = report, dir = done.dir,
                  secrets = done.secrets->values()]() mutable {
      writes->apply_stored_sizes(report);
      (void)runs::write_run_files(dir, report, secrets, guide::guide_renderers());
    };
    co_await done.writes->after_pictures(session, std::move(again), std::move(all));
  } else {
    all();
  }
  if (state.replay) {
    append_test_history(
        session, state,
        report.stopped ? "stopped" : std::string(model::run_status_name(report.status)), report.id,
        report.startedAt, report.durationMs, report.git);
    if (state.replay->guide_lang && report.guide && report.record == model::RecordMode::video) {
      state.guide_video_runs.push_back(
          GuideVideoRun{report, done.dir, done.secrets->values(), done.writes});
    }
  }
  state.finished_runs.push_back(answer);
}

}  // namespace

void append_test_history(const tools::ToolContext& session, const ScriptRunState& state,
                         std::string status, std::optional<std::string> report_id, std::int64_t at,
                         std::uint64_t duration_ms, const std::optional<model::GitState>& git) {
  if (!state.replay) return;
  const auto state_dir = session.server().host_session().state_dir();
  // A refused folder is told once, by the command that chose it, not again after every test.
  if (!state_dir || !*state_dir) return;
  const ReplayContext& replay = *state.replay;
  runs::HistoryEntry entry;
  entry.testId = replay.test_id;
  entry.env = replay.env;
  if (state.project.root) entry.projectRoot = util::utf8_lossy(state.project.root->native());
  entry.status = std::move(status);
  entry.runId = replay.replay_id();
  entry.reportId = std::move(report_id);
  entry.at = at;
  entry.durationMs = duration_ms;
  entry.collectionRunId = replay.collection_run_id;
  if (git) {
    entry.gitHead = git->head;
    entry.gitDirty = git->dirty;
  }
  auto appended = runs::append_test_history_line(runs::test_history_file(**state_dir), entry);
  // A folder that took no line (read-only, full) is given up for the session, and the host
  // tells it once, as it tells a refused folder; every later test would only fail the same way.
  if (!appended) (void)session.server().host_session().give_up_state_dir(appended.error().text());
}

Async<Result<json::Value>> end_test_run(tools::ToolContext session, ScriptRunState& state,
                                        json::Value args) {
  // Ending nothing must not read as a test that passed.
  if (!state.test_run) co_return fail("there is no test run to end: velkor.test opens one");
  std::optional<Error> error;
  const auto step_failed = args.find("stepFailed");
  const bool failed_in_step = step_failed != args.end() && *step_failed == json::Value(true);
  if (!failed_in_step) {
    error = body_error_text(args, run_secrets(state));
  }
  std::optional<model::Assertion> assertion;
  if (const auto it = args.find("assertion"); it != args.end())
    assertion = parse_assertion(*it, run_secrets(state));
  co_await run_automatic_layout_step(session, state, args);
  json::Value brief =
      co_await finish_test_run(session, state, std::move(error), std::move(assertion));
  co_return brief;
}

Async<json::Value> finish_test_run(tools::ToolContext session, ScriptRunState& state,
                                   std::optional<Error> error,
                                   std::optional<model::Assertion> failed_assertion,
                                   bool ask_page) {
  util::TraceScope traced("phase", "finish");
  auto stop_reason = co_await guard_stop_reason(session, state);
  if (!error) error = std::move(stop_reason);
  if (!state.test_run) co_return json::Value(nullptr);
  // The run stays in the state until its files are written: a finish cut off on its way (by the
  // script's time or the wrap-up's) leaves it for the wrap-up to write without the page. Each
  // change below is made after the await that feeds it, never across one.
  TestRun& run = *state.test_run;
  PageLook look;
  look.page = ask_page;
  co_await record_failure(session, state, run, error, failed_assertion, look);
  record_run_end(run, state, std::move(error), failed_assertion);
  if (run.video) co_await stop_test_video(session, run);
  PageReadings readings = co_await read_page_at_end(session, run, look);

  // From here on nothing waits on the page: the run leaves the state and is written.
  TestRun done = std::move(run);
  state.test_run.reset();
  complete_report(done.report, std::move(readings), done.clock);
  std::vector<Announcement> held = co_await done.writes->settle();
  // Asked before the finished report takes the sizes stored so far: a picture stored after
  // that is written again with its size.
  const bool storing_pictures = done.writes->storing_pictures();
  const model::Report masked = co_await write_finished_run(session, done);
  json::Value answer = finished_run_brief(masked, done.dir);
  co_await announce_finished_run(session, state, done, masked, answer, std::move(held),
                                 storing_pictures);
  co_return answer;
}

}  // namespace velkor::testexec
