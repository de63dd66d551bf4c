#include "run/replay_one.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "engine/ws.hpp"
#include "headless/headless_host.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/own_calls.hpp"
#include "run/text_masking.hpp"
#include "runs/report_files.hpp"
#include "runs/run_folders.hpp"
#include "sandbox/records.hpp"
#include "savedexec/replay.hpp"
#include "server/state.hpp"
#include "tools/page_compare.hpp"
#include "util/fs.hpp"
#include "util/own_strand.hpp"
#include "util/text.hpp"
#include "util/time_limit.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEngineHint =
    "the browser stopped answering; run velkor-test doctor, or try the other engine";

// "stopped by the user before the test started", or the signal that interrupted it.
std::string stopped_before_start(const server::ReplayFlags& flags) {
  return server::replay_stop_text(flags) + " before the test started";
}
// The command line names its own option when a script runs out of time.
constexpr const char* kTimeoutOption = "--timeout-ms";
constexpr auto kStopWatchEvery = std::chrono::milliseconds(100);
// How long the page is given to show it answers before its final snapshot is asked for.
constexpr auto kPageAnswerLimit = std::chrono::milliseconds(3000);

// What the replay gave: a preparation refused it (or a stop cut it short), the script run
// failed, or the script's result object.
struct Outcome {
  Outcome() = default;  // no aggregate: g++ 12 miscompiles aggregates passed into coroutines
  enum class Kind { prepare_error, run_error, result } kind = Kind::result;
  Error error;
  json::Value result;
  bool stopped_before_start = false;
};

// One run the replay recorded, read back from its folder.
struct RecordedRun {
  std::string id;
  model::Report report;
  fs::path folder;
};

bool run_passed(const model::Report& report) {
  return report.status == model::RunStatus::passed && !report.stopped;
}

// Completes once the replay is stopped.
boost::asio::awaitable<void> until_stopped(std::shared_ptr<server::ReplayFlags> flags) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!flags->stop.load()) {
    timer.expires_after(kStopWatchEvery);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// The preparation, given up where it stands once the replay is stopped: a page that takes
// long to load must not hold a Ctrl-C back. What it opened goes with the test's context.
boost::asio::awaitable<Result<savedexec::PreparedRun>> prepare_unless_stopped(
    sandbox::TimeLimit time_limit, tools::ToolContext context, savedexec::ReplayRequest request,
    std::shared_ptr<server::ReplayControl> control) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto flags = control->flags;
  auto preparing = savedexec::prepare_saved_test_run(std::move(time_limit), std::move(context),
                                                     std::move(request), control);
  auto raced = util::on_own_strand(std::move(preparing) || until_stopped(flags));
  auto prepared = co_await std::move(raced);
  if (prepared.index() != 0) co_return fail(stopped_before_start(*flags));
  co_return std::get<0>(std::move(prepared));
}

// The browser's work between two tests, which the test after waits for least at its first
// quiet moment.
boost::asio::awaitable<void> between_tests(std::shared_ptr<headless::HeadlessHost> host,
                                           bool another_follows,
                                           std::chrono::steady_clock::time_point quiet_until) {
  co_await host->close_retired_contexts();
  if (another_follows) co_await host->prepare_next_test_context(quiet_until);
}

// Each of the next `stages` quiet moments takes the next test's context one stage further.
void advance_at_quiet_moments(std::shared_ptr<server::FirstQuietWork> quiet,
                              std::shared_ptr<headless::HeadlessHost> host, std::size_t stages) {
  if (stages == 0) return;
  // The work holds its own slot only until it runs or the test ends (which clears the slot).
  quiet->set([quiet, host, stages] {
    host->advance_next_test_context(quiet->quiet_until());
    advance_at_quiet_moments(quiet, host, stages - 1);
  });
}

FailureDetails failure_from_message(FailureKind kind, std::string message, bool keychain = false) {
  FailureDetails f;
  f.kind = kind;
  f.hint = failure_hint(kind, keychain);
  auto placed = split_failure_place(message);
  f.message = std::move(placed.message);
  f.at = std::move(placed.at);
  return f;
}

std::string skipped_layout_text(const model::LayoutCheck& check) {
  return fmt::format("layout not checked at {}: {}", check.viewport,
                     check.reason.value_or("skipped"));
}

// Every run the replay's script made, in order: each `velkor.test` is one, and each counts.
std::vector<std::string> run_ids_of(const std::string& replay_id, const Outcome& outcome) {
  std::vector<std::string> ids = runs::runs_of_alias(replay_id);
  if (!ids.empty() || outcome.kind != Outcome::Kind::result) return ids;
  const auto runs = outcome.result.find("testRuns");
  if (runs == outcome.result.end() || !runs->is_array()) return ids;
  for (const auto& brief : *runs)
    if (brief.is_object() && brief.contains("id") && brief["id"].is_string())
      ids.push_back(brief["id"].get<std::string>());
  return ids;
}

// Every run the executor recorded, read back from its folder.
std::vector<RecordedRun> load_recorded_runs(const fs::path& out, const std::string& replay_id,
                                            const Outcome& outcome) {
  std::vector<RecordedRun> recorded;
  for (const std::string& id : run_ids_of(replay_id, outcome)) {
    if (auto loaded = runs::load_run_report(out, id))
      recorded.push_back({id, std::move(loaded->report), std::move(loaded->folder)});
  }
  return recorded;
}

// The run that decides the test: the first that did not pass; when all passed, the last.
const RecordedRun* deciding_run(const std::vector<RecordedRun>& recorded) {
  for (const RecordedRun& run : recorded) {
    if (!run_passed(run.report)) return &run;
  }
  return recorded.empty() ? nullptr : &recorded.back();
}

// The kind of a script's failure as its result names it ("errorKind"): of the ways a script
// ends, only its time running out is a kind of its own here.
Error::Kind script_error_kind(const json::Value& result) {
  if (!result.is_object()) return Error::Kind::other;
  const auto it = result.find("errorKind");
  if (it == result.end() || !it->is_string()) return Error::Kind::other;
  return it->get_ref<const std::string&>() ==
                 sandbox::script_error_kind_word(sandbox::ScriptErrorKind::timeout)
             ? Error::Kind::timed_out
             : Error::Kind::other;
}

// What became of the browser by the end of a test: still there, lost, or taken down by the run
// itself as it ends at once (a test it cut short was stopped, not lost to the engine).
enum class BrowserEnd { running, lost, taken_down };

// Why the test did not pass, from its deciding run's report when there is one, else from how
// the replay ended; none for a test that passed.
std::optional<FailureDetails> outcome_failure(const model::Report* report,
                                              const std::optional<fs::path>& artefacts,
                                              Outcome& outcome, bool result_not_ok,
                                              BrowserEnd browser,
                                              const std::vector<std::string>& secrets) {
  const bool browser_gone = browser == BrowserEnd::lost;
  const bool taken_down = browser == BrowserEnd::taken_down;
  if (report) {
    auto failure = describe_failure(*report, *artefacts);
    if (!failure && result_not_ok) {
      const auto& error = outcome.result["error"];
      return failure_from_message(
          FailureKind::script,
          masked_test_text(error.is_string() ? error.get<std::string>()
                                             : "the script failed after its test ended",
                           secrets));
    }
    return failure;
  } else if (outcome.kind == Outcome::Kind::prepare_error) {
    // A preparation the browser failed (it opened no tab, its answer could not be read) is the
    // engine's, not the configuration's; one the run cut short as it ended at once was stopped.
    const bool stopped = outcome.stopped_before_start || taken_down;
    const bool engine_failed =
        browser_gone ||
        (!stopped && classify_failure(outcome.error.kind, false, false) == FailureKind::engine);
    const auto kind = engine_failed ? FailureKind::engine
                      : stopped     ? FailureKind::stopped
                                    : FailureKind::config;
    return failure_from_message(kind, masked_test_text(outcome.error.text(), secrets),
                                outcome.error.kind == Error::Kind::keychain);
  } else if (outcome.kind == Outcome::Kind::run_error) {
    const auto kind = browser_gone ? FailureKind::engine
                                   : classify_failure(outcome.error.kind, false, taken_down);
    return failure_from_message(kind, masked_test_text(outcome.error.text(), secrets),
                                outcome.error.kind == Error::Kind::keychain);
  } else {
    std::string message = "the test recorded no run";
    if (outcome.result.is_object() && outcome.result.contains("error") &&
        outcome.result["error"].is_string())
      message = outcome.result["error"].get<std::string>();
    return failure_from_message(classify_failure(script_error_kind(outcome.result), false, false),
                                masked_test_text(message, secrets));
  }
}

// The test's status from its failure, or skipped when a layout check of it was.
void settle_status(TestEnd& event, const std::optional<FailureDetails>& failure) {
  if (failure) {
    switch (failure->kind) {
      case FailureKind::config:
      case FailureKind::engine:
      case FailureKind::stopped:
        event.status = TestStatus::error;
        break;
      default:
        event.status = TestStatus::failed;
    }
  } else {
    for (const auto& check : event.layout) {
      if (check.status != model::LayoutStatus::skipped) continue;
      event.status = TestStatus::skipped;
      event.skip_reason = skipped_layout_text(check);
      break;
    }
  }
}

// How the test run is named beside its id: its viewport and its language, when it has them.
struct RunNames {
  RunNames() = default;  // no aggregate, as above
  std::optional<std::string> viewport;
  std::optional<std::string> lang;
};

RunNames run_names(const PlannedRun& planned, std::optional<guide::Lang> lang) {
  RunNames names;
  if (planned.viewport) names.viewport = planned.viewport->name;
  if (lang) names.lang = std::string(guide::lang_code(*lang));
  return names;
}

// The live progress starts over for the test run, masked with the run's set.
void restart_progress(StepProgressState& progress, const saved::SavedTest& test,
                      std::shared_ptr<const server::RunSecrets> secrets, const RunNames& names) {
  std::lock_guard lock(progress.mutex);
  progress.test_id = test.meta.id;
  progress.test_source = test.source;
  progress.secrets = std::move(secrets);
  progress.viewport = names.viewport;
  progress.lang = names.lang;
  progress.started.clear();
  progress.ended.clear();
}

// A new replay with the run's secrets, seen by the interrupt watch from its preparation on: a
// Ctrl-C while a slow page loads stops the test as surely as one in the middle of a step.
std::shared_ptr<server::ReplayControl> watched_replay(const RunShared& shared,
                                                      const std::string& test_id) {
  auto control = savedexec::new_replay_control(savedexec::new_replay_id(), test_id, 0);
  control->secrets = shared.secrets;
  watch_replay(*shared.context, control);
  return control;
}

void stop_watching_replay(CliRunContext& context) {
  std::lock_guard lock(context.mutex);
  context.current.reset();
}

savedexec::ReplayRequest replay_request(const RunShared& shared, const PlannedRun& planned,
                                        std::optional<guide::Lang> lang) {
  savedexec::ReplayRequest request;
  request.id = planned.test->test->test.meta.id;
  request.project = shared.project->root;
  request.env = planned.test->env_name;
  if (shared.args->record)
    request.record = std::string(model::record_mode_name(*shared.args->record));
  request.viewport = planned.viewport;
  request.layout_check = planned.layout_check;
  request.lang = lang;
  return request;
}

// The replay's preparation, with the test's tab opened at its viewport, so its page loads once,
// at that size. A stop that came as the preparation ended is not lost: the test does not start.
boost::asio::awaitable<Result<savedexec::PreparedRun>> prepare_replay(
    const RunShared& shared, const PlannedRun& planned, std::optional<guide::Lang> lang,
    tools::ToolContext context, std::shared_ptr<server::ReplayControl> control) {
  shared.host->open_tabs_at_viewport(planned.viewport);
  auto prepared = co_await prepare_unless_stopped(
      savedexec::replay_time_limit(shared.args->timeout_ms, kTimeoutOption), std::move(context),
      replay_request(shared, planned, lang), control);
  shared.host->open_tabs_at_viewport(std::nullopt);
  if (prepared && control->flags->stop.load())
    prepared = fail(stopped_before_start(*control->flags));
  co_return prepared;
}

// The browser closes the test before's tabs and makes the next test's context at this test's
// first quiet moment (its first pause by the run's rules): done as the page loads, that work
// held up the test's first commands. The context's blank tab and the tab's setup go on in the
// same pause when what is left of it holds them, else at the quiet moments after: all at once
// on a busy machine, they outlasted the pause and held up the action after it.
void work_between_tests_at_quiet_moments(const RunShared& shared,
                                         std::shared_ptr<server::FirstQuietWork> quiet,
                                         boost::asio::any_io_executor executor,
                                         bool another_follows) {
  if (!shared.contexts_ahead) return;
  quiet->set([host = shared.host, executor, another_follows, quiet] {
    boost::asio::co_spawn(executor, between_tests(host, another_follows, quiet->quiet_until()),
                          boost::asio::detached);
    if (another_follows)
      advance_at_quiet_moments(quiet, host, headless::HeadlessHost::kContextStagesAhead);
  });
}

// Runs the prepared replay's script; the work between tests is given up if no quiet moment
// came before it ended.
boost::asio::awaitable<Outcome> run_replay(const RunShared& shared, savedexec::PreparedRun prepared,
                                           tools::ToolContext context,
                                           std::shared_ptr<server::ReplayControl> control,
                                           bool another_follows) {
  const auto executor = co_await boost::asio::this_coro::executor;
  work_between_tests_at_quiet_moments(shared, control->first_quiet, executor, another_follows);
  auto ran =
      co_await savedexec::run_prepared_test(std::move(prepared), std::move(context), nullptr);
  control->first_quiet->set(nullptr);
  Outcome outcome;
  if (!ran) {
    outcome.kind = Outcome::Kind::run_error;
    outcome.error = ran.error();
  } else {
    outcome.result = std::move(ran->result);
  }
  co_return outcome;
}

// How the replay ended, and the tab it ran in (none when its preparation was refused).
struct Replayed {
  Replayed() = default;  // no aggregate, as above
  Outcome outcome;
  std::optional<std::string> tab;
};

// The saved test replayed in the sandbox, prepared and then run, under the given control.
boost::asio::awaitable<Replayed> replay_saved_test(const RunShared& shared,
                                                   const PlannedRun& planned,
                                                   std::optional<guide::Lang> lang,
                                                   std::shared_ptr<server::ReplayControl> control,
                                                   bool another_follows) {
  const tools::ToolContext context{shared.context->server, 1};
  auto prepared = co_await prepare_replay(shared, planned, lang, context, control);
  Replayed replayed;
  if (!prepared) {
    replayed.outcome.kind = Outcome::Kind::prepare_error;
    replayed.outcome.error = prepared.error();
    replayed.outcome.stopped_before_start = control->flags->stop.load();
    co_return replayed;
  }
  replayed.tab = prepared->tab_id;
  replayed.outcome =
      co_await run_replay(shared, std::move(*prepared), context, control, another_follows);
  co_return replayed;
}

// The script's result object says the test did not pass.
bool result_not_ok(const Outcome& outcome) {
  return outcome.kind == Outcome::Kind::result && outcome.result.is_object() &&
         outcome.result.contains("ok") && outcome.result["ok"] == false;
}

BrowserEnd browser_end(const RunShared& shared) {
  if (shared.context->ending.load()) return BrowserEnd::taken_down;
  if (engine::connection_closed_reason(*shared.host->connection())) return BrowserEnd::lost;
  return BrowserEnd::running;
}

// The page's text as the test left it, and where the failure's target is in it.
struct FinalPage {
  std::string tree;
  TargetPlace target;
};

// Asks the page for the element the failure's target names: the test's own locator, looked up
// as the page is now, whatever kind of locator it is, in the document `doc` only. It is the
// test's locator, so it is judged as the test's own calls are, with the run's secrets: where
// the evidence marks the target would otherwise tell a guess the test's call was refused.
boost::asio::awaitable<TargetPlace> final_target_place(const RunShared& shared,
                                                       const std::string& tab,
                                                       const TargetLookup& lookup,
                                                       const std::string& doc) {
  if (lookup.ref) co_return TargetPlace{TargetPlace::Kind::named, *lookup.ref};
  if (doc.empty()) co_return TargetPlace{};
  tools::ToolContext context{shared.context->server, 1};
  context.secrets = shared.secrets;
  auto found = co_await tools::run_page_op(context, tab, "find", find_request(lookup, doc),
                                           kPageAnswerLimit);
  if (!found) co_return TargetPlace{};
  co_return found_target_place(lookup, *found, doc);
}

// The page's text as the test left it, for a test that did not pass, with a line of its own
// for the failure's target even where the tree would fold it into the text around it. A page
// that stopped answering (a hung main thread) would hold the snapshot for its whole limit: a
// short look first gives it up at once.
boost::asio::awaitable<std::optional<FinalPage>> final_page_text(
    const RunShared& shared, std::string tab, const std::vector<std::string>& secrets,
    const std::optional<TargetLookup>& lookup) {
  if (browser_end(shared) != BrowserEnd::running) co_return std::nullopt;
  auto look = co_await pagelib::run_own_page_op(*shared.host, tab, "info", json::Value::object(),
                                                kPageAnswerLimit);
  const bool page_answers = look || look.error().kind != Error::Kind::unanswered;
  if (!page_answers) co_return std::nullopt;
  std::string doc;
  if (look && look->is_object() && look->contains("doc") && (*look)["doc"].is_string())
    doc = (*look)["doc"].get<std::string>();
  TargetPlace target;
  if (lookup) target = co_await final_target_place(shared, tab, *lookup, doc);
  json::Value args = {{"compact", true}, {"interactive", false}, {"maxChars", 60000}};
  if (target.kind == TargetPlace::Kind::found || target.kind == TargetPlace::Kind::named)
    args["lines"] = json::Value::array({target.ref});
  auto parsed = co_await pagelib::run_own_page_op(*shared.host, tab, "snapshot", std::move(args),
                                                  std::chrono::seconds(10));
  if (!parsed || !parsed->is_object() || !parsed->contains("tree") ||
      !(*parsed)["tree"].is_string())
    co_return std::nullopt;
  FinalPage page;
  page.tree = masked_page_text((*parsed)["tree"].get<std::string>(), secrets);
  // The tree must show the document the target was looked up in.
  const json::Value shown = parsed->value("doc", json::Value());
  if (target.kind == TargetPlace::Kind::named || (shown.is_string() && shown == doc))
    page.target = std::move(target);
  co_return page;
}

// The test's browser context ends: retired for closing later when the next test's context is
// made ahead, else closed now. What the engine could not do joins the warnings.
boost::asio::awaitable<void> end_test_context(const RunShared& shared, bool another_follows,
                                              std::vector<std::string>& warnings) {
  if (another_follows && shared.contexts_ahead) {
    co_await shared.host->retire_test_context();
  } else {
    co_await shared.host->dispose_test_context();
  }
  for (auto& note : shared.host->take_engine_limitations()) warnings.push_back(std::move(note));
  // The test's tabs are gone: a long run keeps nothing of them.
  shared.context->server->forget_closed_tabs(shared.host->tab_ids());
}

// The live progress starts over with each run, so the step records it missed are the last
// run's; they are sent now, hiding the test's values.
void send_missed_steps(const RunShared& shared, const std::vector<RecordedRun>& recorded,
                       const std::string& test_id, const RunNames& names, const std::string& source,
                       const std::vector<std::string>& secrets) {
  if (recorded.empty()) return;
  std::vector<StepEnd> missed;
  {
    std::lock_guard lock(shared.progress->mutex);
    missed = copy_step_records(recorded.back().report.steps, *shared.progress, test_id,
                               names.viewport, names.lang);
  }
  const std::vector<std::string> own = masked_test_words(&recorded.back().report, source, secrets);
  for (auto& end : missed) {
    end.name = masked_test_text(end.name, secrets);
    if (end.error) end.error = masked_page_text(*end.error, secrets, own);
    dispatch_event(*shared.reporters, end);
  }
}

// The deciding run's folder becomes the test's artefact folder `<out>[/<lang>]/<id>[@<vp>]`, and
// the test's other runs go inside it, each under its run id, so that nothing of the test is
// left beside the tests in the output folder. Answers where the deciding run now is.
fs::path move_test_runs(const fs::path& out, const std::vector<RecordedRun>& recorded,
                        const RecordedRun& deciding, const std::string& test_id,
                        const RunNames& names, bool several_langs) {
  std::string folder_name = test_id;
  if (names.viewport) folder_name = fmt::format("{}@{}", test_id, *names.viewport);
  const fs::path artefacts =
      move_run_folder(out, deciding.folder, folder_name, several_langs ? names.lang : std::nullopt);
  for (const RecordedRun& other : recorded) {
    if (&other == &deciding) continue;
    std::error_code ec;
    fs::rename(other.folder, artefacts / other.id, ec);
  }
  return artefacts;
}

// Every run's steps, in order, their errors with the test's values hidden.
void add_steps(TestEnd& event, const std::vector<RecordedRun>& recorded, const std::string& source,
               const std::vector<std::string>& secrets) {
  for (const RecordedRun& run : recorded) {
    const std::vector<std::string> own = masked_test_words(&run.report, source, secrets);
    for (auto& step : step_outcomes(run.report)) {
      if (step.error) step.error = masked_page_text(*step.error, secrets, own);
      event.steps.push_back(std::move(step));
    }
  }
}

// The deciding report's notes, missing screenshots and skipped layout checks join the warnings;
// its layout checks go into the event with their screenshots in the artefact folder.
void add_report_findings(TestEnd& event, std::vector<std::string>& warnings,
                         const model::Report& report, const fs::path& artefacts,
                         const std::vector<std::string>& secrets) {
  for (const auto& note : report.notes)
    if (std::find(warnings.begin(), warnings.end(), note) == warnings.end())
      warnings.push_back(note);
  for (auto& missing : missing_screenshot_warnings(report, secrets))
    warnings.push_back(std::move(missing));
  for (const auto& check : report.layout) {
    if (check.status == model::LayoutStatus::skipped)
      warnings.push_back(skipped_layout_text(check));
    model::LayoutCheck copy = check;
    if (copy.screenshot) copy.screenshot = (artefacts / *copy.screenshot).string();
    event.layout.push_back(std::move(copy));
  }
}

void set_report_paths(TestEnd& event, const fs::path& artefacts) {
  event.report_dir = artefacts.string();
  event.report_json = (artefacts / "report.json").string();
  event.report_html = (artefacts / "report.html").string();
}

// The failure as the user reads it: the test's values hidden, the browser named when it is
// gone, and the final page text around what the failure names, kept beside the report too.
void complete_failure(FailureDetails& failure, bool browser_gone,
                      const std::optional<FinalPage>& final_page,
                      const std::optional<fs::path>& artefacts, const std::string& source,
                      const std::vector<std::string>& secrets) {
  redact_failure(failure, secrets, masked_test_words(nullptr, source, secrets));
  if (browser_gone && failure.kind != FailureKind::engine) {
    failure.kind = FailureKind::engine;
    failure.hint = kEngineHint;
  }
  if (!final_page) return;
  failure.dom_excerpt = dom_excerpt(final_page->tree, excerpt_search(failure, final_page->target));
  if (artefacts && !failure.dom_snapshot) {
    const fs::path file = *artefacts / "final.dom.txt";
    if (!util::write_file_atomic(file, final_page->tree)) failure.dom_snapshot = file.string();
  }
}

std::optional<EventViewport> ran_viewport(const PlannedRun& planned, const model::Report* report) {
  if (!planned.viewport) return std::nullopt;
  EventViewport v{*planned.viewport, std::nullopt};
  if (report && report->viewport) v.emulation = report->viewport->emulation;
  return v;
}
}  // namespace

fs::path move_run_folder(const fs::path& out, const fs::path& run_folder,
                         const std::string& folder_name, const std::optional<std::string>& lang) {
  std::error_code ec;
  const fs::path base = lang ? out / *lang : out;
  fs::create_directories(base, ec);
  if (ec) return run_folder;
  const fs::path target = base / folder_name;
  const auto status = fs::symlink_status(target, ec);
  if (fs::exists(status)) {
    // Only a folder that an earlier run left (it holds a plain report.json) is replaced.
    const auto report = fs::symlink_status(target / "report.json", ec);
    if (!fs::is_directory(status) || !fs::is_regular_file(report)) return run_folder;
    fs::remove_all(target, ec);
    if (ec) return run_folder;
  }
  fs::rename(run_folder, target, ec);
  return ec ? run_folder : target;
}

boost::asio::awaitable<TestEnd> run_one_test(const RunShared& shared, const PlannedRun& planned,
                                             std::optional<guide::Lang> lang, bool several_langs,
                                             bool another_follows) {
  const auto started = std::chrono::steady_clock::now();
  const runner::ProjectTest& test = *planned.test->test;
  const saved::Meta& meta = test.test.meta;
  const RunNames names = run_names(planned, lang);
  restart_progress(*shared.progress, test.test, shared.secrets, names);
  std::vector<std::string> warnings = runner::credential_problems(*shared.project, test);

  co_await shared.host->create_test_context();
  const auto control = watched_replay(shared, meta.id);
  Replayed replayed = co_await replay_saved_test(shared, planned, lang, control, another_follows);
  stop_watching_replay(*shared.context);
  // The run's set as the test left it: the project's values and what this test and the tests
  // before it typed (the replay's typing adds to the one set the run shares).
  const std::vector<std::string> secrets = shared.secrets->values();

  const std::vector<RecordedRun> recorded =
      load_recorded_runs(shared.out, control->replay_id, replayed.outcome);
  const RecordedRun* deciding = deciding_run(recorded);
  const model::Report* report = deciding ? &deciding->report : nullptr;
  const bool not_ok = result_not_ok(replayed.outcome);
  const bool did_not_pass = !report || !run_passed(*report) || not_ok;
  std::optional<FinalPage> final_page;
  if (replayed.tab && did_not_pass) {
    const model::Action* aimed = report ? failure_target_action(*report) : nullptr;
    std::optional<TargetLookup> lookup;
    if (aimed) lookup = target_lookup(*aimed);
    final_page = co_await final_page_text(shared, *replayed.tab, secrets, lookup);
  }
  co_await end_test_context(shared, another_follows, warnings);
  // The test's end is the next test's last quiet moment: what is left of the making of its
  // context (a test with no pause or one short of room leaves the blank tab or its setup, 30 to
  // 100 ms of the browser's time) goes on while this test's last picture is stored and its end
  // told, instead of at the next test's start. Not before this test's pages are frozen: the
  // browser makes a tab before it answers anything else.
  if (another_follows && shared.contexts_ahead) shared.host->finish_next_test_context();
  send_missed_steps(shared, recorded, meta.id, names, test.test.source, secrets);
  // The test's last pictures are stored compactly beside it, and its report written again with
  // their sizes, in the folder where it ran: before that folder moves.
  co_await wait_for_beside_work(*shared.context, kBesideWorkLimit);

  TestEnd event;
  event.test_id = meta.id;
  event.name = meta.name;
  event.duration_ms = elapsed_since(started);
  event.lang = names.lang;
  std::optional<fs::path> artefacts;
  if (deciding)
    artefacts = move_test_runs(shared.out, recorded, *deciding, meta.id, names, several_langs);
  add_steps(event, recorded, test.test.source, secrets);
  if (report) add_report_findings(event, warnings, *report, *artefacts, secrets);
  event.warnings = std::move(warnings);
  if (artefacts) set_report_paths(event, *artefacts);

  const BrowserEnd browser = browser_end(shared);
  std::optional<FailureDetails> failure =
      outcome_failure(report, artefacts, replayed.outcome, not_ok, browser, secrets);
  if (failure)
    complete_failure(*failure, browser == BrowserEnd::lost, final_page, artefacts, test.test.source,
                     secrets);
  settle_status(event, failure);
  event.failure = std::move(failure);
  event.viewport = ran_viewport(planned, report);
  co_return event;
}

}  // namespace velkor::run
