// "begin": checks the request, creates the run's folder, builds the first report, starts the
// video when asked, saves the first report.json and installs the run.
#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "guide/replay.hpp"
#include "json/value_fwd.hpp"
#include "project/gitstate.hpp"
#include "runs/run_folders.hpp"
#include "server/readers.hpp"
#include "server/state.hpp"
#include "testexec/lifecycle.hpp"
#include "testexec/progress.hpp"
#include "testexec/tabs.hpp"
#include "testexec/video.hpp"
#include "tools/gate.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/trace.hpp"
#include "util/unicode.hpp"

namespace velkor::testexec {

namespace {

constexpr std::size_t kRunNameChars = 120;

std::string run_name(const json::Value& args) {
  const auto it = args.find("name");
  if (it == args.end() || !it->is_string()) return "test";
  std::string name = util::clip_text(it->get_ref<const std::string&>(), kRunNameChars, false);
  if (util::trim_white_space(name).empty()) return "test";
  return name;
}

Result<model::RecordMode> record_mode(const json::Value& args, const ReplayContext* replay) {
  model::RecordMode mode = model::RecordMode::steps;
  if (const auto it = args.find("record"); it != args.end() && it->is_string()) {
    auto parsed = server::parse_record_mode(it->get_ref<const std::string&>());
    if (!parsed) return fail("record must be 'off', 'steps', 'actions' or 'video'");
    mode = *parsed;
  }
  if (replay && replay->record_override) mode = *replay->record_override;
  return mode;
}

// The guide a run records, from its "guide" option: refused when its intro does not fit the
// replay's guide texts; in the replay's language when it has no texts of its own.
Result<std::optional<model::GuideInfo>> run_guide(const json::Value& args,
                                                  const ReplayContext* replay) {
  const auto guide_arg = args.find("guide");
  auto guide =
      guide::guide_options_from_value(guide_arg == args.end() ? json::Value(nullptr) : *guide_arg);
  if (!guide) return fail(guide.error());
  if (*guide && replay && replay->guide_texts) {
    if (auto refusal = guide::check_guide_intro(*replay->guide_texts, **guide)) {
      return fail(std::move(*refusal));
    }
  }
  if (*guide && replay && replay->guide_lang && !replay->guide_texts) {
    (*guide)->lang = std::string(guide::lang_code(*replay->guide_lang));
  }
  return guide;
}

// The run's tab: its "tabId", else the script's; refused when another session claimed it or it
// is not a tab the run may use.
Async<Result<std::optional<std::string>>> chosen_run_tab(const tools::ToolContext& session,
                                                         const ScriptRunState& state,
                                                         const json::Value& args) {
  std::optional<std::string> tab;
  if (const auto it = args.find("tabId"); it != args.end() && it->is_string()) {
    tab = it->get<std::string>();
  } else {
    tab = state.default_tab;
  }
  if (!tab) co_return tab;
  server::ServerState& server = session.server();
  if (auto claimed = server.check_tab_claim(session.session_id, "test_run", *tab)) {
    co_return fail(std::move(*claimed));
  }
  const catalog::ToolSwitches switches = server.switches();
  const auto listed = tools::find_tab_info(co_await session.host().enumerate_tabs(), *tab);
  if (!catalog::developer_mode_on(switches) || !listed ||
      !tools::tab_in_scope(switches.tab_scope, *listed)) {
    co_return fail(tools::tab_gone_error(util::clip_text(*tab, 80, false)));
  }
  co_return tab;
}

// A new folder for the run under the runs' root, made on the blocking pool.
Async<Result<runs::RunFolder>> new_run_folder(server::ServerState& server,
                                              const std::filesystem::path& runs_root,
                                              std::int64_t started_at, const std::string& name) {
  Result<runs::RunFolder> folder = fail("no folder for test runs is set");
  if (!runs_root.empty()) {
    auto task = co_await server.run_blocking([&folder, &runs_root, started_at, &name] {
      auto made = runs::create_run_folder(runs_root, started_at, name);
      if (made)
        folder = std::move(*made);
      else
        folder = fail(made.error().message());
    });
    if (!task) folder = fail(task.error());
    // A folder that takes no files is the host's failure, not the test's.
    if (task && !folder) (void)server.host_session().note_run_files_error(folder.error().text());
  }
  if (!folder) co_return fail("could not create the test run folder: " + folder.error().text());
  co_return folder;
}

// The git state of the project's folder, read on the blocking pool; nothing when it cannot be
// read.
Async<std::optional<model::GitState>> project_git_state(server::ServerState& server,
                                                        const std::filesystem::path& root) {
  std::optional<model::GitState> git;
  auto task = co_await server.run_blocking([&git, &root] { git = project::read_git_state(root); });
  if (!task) co_return std::nullopt;
  co_return git;
}

// What the replay tells the run: the saved test's ids, its env and viewport.
void take_replay_fields(TestRun& run, const ReplayContext& replay) {
  model::Report& report = run.report;
  report.testId = replay.test_id;
  report.ticket = replay.ticket;
  report.env = replay.env;
  report.viewport = replay.viewport;
  runs::remember_run_alias(replay.replay_id(), report.id);
}

// Starts recording the run's video in its tab, or says in the report why there is none.
Async<void> start_run_video(const tools::ToolContext& session, const ScriptRunState& state,
                            TestRun& run) {
  server::ServerState& server = session.server();
  if (!run.tab) {
    run.notes.push_back("video: no tab");
  } else if (!server.host_session().renders_pages()) {
    run.report.video = no_video(
        "no video: this engine does not render pages (each step keeps a DOM snapshot instead)");
  } else if (auto found = co_await find_tab_info(session, "screenshot", *run.tab); !found) {
    run.report.video = no_video("no video: " + found.error().text());
  } else {
    std::error_code error;
    const std::filesystem::path frames = run.dir / "frames";
    std::filesystem::create_directories(frames, error);
    if (!error) {
      server.record_audit_entry(session.session_id, "run_script:record_video", run.tab,
                                std::nullopt, "run_script:" + state.script_run_id, std::nullopt);
      run.video = co_await start_test_video(session, *run.tab, frames, run.clock);
    }
  }
}

}  // namespace

Async<Result<json::Value>> begin_test_run(tools::ToolContext session, ScriptRunState& state,
                                          json::Value args) {
  util::TraceScope traced("phase", "begin");
  if (state.test_run) co_return fail("a test is already running: velkor.test cannot be nested");
  if (state.finished_runs.size() >= kMaxRunsPerScript) {
    co_return fail(fmt::format("at most {} test runs per run_script call", kMaxRunsPerScript));
  }
  server::ServerState& server = session.server();
  const std::filesystem::path runs_root = server.host_session().test_runs_dir();
  const std::string name = run_name(args);
  const ReplayContext* replay = state.replay.get();
  auto mode = record_mode(args, replay);
  if (!mode) co_return fail(mode.error());
  auto guide = run_guide(args, replay);
  if (!guide) co_return fail(guide.error());
  if (*guide && (*mode == model::RecordMode::off || *mode == model::RecordMode::steps)) {
    *mode = model::RecordMode::actions;
  }
  auto tab = co_await chosen_run_tab(session, state, args);
  if (!tab) co_return fail(tab.error());

  const util::RunClock clock;
  auto folder = co_await new_run_folder(server, runs_root, clock.started_at(), name);
  if (!folder) co_return fail(folder.error());

  TestRun run;
  model::Report& report = run.report;
  report.version = 1;
  report.id = folder->id;
  report.name = name;
  report.status = model::RunStatus::running;
  report.startedAt = clock.started_at();
  report.tabId = *tab;
  if (const auto it = args.find("continueOnFailure"); it != args.end() && it->is_boolean()) {
    report.continueOnFailure = it->get<bool>();
  }
  report.record = *mode;
  report.scriptRunId = state.script_run_id;
  report.guide = std::move(*guide);
  report.client = server.session_display_name(session.session_id);
  if (state.project.root) {
    const std::filesystem::path root = *state.project.root;
    report.projectRootId = util::project_root_id(root);
    report.git = co_await project_git_state(server, root);
  }
  if (replay) take_replay_fields(run, *replay);
  const CapturePositions baseline = co_await mark_step_baseline(session, *tab);
  run.dir = folder->folder;
  run.runs_root = runs_root;
  run.tab = *tab;
  run.clock = clock;
  run.network_seq = baseline.network;
  run.error_seq = baseline.errors;
  // The script's set: a secret typed before this run began can still be in the page, and one
  // typed later joins it for everything the run writes.
  run.secrets = state.secrets;

  if (*mode == model::RecordMode::video) co_await start_run_video(session, state, run);
  // The first report is on disk before the test's first step: a run cut off from here on
  // leaves one that reads back.
  co_await save_running_report(session, run);
  co_await run.writes->written();
  send_run_progress(session, state, run,
                    fmt::format("test «{}» started: run {} (resource {})", report.name, report.id,
                                run_resource(report.id)));
  server.record_audit_entry(session.session_id, "run_script:test", run.tab, std::nullopt,
                            "run_script:" + state.script_run_id, std::nullopt);
  if (replay && replay->note) {
    run.notes.push_back(*replay->note);
    report.notes.push_back(*replay->note);
  }
  json::Value answer = {{"dir", util::utf8_lossy(run.dir.native())}, {"id", report.id}};
  const std::string run_id = report.id;
  state.test_run = std::move(run);
  if (replay)
    publish_run_state(session, *replay, 0, "", server::RunState::running, std::nullopt,
                      std::nullopt, run_id);
  co_return answer;
}

}  // namespace velkor::testexec
