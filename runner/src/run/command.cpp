#include "run/command.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "catalog/table.hpp"
#include "engine/choice.hpp"
#include "engine/launch.hpp"
#include "engine/ws.hpp"
#include "headless/headless_host.hpp"
#include "project.hpp"
#include "run/final_masking.hpp"
#include "run/guide_checks.hpp"
#include "run/guide_export_step.hpp"
#include "run/options.hpp"
#include "run/progress.hpp"
#include "run/replay_one.hpp"
#include "run/run_end.hpp"
#include "run/selection.hpp"
#include "runs/run_folders.hpp"
#include "server/state.hpp"
#include "util/environment.hpp"
#include "util/fs.hpp"
#include "util/state_dir.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;
using runner::RunFailure;

constexpr const char* kRunnerName = "velkor-test";
constexpr const char* kRunnerVersion = VELKOR_VERSION;

TestEnd skipped_test_end(const saved::SavedTest& test, std::string reason,
                         const std::optional<EventViewport>& viewport) {
  TestEnd end;
  end.test_id = test.meta.id;
  end.name = test.meta.name;
  end.status = TestStatus::skipped;
  end.skip_reason = std::move(reason);
  end.viewport = viewport;
  return end;
}

void count(Counters& c, const TestEnd& end) {
  count_test(c.totals, end);
}

// The test after a failed write into --out is not run: the folder failed, not the tests.
constexpr const char* kOutUnwritable = "--out could not be written";

std::string out_write_error(const fs::path& out, std::string_view reason) {
  return fmt::format("could not write to --out {}: {}", out.string(), reason);
}

// A folder that exists can still refuse files (a read-only mount, a full disk): the run finds
// out before the first test, instead of every test failing for it. The trial file is never
// published; it goes when the check ends.
std::optional<std::string> out_write_failure(const fs::path& out) {
  auto created = util::AtomicFile::create(out / ".velkor-test-write-check");
  if (auto* error = std::get_if<std::error_code>(&created)) return error->message();
  if (auto error = std::get<util::AtomicFile>(created).write("velkor-test writes here\n"))
    return error.message();
  return std::nullopt;
}

// Run folders already in --out were made by an earlier run (one that was killed while its
// report said "running", or one whose folder could not be moved to its test's name): said
// once, so that none of them reads as this run's.
void note_earlier_run_folders(const fs::path& out, std::ostream& err) {
  const std::vector<std::string> ids = runs::list_run_ids(out);
  if (ids.empty()) return;
  constexpr std::size_t kNamed = 3;
  std::string names;
  for (std::size_t i = 0; i < ids.size() && i < kNamed; ++i)
    names += (names.empty() ? "" : ", ") + ids[i];
  if (ids.size() > kNamed) names += ", …";
  err << fmt::format(
             "velkor-test: --out {} holds {} run folder{} of an earlier run, not of this "
             "one: {}\n",
             out.string(), ids.size(), ids.size() == 1 ? "" : "s", names)
      << std::flush;
}

// A saved-test file that is there but cannot be loaded is reported as a test that errs, under
// its file name, so that it shows wherever the run's tests show.
std::string unloadable_id(const runner::InvalidTestFile& bad) {
  std::string name = bad.file.filename().string();
  if (name.ends_with(saved::test_file_suffix))
    name.resize(name.size() - saved::test_file_suffix.size());
  return name;
}

TestEnd unloadable_test_end(const runner::InvalidTestFile& bad) {
  const std::string quoted = util::quote_name(bad.file.filename().string());
  TestEnd end;
  end.test_id = unloadable_id(bad);
  end.name = bad.file.filename().string();
  end.status = TestStatus::error;
  FailureDetails f;
  f.kind = FailureKind::config;
  // The loader's text names the file itself when the name is what is wrong.
  f.message = bad.error.starts_with(quoted)
                  ? bad.error
                  : fmt::format("{} is not a valid saved test: {}", quoted, bad.error);
  end.failure = std::move(f);
  return end;
}

// The test during which --out stopped taking files: what it recorded is no finished report,
// and the reason is the run's error, said once.
void mark_unrecorded(TestEnd& end) {
  end.status = TestStatus::error;
  end.skip_reason.reset();
  end.report_dir.reset();
  end.report_json.reset();
  end.report_html.reset();
  FailureDetails f;
  f.kind = FailureKind::config;
  f.message = "the test's results could not be written to --out (the run's error says why)";
  end.failure = std::move(f);
}

struct Prepared {
  runner::TestProject project;
  std::vector<SelectedTest> selection;
  std::vector<const runner::InvalidTestFile*> unloadable;
  std::vector<PlannedRun> planned;
  std::vector<std::optional<guide::Lang>> langs;
  std::optional<RunEnv> env;
  engine::EnginePlan plan;
};

// The project and what of it runs: the selection, the files that cannot be loaded, the
// languages, the planned runs and the environment. The selection and the plans point into the
// project, so the project is moved into place before they are made.
std::expected<void, RunFailure> select_runs(const cli::RunArgs& args, Prepared& p) {
  auto root = runner::find_project_root(args.path);
  if (!root) return std::unexpected(root.error());
  auto project = runner::load_cli_project(*root);
  if (!project) return std::unexpected(project.error());
  p.project = std::move(*project);
  auto selection = select_run_tests(p.project, args.tests, args.collection, args.env);
  if (!selection) return std::unexpected(selection.error());
  p.selection = std::move(*selection);
  p.unloadable = unloadable_test_files(p.project, args.tests, args.collection);
  auto langs = guide::parse_langs(args.langs);
  if (!langs) return std::unexpected(runner::usage_failure("--lang: " + langs.error().text()));
  for (auto lang : *langs) p.langs.emplace_back(lang);
  if (p.langs.empty()) p.langs.emplace_back(std::nullopt);
  if (auto unready = check_guide_langs(p.selection, p.langs)) return std::unexpected(*unready);
  if (auto clash = check_lang_folder_clash(p.selection, p.langs.size()))
    return std::unexpected(*clash);
  auto planned = plan_test_runs(p.project, p.selection, args.collection);
  if (!planned) return std::unexpected(planned.error());
  p.planned = std::move(*planned);
  auto env = choose_run_env(p.project, args.env);
  if (!env) return std::unexpected(env.error());
  p.env = std::move(*env);
  return {};
}

// --out is made when it is missing and must take files before the first test runs.
std::expected<void, RunFailure> prepare_out(const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec)
    return std::unexpected(runner::usage_failure(
        fmt::format("could not create --out {}: {}", out.string(), ec.message())));
  if (auto refused = out_write_failure(out))
    return std::unexpected(runner::usage_failure(out_write_error(out, *refused)));
  return {};
}

// The engine the run starts or reaches, or why none can be had.
std::expected<engine::EnginePlan, RunFailure> plan_engine(const cli::RunArgs& args) {
  const auto binaries = engine::find_engine_binaries(util::env_value);
  std::optional<engine::EngineKind> kind;
  if (args.engine)
    kind =
        *args.engine == cli::EngineKind::lite ? engine::EngineKind::Lite : engine::EngineKind::Cdp;
  auto plan = engine::engine_unavailable_message(kind, args.cdp_url, binaries);
  if (auto* failure = std::get_if<engine::EngineFailure>(&plan))
    return std::unexpected(engine_run_failure(*failure));
  return std::get<engine::EnginePlan>(std::move(plan));
}

// Everything that can refuse the run before an engine runs, in this order.
std::expected<void, RunFailure> check_run(const cli::RunArgs& args, const fs::path& out,
                                          Prepared& p) {
  if (auto bad = validate_run_args(args)) return std::unexpected(*bad);
  if (auto selected = select_runs(args, p); !selected) return selected;
  if (auto ready = prepare_out(out); !ready) return ready;
  auto plan = plan_engine(args);
  if (!plan) return std::unexpected(plan.error());
  p.plan = std::move(*plan);
  return {};
}

EventEngine event_engine(const engine::EngineInfo& info) {
  return EventEngine{info.kind,   info.product,  info.launched,
                     info.binary, info.start_ms, info.screenshots};
}

std::optional<EventViewport> event_viewport(const PlannedRun& run) {
  if (!run.viewport) return std::nullopt;
  return EventViewport{*run.viewport, std::nullopt};
}

std::shared_ptr<server::ServerState> cli_server_state(const cli::RunArgs& args, const fs::path& out,
                                                      const engine::Engine& engine,
                                                      const RunShared& shared,
                                                      boost::asio::any_io_executor io,
                                                      boost::asio::any_io_executor blocking) {
  auto switches = catalog::command_line_switches();
  switches.set(catalog::Switch::fetch, args.allow_fetch);
  switches.set(catalog::Switch::upload, args.allow_upload);
  switches.set(catalog::Switch::stream_send, args.allow_stream_send);
  auto progress = shared.progress;
  auto reporters = shared.reporters;
  auto session = std::make_shared<server::HostSession>(
      switches, [progress, reporters](const server::RunStateEvent& event) {
        step_progress_event(*progress, *reporters, event);
      });
  session->set_test_runs_dir(out);
  session->set_keeps_run_files_errors(true);
  // The history and collection runs outlive --out, which a user may point anywhere or wipe; they
  // go to the user's own private folder.
  session->set_state_dir(util::private_state_dir());
  session->set_project_folder(shared.project->root);
  session->set_renders_pages(engine.info.screenshots);
  auto state = std::make_shared<server::ServerState>(shared.host, session, nullptr);
  state->set_runtime(io, blocking);
  server::ClientSession cli;
  cli.client_name = kRunnerName;
  state->add_session(1, std::move(cli));
  return state;
}

// Says once on standard error, whatever the reporter, why the run adds `what` to the history.
void say_without_history(std::ostream& err, const std::string& reason, std::string_view what) {
  err << "velkor-test: " << util::terminal_text(reason) << "; this run adds " << what
      << " to the test history\n"
      << std::flush;
}

// The started engine and what every test run of it shares.
struct Session {
  engine::Engine engine;
  RunShared shared;
};

// Starts or reaches the engine and opens the run's session on it. The interrupt watch knows
// the browser's process from its spawn on, so that an interrupt while it starts takes it down.
boost::asio::awaitable<std::expected<Session, RunFailure>> start_session(
    const cli::RunArgs& args, const Prepared& p, SharedReporters reporters, const fs::path& out,
    std::ostream& err, boost::asio::any_io_executor blocking,
    std::shared_ptr<CliRunContext> context, std::shared_ptr<server::RunSecrets> secrets) {
  context->engine_starting.store(true);
  // Named: g++ 12 destroys temporaries inside a co_await expression twice, and the callback's
  // copy of the context is one (the context was freed while the run still held it).
  auto launching =
      engine::launch_engine(p.plan, util::env_value, engine::kEngineStartLimit,
                            [context](int group) { note_engine_group(*context, group); });
  auto launched = co_await std::move(launching);
  context->engine_starting.store(false);
  if (auto* failure = std::get_if<engine::EngineFailure>(&launched)) {
    // The failed launch reaped its process: its group may soon be another's.
    context->engine_group.store(0);
    co_return std::unexpected(engine_run_failure(*failure));
  }
  Session s;
  s.engine = std::get<engine::Engine>(std::move(launched));
  const engine::Engine& engine = s.engine;

  const auto io = co_await boost::asio::this_coro::executor;
  RunShared& shared = s.shared;
  shared.args = &args;
  shared.project = &p.project;
  shared.out = out;
  shared.reporters = reporters;
  shared.progress = std::make_shared<StepProgressState>();
  shared.secrets = std::move(secrets);
  runner::collect_run_secrets(p.project, *shared.secrets);
  shared.host =
      headless::new_cli_session(engine.connection, out, p.project.root, engine.info.screenshots,
                                headless::carried_page_scripts());
  shared.contexts_ahead = engine.kind == engine::EngineKind::Cdp;
  shared.context = std::move(context);
  shared.context->server = cli_server_state(args, out, engine, shared, io, blocking);
  // A refused private folder leaves the run without history; the user hears it once, here.
  if (const auto state_dir = shared.context->server->host_session().state_dir();
      state_dir && !*state_dir)
    say_without_history(err, state_dir->error().text(), "nothing");
  shared.context->connection = engine.connection;
  if (engine.process && engine.process->profile_dir) {
    // The watch's deadline may read it from its own thread by now.
    std::lock_guard lock(shared.context->mutex);
    shared.context->engine_profile = engine.process->profile_dir->path();
  }
  co_return std::move(s);
}

void announce_run_start(ReporterList& reporters, const Prepared& p,
                        const engine::EngineInfo& engine, const fs::path& out) {
  RunStart start;
  start.runner_name = kRunnerName;
  start.runner_version = kRunnerVersion;
  start.project_root = p.project.root.string();
  start.project_name = p.project.name;
  start.env = p.env;
  start.engine = event_engine(engine);
  for (const auto* bad : p.unloadable) start.tests.push_back(unloadable_id(*bad));
  for (const auto& s : p.selection) start.tests.push_back(s.test->test.meta.id);
  start.out = out.string();
  dispatch_event(reporters, start);
}

// Before anything runs: a file that cannot be loaded is an error of the run's, never a test
// quietly left out.
TestStart unloadable_test_start(const runner::InvalidTestFile& bad, const Tally& t) {
  TestStart ts;
  ts.test_id = unloadable_id(bad);
  ts.name = bad.file.filename().string();
  ts.file = bad.file.string();
  ts.index = t.index;
  ts.total = t.total;
  return ts;
}

void report_unloadable(const cli::RunArgs& args, const Prepared& p, ReporterList& reporters,
                       Tally& t) {
  for (const auto* bad : p.unloadable) {
    ++t.index;
    const TestStart ts = unloadable_test_start(*bad, t);
    dispatch_event(reporters, ts);
    TestEnd end = unloadable_test_end(*bad);
    count(t.counters, end);
    dispatch_event(reporters, end);
    t.counters.raise(2);
    if (args.bail && !t.stop_reason)
      t.stop_reason = fmt::format("--bail: {} did not pass", ts.test_id);
  }
}

TestStart planned_test_start(const PlannedRun& planned, const std::optional<guide::Lang>& lang,
                             const Tally& t) {
  const saved::SavedTest& test = planned.test->test->test;
  TestStart ts;
  ts.test_id = test.meta.id;
  ts.name = test.meta.name;
  ts.file = test.path.string();
  ts.ticket = test.meta.ticket;
  ts.index = t.index;
  ts.total = t.total;
  ts.viewport = event_viewport(planned);
  if (lang) ts.lang = std::string(guide::lang_code(*lang));
  return ts;
}

// A test run that does not run: the run stopped, or the test skips itself.
TestEnd skipped_run_end(const PlannedRun& planned, const TestStart& ts, Tally& t) {
  TestEnd end =
      skipped_test_end(planned.test->test->test,
                       t.stop_reason ? *t.stop_reason : *planned.test->skip_reason, ts.viewport);
  end.lang = ts.lang;
  if (!t.stop_reason && planned.test->named) {
    // A test the user named must not pass quietly as skipped.
    end.status = TestStatus::error;
    FailureDetails f;
    f.kind = FailureKind::config;
    f.message = *end.skip_reason;
    f.hint = failure_hint(f.kind);
    end.failure = std::move(f);
    end.skip_reason.reset();
    t.counters.raise(2);
  }
  count(t.counters, end);
  return end;
}

// Reports a test run that ran and decides whether the run goes on after it.
void report_ran(const cli::RunArgs& args, const Session& s, const fs::path& out,
                const PlannedRun& planned, const TestStart& ts, TestEnd end, Tally& t) {
  const saved::SavedTest& test = planned.test->test->test;
  Counters& c = t.counters;
  if (auto lost = s.shared.context->server->host_session().take_run_files_error()) {
    mark_unrecorded(end);
    if (!t.out_error) t.out_error = out_write_error(out, *lost);
    if (!t.stop_reason) t.stop_reason = kOutUnwritable;
  }
  // Only an export reads the runs back: a long run without one keeps no list of them.
  if (end.report_dir && args.guide_export) {
    t.guide_runs.push_back(GuideRun{
        test.meta.id, fs::path(*end.report_dir),
        planned.viewport ? std::optional<std::string>(planned.viewport->name) : std::nullopt,
        ts.lang});
  }
  if (end.failure && end.failure->kind == FailureKind::stopped &&
      s.shared.context->interrupted.load())
    t.stopped.push_back(planned.viewport
                            ? fmt::format("{} [{}]", test.meta.id, planned.viewport->name)
                            : test.meta.id);
  if (end.report_dir)
    t.test_folders.push_back(
        WrittenTestFolder{fs::path(*end.report_dir), s.shared.secrets->size()});
  count(c, end);
  dispatch_event(*s.shared.reporters, end);
  if (end.status == TestStatus::failed) c.raise(1);
  if (end.status == TestStatus::error) {
    if (end.failure && end.failure->kind == FailureKind::engine)
      c.exit_code = 3;
    else
      c.raise(2);
  }
  // A run that ends at once took its browser down itself: that is no engine failure.
  auto reason = engine::connection_closed_reason(*s.engine.connection);
  if (reason && !s.shared.context->ending.load()) {
    c.exit_code = 3;
    t.stop_reason = fmt::format("the browser is gone: {}", *reason);
  } else if (args.bail && !t.stop_reason &&
             (end.status == TestStatus::failed || end.status == TestStatus::error)) {
    const std::string who = planned.viewport
                                ? fmt::format("{} [{}]", test.meta.id, planned.viewport->name)
                                : test.meta.id;
    t.stop_reason = fmt::format("--bail: {} did not pass", who);
  }
}

// Every planned test run in every language, one after the other.
boost::asio::awaitable<void> run_planned(const cli::RunArgs& args, const Prepared& p, Session& s,
                                         const fs::path& out, Tally& t, std::ostream& err) {
  const bool several_langs = p.langs.size() >= 2;
  // The position of the last test run that is not skipped from the start.
  std::uint64_t last_to_run = 0;
  for (std::size_t i = 0; i < p.planned.size(); ++i)
    if (!p.planned[i].test->skip_reason)
      last_to_run = p.unloadable.size() + (i + 1) * p.langs.size();
  for (const auto& planned : p.planned) {
    for (const auto& lang : p.langs) {
      ++t.index;
      const int signal = s.shared.context->interrupted.load();
      if (!t.stop_reason && signal) t.stop_reason = interrupt_reason(signal);
      const TestStart ts = planned_test_start(planned, lang, t);
      dispatch_event(*s.shared.reporters, ts);
      if (t.stop_reason || planned.test->skip_reason) {
        if (signal && !planned.test->skip_reason) ++t.not_run;
        dispatch_event(*s.shared.reporters, skipped_run_end(planned, ts, t));
        continue;
      }
      TestEnd end =
          co_await run_one_test(s.shared, planned, lang, several_langs, t.index < last_to_run);
      report_ran(args, s, out, planned, ts, std::move(end), t);
      // A folder that took this test's history line no more is given up, and said once.
      if (auto lost = s.shared.context->server->host_session().take_state_dir_given_up())
        say_without_history(err, *lost, "nothing more");
    }
  }
}

// A test that another was to follow left its context to close later; a run that stopped
// before that test closes it here. A run that ends at once does not wait for its browser.
boost::asio::awaitable<void> close_session(Session& s) {
  co_await s.shared.host->close_retired_contexts();
  // Nothing of the tests goes on beside the run when it ends (each test waited for its own).
  co_await wait_for_beside_work(*s.shared.context, kBesideWorkLimit);
  s.shared.context->server.reset();
  s.shared.host.reset();
  // From here the browser is the close's to end, and its process group may soon be another's.
  s.shared.context->engine_group.store(0);
  co_await engine::close_engine(std::move(s.engine), &s.shared.context->ending);
}

// The test runs of a run that ends before its first test: the files that cannot be loaded as
// they always err, and each planned run as `planned_end` ends it.
TestsNotRun tests_not_run(
    const Prepared& p,
    const std::function<TestEnd(const PlannedRun&, const TestStart&, Tally&)>& planned_end,
    Tally& t) {
  TestsNotRun n;
  n.project_name = p.project.name;
  n.env = p.env;
  for (const auto* bad : p.unloadable) {
    ++t.index;
    n.starts.push_back(unloadable_test_start(*bad, t));
    n.ends.push_back(unloadable_test_end(*bad));
    count(t.counters, n.ends.back());
    t.counters.raise(2);
  }
  for (const auto& planned : p.planned) {
    for (const auto& lang : p.langs) {
      ++t.index;
      n.starts.push_back(planned_test_start(planned, lang, t));
      n.ends.push_back(planned_end(planned, n.starts.back(), t));
    }
  }
  return n;
}

// An interrupt before the first test: every selected test is skipped for it, and the run ends
// in error.
std::uint8_t end_interrupted_before_tests(std::chrono::steady_clock::time_point started,
                                          const Prepared& p, ReporterList& reporters,
                                          const fs::path& out, int signal, std::ostream& err) {
  Tally t;
  t.total = p.unloadable.size() + p.planned.size() * p.langs.size();
  t.stop_reason = interrupt_reason(signal);
  const TestsNotRun not_run = tests_not_run(
      p,
      [&](const PlannedRun& planned, const TestStart& ts, Tally& tally) {
        if (!planned.test->skip_reason) ++tally.not_run;
        return skipped_run_end(planned, ts, tally);
      },
      t);
  say_interrupted(err, signal, {"before the first test, " + skipped_runs_text(t.not_run)});
  RunEnd end;
  end.status = RunEndStatus::error;
  end.exit_code = 2;
  end.duration_ms = elapsed_since(started);
  end.out = out.string();
  end_before_first_test(reporters, &not_run, std::move(end));
  return 2;
}

// An engine that could not be started or reached: every selected test that would have run is
// in error with the engine's reason, so that junit.xml lists what was not tested.
std::uint8_t end_without_engine(std::chrono::steady_clock::time_point started, const Prepared& p,
                                ReporterList& reporters, const fs::path& out,
                                const RunFailure& failure) {
  Tally t;
  t.total = p.unloadable.size() + p.planned.size() * p.langs.size();
  const TestsNotRun not_run = tests_not_run(
      p,
      [&](const PlannedRun& planned, const TestStart& ts, Tally& tally) {
        if (planned.test->skip_reason) return skipped_run_end(planned, ts, tally);
        TestEnd end;
        end.test_id = ts.test_id;
        end.name = ts.name;
        end.status = TestStatus::error;
        end.viewport = ts.viewport;
        end.lang = ts.lang;
        FailureDetails f;
        f.kind = FailureKind::engine;
        f.message = failure.message;
        f.hint = failure.hint;
        end.failure = std::move(f);
        count(tally.counters, end);
        return end;
      },
      t);
  emit_run_error(reporters, failure, started, out, &not_run);
  return failure.exit_code;
}

boost::asio::awaitable<std::expected<std::uint8_t, RunFailure>> run_tests(
    std::chrono::steady_clock::time_point started, const cli::RunArgs& args,
    SharedReporters reporters, fs::path out, const ReporterStreams& streams,
    boost::asio::any_io_executor blocking, std::shared_ptr<CliRunContext> context,
    std::shared_ptr<server::RunSecrets> secrets) {
  std::ostream& err = *streams.err;
  Prepared p;
  if (auto checked = check_run(args, out, p); !checked) co_return std::unexpected(checked.error());
  note_earlier_run_folders(out, err);
  // No browser is started for a run that was interrupted already.
  if (const int signal = interrupt_signal(*context))
    co_return end_interrupted_before_tests(started, p, *reporters, out, signal, err);
  auto session = co_await start_session(args, p, reporters, out, err, blocking, context, secrets);
  if (!session) {
    // A browser an interrupt took down while it started did not fail.
    if (const int signal = interrupt_signal(*context))
      co_return end_interrupted_before_tests(started, p, *reporters, out, signal, err);
    co_return end_without_engine(started, p, *reporters, out, session.error());
  }
  announce_run_start(*reporters, p, session->engine.info, out);

  Tally tally;
  tally.total = p.unloadable.size() + p.planned.size() * p.langs.size();
  report_unloadable(args, p, *reporters, tally);
  co_await run_planned(args, p, *session, out, tally, err);
  co_await close_session(*session);
  co_return co_await finish_run(started, args, p.langs.size() >= 2, *reporters, out, tally, streams,
                                *context, blocking, *secrets);
}

}  // namespace

boost::asio::awaitable<std::uint8_t> run_command(cli::RunArgs args, ReporterStreams streams,
                                                 boost::asio::any_io_executor blocking) {
  const auto started = std::chrono::steady_clock::now();
  // Signals are noted from the program's first instant; the run takes them from here on.
  auto context = std::make_shared<CliRunContext>();
  // Apart from the co_await that gives the executor: the watch's copy of the context must not be
  // one of that expression's temporaries, which g++ 12 destroys twice.
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, watch_interrupt(context), boost::asio::detached);
  const fs::path out = absolute_path(args.out);
  // The run's one set of secrets; junit.xml, written as the run ends, is masked with all of it.
  auto secrets = std::make_shared<server::RunSecrets>();
  auto reporters = make_reporters(reporter_kinds(args), out, streams, secrets);
  auto code =
      co_await run_tests(started, args, reporters, out, streams, blocking, context, secrets);
  if (code) co_return *code;
  emit_run_error(*reporters, code.error(), started, std::nullopt);
  // A run refused before it chose its tests still tells that it was interrupted.
  std::uint8_t exit_code = code.error().exit_code;
  if (context->interrupted.load()) exit_code = std::max<std::uint8_t>(exit_code, 2);
  co_return exit_code;
}

}  // namespace velkor::run
