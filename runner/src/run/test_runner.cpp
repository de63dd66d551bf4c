/*
 * Runs one planned test on the shared host and turns what happened into its TestEnd event.
 * run_one_test resets the shared progress, creates a test context, prepares and runs the replay,
 * and loads the report it recorded. It then captures the page if the test did not pass, disposes
 * the context, sends the step ends still missing, moves the run folder to its final name and works
 * out failure and status. The order matters: the secrets typed during the replay are gathered
 * before the report's texts are redacted, and the page is read before its context goes.
 */
#include "run/test_runner.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "engine/ws.hpp"
#include "host/headless_host.hpp"
#include "runs/report_files.hpp"
#include "savedexec/replay.hpp"
#include "server/state.hpp"
#include "util/fs.hpp"
#include "util/page_result.hpp"
#include "util/text.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using cli::FailureDetails;
using cli::FailureKind;

// Replaces the hint when a failure of another kind is turned into an engine failure because the
// connection closed.
constexpr const char* kEngineHint =
    "the browser stopped answering; run velkor-test doctor, or try the other engine";

// What the replay gave: a preparation refused it, the script run failed, or the script's
// result object.
struct Outcome {
  enum class Kind { prepare_error, run_error, result } kind = Kind::result;
  std::string error;
  json result;
};

// The hint is looked up from the whole message, before split_failure_place takes the place out of
// it.
FailureDetails failure_from_message(FailureKind kind, std::string message) {
  FailureDetails f;
  f.kind = kind;
  f.hint = cli::failure_hint(kind, message);
  auto placed = cli::split_failure_place(message);
  f.message = std::move(placed.message);
  f.at = std::move(placed.at);
  return f;
}

std::string skipped_layout_text(const model::LayoutCheck& check) {
  return fmt::format("layout not checked at {}: {}", check.viewport,
                     check.reason.value_or("skipped"));
}

// `find` gives end() on anything but a JSON object, so a null result answers nullopt instead of
// throwing. Entries without a string id are passed over and the first with one wins.
std::optional<std::string> run_id_of(const json& result) {
  const auto runs = result.find("testRuns");
  if (runs == result.end() || !runs->is_array()) return std::nullopt;
  for (const auto& brief : *runs)
    if (brief.is_object() && brief.contains("id") && brief["id"].is_string())
      return brief["id"].get<std::string>();
  return std::nullopt;
}

}  // namespace

// Answers where the run's folder now lies: the target, or `run_folder` on each failure, so paths
// built from the answer still lead to the report. With lang "de" and the name "pay@phone", the
// target is de/pay@phone under `out`.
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
    // symlink_status does not follow links, so a link in either place fails this check and is left
    // alone.
    if (!fs::is_directory(status) || !fs::is_regular_file(report)) return run_folder;
    // A folder cannot be renamed over one that has content, so the earlier run's folder must go
    // first.
    fs::remove_all(target, ec);
    if (ec) return run_folder;
  }
  fs::rename(run_folder, target, ec);
  return ec ? run_folder : target;
}

// `shared` and `planned` are references held across suspensions; the caller must keep both alive
// until the coroutine ends.
boost::asio::awaitable<TestEnd> run_one_test(const RunShared& shared, const PlannedRun& planned,
                                             std::optional<guide::Lang> lang, bool several_langs) {
  const auto started = std::chrono::steady_clock::now();
  const cli::ProjectTest& test = *planned.test->test;
  const saved::Meta& meta = test.test.meta;
  // The project's values, joined after the replay by the ones the test typed.
  std::vector<std::string> secrets = shared.secrets;
  std::optional<std::string> viewport_name;
  if (planned.viewport) viewport_name = planned.viewport->name;
  std::optional<std::string> lang_code;
  if (lang) lang_code = std::string(guide::lang_code(*lang));
  {
    // The progress is shared by successive test runs. Emptying `started` and `ended` keeps the
    // previous run's steps out of what copy_step_records reads later.
    std::lock_guard lock(shared.progress->mutex);
    shared.progress->test_id = meta.id;
    shared.progress->secrets = secrets;
    shared.progress->viewport = viewport_name;
    shared.progress->lang = lang_code;
    shared.progress->started.clear();
    shared.progress->ended.clear();
  }
  std::vector<std::string> warnings = cli::credential_problems(*shared.project, test);

  co_await shared.host->create_test_context();
  tools::ToolContext context{shared.context->server, 1};
  auto control = savedexec::new_replay_control(savedexec::new_replay_id(), meta.id, 0);

  savedexec::ReplayRequest request;
  request.id = meta.id;
  request.project = shared.project->root;
  request.env = planned.test->env_name;
  if (shared.args->record)
    request.record = std::string(model::record_mode_name(*shared.args->record));
  request.viewport = planned.viewport;
  request.layout_check = planned.layout_check;
  request.lang = lang;
  Outcome outcome;
  std::optional<std::string> tab;
  auto prepared = co_await savedexec::prepare_saved_test_run(
      std::chrono::milliseconds(shared.args->timeout_ms), context, std::move(request), control);
  if (!prepared) {
    outcome.kind = Outcome::Kind::prepare_error;
    outcome.error = prepared.error();
  } else {
    tab = prepared->tab_id;
    {
      // The control is published just while the script runs. Each lock has its own block so that
      // it is released before the next co_await: a coroutine may resume on another thread, and a
      // mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(shared.context->mutex);
      shared.context->current = control;
    }
    auto ran = co_await savedexec::run_prepared_test(std::move(*prepared), context, nullptr);
    {
      std::lock_guard lock(shared.context->mutex);
      shared.context->current.reset();
    }
    if (!ran) {
      outcome.kind = Outcome::Kind::run_error;
      outcome.error = ran.error();
    } else {
      outcome.result = std::move(ran->result);
    }
  }

  // Values the test typed are known only now. They must join the list before the redaction below,
  // or they would appear in the page snapshot, step errors and failure texts.
  add_run_secrets(secrets, control->secrets->values());
  {
    std::lock_guard lock(shared.progress->mutex);
    add_run_secrets(secrets, shared.progress->secrets);
  }

  // The run the executor recorded, read back from its folder.
  std::optional<std::string> run_id;
  std::optional<model::Report> report;
  fs::path run_folder;
  if (outcome.kind == Outcome::Kind::result) run_id = run_id_of(outcome.result);
  if (run_id) {
    // A report that cannot be loaded leaves `report` empty, and the run is then handled like one
    // that recorded nothing.
    if (auto loaded = runs::load_run_report(shared.out, *run_id)) {
      report = std::move(loaded->report);
      run_folder = loaded->folder;
    }
  }
  const bool result_not_ok = outcome.kind == Outcome::Kind::result && outcome.result.is_object() &&
                             outcome.result.contains("ok") && outcome.result["ok"] == false;
  // Deliberately wider than a failed report: a script can also report ok as false after its test
  // ended, and the page is worth capturing then too.
  const bool did_not_pass = !run_id || !report || report->status != model::RunStatus::passed ||
                            report->stopped || result_not_ok;

  // Asked anew at each use, since the browser can go away between the steps below.
  const auto closed = [&shared] {
    return engine::connection_closed_reason(*shared.host->connection());
  };
  std::optional<std::string> final_dom;
  // `tab` is set only after a successful preparation. The snapshot is an extra: no answer or an
  // unexpected shape just leaves final_dom empty.
  if (tab && did_not_pass && !closed()) {
    auto answer = co_await shared.host->call_page_library(
        *tab, "snapshot", R"({"compact":true,"interactive":false,"maxChars":60000})",
        std::chrono::seconds(10));
    if (answer && !answer->empty()) {
      auto parsed = util::parse_page_call_result(*answer);
      if (parsed && parsed->is_object() && parsed->contains("tree") &&
          (*parsed)["tree"].is_string())
        final_dom = redact_printed((*parsed)["tree"].get<std::string>(), secrets);
    }
  }
  // Reached after a failed preparation too, because the context was created before it.
  co_await shared.host->dispose_test_context();
  for (auto& note : shared.host->take_engine_limitations()) warnings.push_back(std::move(note));

  if (report) {
    std::vector<StepEnd> missed;
    {
      std::lock_guard lock(shared.progress->mutex);
      // Copied under the lock, dispatched after it, so that reporters do not run while the
      // progress is locked.
      missed =
          copy_step_records(report->steps, *shared.progress, meta.id, viewport_name, lang_code);
    }
    for (auto& end : missed) {
      end.name = mask_step_name(end.name, secrets);
      if (end.error) end.error = redact_printed(*end.error, secrets);
      dispatch_event(*shared.reporters, end);
    }
  }

  TestEnd event;
  event.test_id = meta.id;
  event.name = meta.name;
  event.duration_ms = elapsed_since(started);
  event.lang = lang_code;
  std::optional<fs::path> artefacts;
  // `report` is loaded only when there is a run id, so artefacts is set whenever report is. The
  // unchecked `*artefacts` below rely on this.
  if (run_id && report) {
    std::string folder_name = meta.id;
    if (viewport_name) folder_name = fmt::format("{}@{}", meta.id, *viewport_name);
    artefacts = move_run_folder(shared.out, run_folder, folder_name,
                                several_langs ? lang_code : std::nullopt);
  }
  if (report) {
    event.steps = cli::step_outcomes(*report);
    for (auto& step : event.steps)
      if (step.error) step.error = redact_printed(*step.error, secrets);
    for (const auto& note : report->notes)
      if (std::find(warnings.begin(), warnings.end(), note) == warnings.end())
        warnings.push_back(note);
    for (const auto& check : report->layout) {
      if (check.status == model::LayoutStatus::skipped)
        warnings.push_back(skipped_layout_text(check));
      model::LayoutCheck copy = check;
      // The path is joined to the moved folder, so the move has to come first.
      if (copy.screenshot) copy.screenshot = (*artefacts / *copy.screenshot).string();
      event.layout.push_back(std::move(copy));
    }
  }
  event.warnings = std::move(warnings);
  if (artefacts) {
    event.report_dir = artefacts->string();
    event.report_json = (*artefacts / "report.json").string();
    event.report_html = (*artefacts / "report.html").string();
  }

  std::optional<FailureDetails> failure;
  const bool browser_gone = closed().has_value();
  if (report) {
    failure = cli::describe_failure(*report, *artefacts);
    // The report shows no failure, yet the script's result is not ok. Indexing a missing "error"
    // adds a null, which is not a string, so the fixed text is used.
    if (!failure && result_not_ok) {
      const auto& error = outcome.result["error"];
      failure = failure_from_message(
          FailureKind::script,
          redact_printed(error.is_string() ? error.get<std::string>()
                                           : "the script failed after its test ended",
                         secrets));
    }
  } else if (outcome.kind == Outcome::Kind::prepare_error) {
    failure = failure_from_message(browser_gone ? FailureKind::engine : FailureKind::config,
                                   redact_printed(outcome.error, secrets));
  } else if (outcome.kind == Outcome::Kind::run_error) {
    const auto kind =
        browser_gone ? FailureKind::engine : cli::classify_failure(outcome.error, false, false);
    failure = failure_from_message(kind, redact_printed(outcome.error, secrets));
  } else {
    // Reached when the result names no run or its report did not load; an error string in the
    // result is preferred to this text.
    std::string message = "the test recorded no run";
    if (outcome.result.is_object() && outcome.result.contains("error") &&
        outcome.result["error"].is_string())
      message = outcome.result["error"].get<std::string>();
    failure = failure_from_message(cli::classify_failure(message, false, false),
                                   redact_printed(message, secrets));
  }
  if (failure) {
    redact_failure(*failure, secrets);
    // A closed connection overrides the kind found so far, since a lost browser can look like a
    // failed step. The message is kept; kind and hint change.
    if (closed() && failure->kind != FailureKind::engine) {
      failure->kind = FailureKind::engine;
      failure->hint = kEngineHint;
    }
    if (final_dom) {
      // The excerpt is sought around the target, or around what the page showed when there is no
      // target.
      const auto search = failure->target ? failure->target : failure->actual;
      failure->dom_excerpt = cli::dom_excerpt(*final_dom, search);
      if (artefacts && !failure->dom_snapshot) {
        const fs::path file = *artefacts / "final.dom.txt";
        if (!util::write_file_atomic(file, *final_dom)) failure->dom_snapshot = file.string();
      }
    }
  }

  if (failure) {
    // Error means the test could not be judged; every other kind counts as the test failing.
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
    // Without a failure, the first skipped layout check makes the whole test skipped and gives the
    // reason; later ones appear just as warnings.
    for (const auto& check : event.layout) {
      if (check.status != model::LayoutStatus::skipped) continue;
      event.status = TestStatus::skipped;
      event.skip_reason = skipped_layout_text(check);
      break;
    }
  }
  event.failure = std::move(failure);
  if (planned.viewport) {
    EventViewport v{*planned.viewport, std::nullopt};
    if (report && report->viewport) v.emulation = report->viewport->emulation;
    event.viewport = std::move(v);
  }
  co_return event;
}

}  // namespace velkor::run
