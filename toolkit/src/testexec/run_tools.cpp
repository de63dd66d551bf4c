/*
 * Answers three tool calls about stored test runs: listing them, showing one and exporting one.
 * Each handler checks its arguments, does its file work on the blocking pool and turns the loaded
 * report into JSON, with failures returned as tool results. The pool work fills locals of the
 * suspended coroutine by reference, so each result is looked at only after the await, first for an
 * error of the pool task and then for one of the work itself. The helpers above the handlers
 * choose how much of a step is shown and which picture goes with a run.
 */
#include "testexec/run_tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "runs/report_files.hpp"
#include "runs/run_export.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "tools/records.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::testexec {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultListed = 20;
constexpr std::uint64_t kMaxListed = 100;
// 64 << 20 is 67,108,864 bytes, the limit passed to the read of an attached picture.
constexpr std::uint64_t kMaxScreenshotBytes = 64ull << 20;

// Paths may hold bytes that are not UTF-8, which a JSON string cannot carry, hence the lossy
// conversion.
std::string shown(const fs::path& path) {
  return util::utf8_lossy(path.native());
}

// The short form of a step. It has the same keys for every step, with null where the URL or the
// network record is absent, and gives the number of actions instead of the actions.
json::Value compact_step(const model::Step& step) {
  json::Value screenshots = json::Value::array();
  for (const model::Shot& shot : step.evidence.screenshots) screenshots.push_back(shot.file);
  // Action shots come after the evidence shots, so the list is grouped by source and need not be
  // in order of time.
  for (const model::Action& action : step.actions) {
    if (action.shot) screenshots.push_back(*action.shot);
  }
  json::Value out = json::Value::object();
  out["index"] = step.index;
  out["name"] = step.name;
  out["status"] = tools::value_of_run_status(step.status);
  out["durationMs"] = step.durationMs;
  out["url"] = step.evidence.url ? json::Value(*step.evidence.url) : json::Value(nullptr);
  out["actions"] = step.actions.size();
  out["screenshots"] = std::move(screenshots);
  out["requests"] = step.evidence.network ? json::Value{{"failed", step.evidence.network->failed},
                                                        {"total", step.evidence.network->total}}
                                          : json::Value(nullptr);
  return out;
}

// The long form of a step. Unlike the short one, it leaves out error and failedAssertion when the
// step has none, so a reader has to test for the keys.
json::Value full_step(const model::Step& step, bool verbose) {
  json::Value out = json::Value::object();
  out["index"] = step.index;
  out["name"] = step.name;
  out["status"] = tools::value_of_run_status(step.status);
  out["startedAt"] = step.startedAt;
  out["endedAt"] = step.endedAt;
  out["durationMs"] = step.durationMs;
  if (step.error) out["error"] = *step.error;
  if (step.failedAssertion)
    out["failedAssertion"] = tools::value_of_assertion(*step.failedAssertion);
  json::Value assertions = json::Value::array();
  for (const model::Assertion& a : step.assertions)
    assertions.push_back(tools::value_of_assertion(a));
  out["assertions"] = std::move(assertions);
  tools::put_actions_field(out, step.actions);
  json::Value evidence = tools::value_of_evidence(step.evidence);
  // Without verbose the single request lines are removed and the rest of the network record stays.
  // The type check matters because erasing by key throws on a JSON value that is not an object.
  if (!verbose && evidence.contains("network") && evidence["network"].is_object()) {
    evidence["network"].erase("lines");
  }
  out["evidence"] = std::move(evidence);
  return out;
}

// The newest screenshot of a step: the last of its evidence, else the last action shot.
std::optional<std::string> newest_step_shot(const model::Step& step) {
  if (!step.evidence.screenshots.empty()) return step.evidence.screenshots.back().file;
  for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) {
    if (it->shot) return *it->shot;
  }
  return std::nullopt;
}

// Chooses the one picture to send with a run. Without a step number it tries the first failed
// step, then the run's own evidence, then the steps from last to first. If step 1 passed with
// a.png, step 2 failed with no shot and step 3 passed with c.png, and the run has no evidence
// shots, the answer is c.png.
std::optional<std::string> chosen_screenshot(const model::Report& report,
                                             std::optional<std::uint64_t> step) {
  if (step) {
    for (const model::Step& s : report.steps) {
      // A step asked for by number has no fallback: if it has no shot, the caller gets none rather
      // than a picture of another step. The number is compared with the step's recorded index, not
      // its position in the list.
      if (s.index == *step) return newest_step_shot(s);
    }
    return std::nullopt;
  }
  for (const model::Step& s : report.steps) {
    if (s.status == model::RunStatus::failed) {
      if (auto shot = newest_step_shot(s)) return shot;
      // Only the first failed step is tried here; a later failed one can still be reached by the
      // backward search below.
      break;
    }
  }
  if (report.evidence && !report.evidence->screenshots.empty()) {
    return report.evidence->screenshots.back().file;
  }
  for (auto it = report.steps.rbegin(); it != report.steps.rend(); ++it) {
    if (auto shot = newest_step_shot(*it)) return shot;
  }
  return std::nullopt;
}

// The name comes from the stored report and is joined to the run's folder, so it has to be a plain
// file name. Any slash or ".." refuses it, even a harmless "a..b.png", and the extension is
// compared by case, so "shot.PNG" is refused as well.
bool attachable(const std::string& name) {
  return name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         fs::path(name).extension() == ".png";
}

Async<tools::ToolResult> test_runs_list_tool(const tools::ToolCall& call) {
  const fs::path root = call.state().host_session().test_runs_dir();
  std::uint64_t limit = kDefaultListed;
  // A limit of 0 becomes 1 and 500 becomes 100; without one, 20 runs are listed.
  if (auto given = tools::arg_u64(call.args, "limit"))
    limit = std::clamp<std::uint64_t>(*given, 1, kMaxListed);
  std::vector<runs::RunBrief> briefs;
  auto task = co_await call.state().run_blocking(
      [&briefs, &root, limit] { briefs = runs::list_run_briefs(root, limit); });
  if (!task) co_return fail(task.error());
  std::vector<std::string> lines;
  json::Value listed = json::Value::array();
  // Both forms are built in one pass, so the text lines and the JSON entries keep the same order.
  for (const runs::RunBrief& brief : briefs) {
    lines.push_back(tools::format_test_run_line(brief));
    listed.push_back(tools::value_of_run_brief(brief));
  }
  std::string text = lines.empty()
                         ? "(no test runs yet: run_script with velkor.test(...) or test: {name})"
                         : fmt::format("{}", fmt::join(lines, "\n"));
  co_return tools::LabelledTextValue{
      "the recorded test runs (names and errors come from scripts and pages)", std::move(text),
      fmt::format("{} shown · folder {} · test_run_get(id) for steps and evidence; report.html in "
                  "each run folder is the report for the user.",
                  briefs.size(), shown(root)),
      json::Value{{"dir", shown(root)}, {"runs", std::move(listed)}}};
}

Async<tools::ToolResult> test_run_get_tool(const tools::ToolCall& call) {
  const fs::path root = call.state().host_session().test_runs_dir();
  auto id = tools::required_str_arg(call.args, "id");
  if (!id) co_return fail(id.error());
  const bool verbose = tools::arg_bool(call.args, "verbose");
  const bool include_screenshot = tools::arg_bool(call.args, "includeScreenshot");
  // The switch is checked before any file is read, so a refused call does not load the report.
  if (include_screenshot && !call.switches.on(catalog::Switch::screenshot)) {
    co_return fail("includeScreenshot needs the screenshot group, which the user turned off");
  }
  // The step number only steers the choice of picture; the answer lists all steps whatever it is.
  const std::optional<std::uint64_t> step = tools::arg_u64(call.args, "step");
  // Starts as a failure, so that a load which never assigned it could not pass for a report.
  Result<runs::LoadedRun> loaded = fail("the report was not read");
  auto task = co_await call.state().run_blocking(
      [&loaded, &root, &id] { loaded = runs::load_run_report(root, *id); });
  if (!task) co_return fail(task.error());
  if (!loaded) co_return fail(loaded.error());
  const model::Report& report = loaded->report;
  json::Value value =
      tools::value_of_run_brief(runs::run_brief_from_report(report, loaded->folder));
  value["record"] = tools::value_of_record_mode(report.record);
  json::Value steps = json::Value::array();
  for (const model::Step& s : report.steps) {
    // Failed steps are given in full even in a short answer, but verbose is passed on unchanged,
    // so their request lines are still left out.
    const bool full = verbose || s.status == model::RunStatus::failed;
    steps.push_back(full ? full_step(s, verbose) : compact_step(s));
  }
  value["steps"] = std::move(steps);
  if (report.failedAssertion)
    value["failedAssertion"] = tools::value_of_assertion(*report.failedAssertion);
  if (report.evidence) value["evidence"] = tools::value_of_evidence(*report.evidence);
  if (report.video) {
    const model::Video& video = *report.video;
    // File names in the report are relative to the run's folder. They are answered as paths under
    // it, or as null when that form of the video was not recorded.
    auto in_folder = [&](const std::optional<std::string>& file) {
      return file ? json::Value(shown(loaded->folder / *file)) : json::Value(nullptr);
    };
    value["video"] = {{"durationMs", video.durationMs}, {"file", in_folder(video.file)},
                      {"frames", video.frames.size()},  {"mp4", in_folder(video.mp4)},
                      {"notes", video.notes},           {"truncated", video.truncated}};
  }
  const std::string label = fmt::format(
      "test run {} (step names, errors and evidence come from scripts and pages)", report.id);
  if (!include_screenshot) co_return tools::LabelledValue{label, std::move(value)};
  const auto chosen = chosen_screenshot(report, step);
  // Having no picture that fits is not an error: the run is answered without one and without a
  // screenshot key. A picture that was chosen but cannot be read fails the whole call, further
  // down.
  if (!chosen || !attachable(*chosen)) co_return tools::LabelledValue{label, std::move(value)};
  std::expected<std::string, util::FileReadError> png;
  const fs::path file = loaded->folder / *chosen;
  auto read = co_await call.state().run_blocking(
      [&png, &file] { png = util::read_regular_file(file, kMaxScreenshotBytes); });
  if (!read) co_return fail(read.error());
  if (!png) {
    co_return fail(fmt::format("could not read {}: {}", *chosen, png.error().error.message()));
  }
  // Set only after the read succeeded, so the key is present exactly when an image goes with the
  // answer.
  value["screenshot"] = *chosen;
  co_return tools::LabelledValueImage{label, std::move(*png), std::move(value)};
}

Async<tools::ToolResult> test_run_export_tool(const tools::ToolCall& call) {
  auto id = tools::required_str_arg(call.args, "id");
  if (!id) co_return fail(id.error());
  const fs::path root = call.state().host_session().test_runs_dir();
  // Without a project the exports go beside the runs folder: runs in data/test-runs are exported
  // to data/exports. A root with no parent, or one ending in a slash and so with an empty file
  // name, is used itself.
  const fs::path fallback =
      root.has_parent_path() && !root.filename().empty() ? root.parent_path() : root;
  // The same known projects as every other tool: the host's own project (the command line's)
  // among them.
  auto project = co_await tools::resolve_project(call.context, tools::project_arg(call.args));
  if (!project) co_return fail(project.error());
  const fs::path exports =
      *project ? (*project)->path / ".velkor" / "exports" : fallback / "exports";
  // Goes with the choice of exports above: the two must come from the same base, since the exports
  // folder has to lie under the boundary.
  const fs::path boundary = *project ? (*project)->path : fallback;
  Result<runs::LoadedRun> loaded = fail("the report was not read");
  auto read = co_await call.state().run_blocking(
      [&loaded, &root, &id] { loaded = runs::load_run_report(root, *id); });
  if (!read) co_return fail(read.error());
  if (!loaded) co_return fail(loaded.error());
  const model::Report& report = loaded->report;
  // The report's own flag is enough; otherwise one action whose detail is exactly the mask sets
  // it. A mask inside a longer text does not count.
  bool masked_typed = report.secretTyped;
  for (const model::Step& step : report.steps) {
    for (const model::Action& action : step.actions) {
      if (action.detail && *action.detail == project::secret_mask) masked_typed = true;
    }
  }
  Result<runs::RunExport> exported = fail("nothing was exported");
  auto copy = co_await call.state().run_blocking(
      [&] { exported = runs::export_test_run(*id, loaded->folder, exports, boundary); });
  if (!copy) co_return fail(copy.error());
  if (!exported) co_return fail(exported.error());
  // Warnings go along with a finished export and do not stop it; the array is empty when there is
  // nothing to warn of.
  json::Value warnings = json::Value::array();
  if (report.status == model::RunStatus::failed) {
    warnings.push_back("the run failed: the evidence shows a failure, not a passing flow");
  }
  if (masked_typed) {
    warnings.push_back(
        "a masked value (a password, a code) was typed during this run: the report hides it, but "
        "screenshots show the page as it looked; look at them before sharing");
  }
  json::Value answer = {
      {"bytes", exported->bytes},
      {"dir", exported->dir},
      {"files", exported->files},
      {"next",
       "Velkor uploads nothing. Attach the files in dir to the ticket with your own "
       "connector (Asana, Jira, GitHub)."},
      {"reportHtml", exported->reportHtml},
      {"warnings", std::move(warnings)}};
  co_return tools::Plain{std::move(answer)};
}

}  // namespace

void register_test_run_tools(tools::ToolRegistry& registry) {
  registry.add("test_runs_list", test_runs_list_tool);
  registry.add("test_run_get", test_run_get_tool);
  registry.add("test_run_export", test_run_export_tool);
}

}  // namespace velkor::testexec
