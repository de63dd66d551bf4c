/*
 * Checks the layout of the page under test and turns the outcome into an expectation of the script
 * run. An assertion resolves the tab, parses the options, runs the check in the page, files it in
 * the open test run if there is one, and then records the expectation. The automatic step wraps
 * that same assertion between a step start and a step end, so both ways share one path. The shared
 * script run state supplies the replay's viewport, the project's layout settings and the report
 * that receives the check.
 */
#include "testexec/layout_assert.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "layout/check.hpp"
#include "layout/findings.hpp"
#include "testexec/expect.hpp"
#include "testexec/lifecycle.hpp"
#include "testexec/step_shots.hpp"
#include "testexec/tabs.hpp"
#include "tools/page_compare.hpp"
#include "tools/records.hpp"
#include "util/diagnostic.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::testexec {
namespace {

constexpr std::size_t kTextFindingLines = 10;
constexpr std::size_t kActualChars = 600;
// Applies to each page call separately, so setting the outlines and clearing them can each take up
// to 30 seconds.
constexpr std::chrono::milliseconds kOutlineCallLimit{30000};

// Zero takes the plural too: 0 gives "0 errors", 1 gives "1 error".
const char* plural(std::uint64_t n) {
  return n == 1 ? "" : "s";
}

std::optional<model::ViewportSpec> replay_viewport(const ScriptRunState& state) {
  if (state.replay && state.replay->viewport) return state.replay->viewport->spec;
  return std::nullopt;
}

/// What the assertion reports as found: each error's rule and selector, or the warnings' count.
std::optional<std::string> findings_summary(const model::LayoutCheck& check) {
  if (check.findings.empty()) return std::nullopt;
  std::string errors;
  for (const model::Finding& f : check.findings) {
    // Warnings are left out of the list; with two errors and three warnings the text names just
    // the two errors, joined by "; ".
    if (f.severity != model::FindingSeverity::error) continue;
    if (!errors.empty()) errors += "; ";
    errors += f.rule + " " + f.selector;
  }
  const std::string summary =
      errors.empty() ? fmt::format("{} warnings", check.warnings) : std::move(errors);
  return util::clip_text(summary, kActualChars, false);
}

/// Outlines the findings, saves the full-page picture in the run and files its Shot beside the
/// check. Any failure leaves the check without a picture.
Async<void> outline_in_run(tools::ToolContext session, ScriptRunState& state, std::string tab,
                           model::LayoutCheck& check) {
  TestRun& run = *state.test_run;
  auto marked = co_await tools::run_page_op(session, tab, "layoutMarks",
                                            layout::layout_marks_args(check), kOutlineCallLimit);
  if (!marked) co_return;
  shots::ScreenshotOptions options;
  options.full_page = true;
  // The picture has to be taken between the two page calls: after the marks are drawn and before
  // they are cleared.
  auto shot = co_await save_step_screenshot(session, run, "layout " + check.viewport,
                                            state.script_run_id, check.step, options, false);
  (void)co_await tools::run_page_op(session, tab, "layoutClear", json::Value::object(),
                                    kOutlineCallLimit);
  // Looked at only after the clearing call, so a failed screenshot does not skip the removal of
  // the outlines.
  if (!shot) {
    util::emit_diagnostic(util::DiagnosticLevel::debug, "vadidu: no outlined layout screenshot",
                          {{"error", shot.error().text()}});
    co_return;
  }
  // The file name is read before the shot is moved into the run.
  check.screenshot = shot->shot.file;
  file_shot_in_run(run, std::move(*shot));
}

}  // namespace

Async<Result<json::Value>> assert_layout_in_test(tools::ToolContext session, ScriptRunState& state,
                                                 json::Value args) {
  auto tab = operation_tab(state);
  if (!tab) co_return fail(tab.error());
  if (auto found = co_await find_tab_info(session, "layout_check", *tab); !found)
    co_return fail(found.error());
  auto options = project::parse_layout_options(args);
  if (!options) co_return fail(options.error());
  // Stays at its defaults when the project has no configuration.
  project::LayoutConfig config;
  if (state.project.config) config = state.project.config->layout;

  auto checked = co_await layout::run_layout_check_in_page(
      session, *tab,
      layout::LayoutRun(std::move(*options), std::move(config), replay_viewport(state), false));
  if (!checked) co_return fail(checked.error());
  model::LayoutCheck check = std::move(checked->check);

  if (state.test_run) {
    TestRun& run = *state.test_run;
    // Step 0 stands for a check made while no step is open.
    check.step = run.open_step ? run.open_step->step.index : 0;
    // Must come before the check is added to the report: the report gets a copy, which would
    // otherwise lack the screenshot's file name.
    if (!check.findings.empty()) co_await outline_in_run(session, state, *tab, check);
    state.test_run->report.layout.push_back(check);
  }

  const std::string text = model::layout_check_text(check, kTextFindingLines);
  // A skipped check returns before any expectation is recorded, yet it is already in the report
  // when a test run is open.
  if (check.status == model::LayoutStatus::skipped) {
    co_return json::Value{{"check", tools::value_of_layout_check(check)},
                          {"pass", false},
                          {"skipped", true},
                          {"text", text}};
  }
  model::Assertion assertion;
  assertion.kind = "layout";
  assertion.description =
      fmt::format("layout at {} has no errors ({} error{}, {} warning{})", check.viewport,
                  check.errors, plural(check.errors), check.warnings, plural(check.warnings));
  // The status decides, not the counts in the description.
  assertion.pass = check.status == model::LayoutStatus::passed;
  assertion.actual = findings_summary(check);
  assertion.ts = util::now_unix_ms();
  json::Value answer = record_expectation(state, std::move(assertion));
  answer["check"] = tools::value_of_layout_check(check);
  co_return answer;
}

std::string layout_step_name(const ScriptRunState& state) {
  const auto viewport = replay_viewport(state);
  return fmt::format("Layout check [{}]", viewport ? viewport->name : std::string("page"));
}

Async<void> run_automatic_layout_step(tools::ToolContext session, ScriptRunState& state,
                                      const json::Value& end_args) {
  if (!state.replay || !state.replay->layout_check_at_end || !state.test_run) co_return;
  if (const server::ReplayFlags* flags = state.replay->flags(); flags && flags->stop.load())
    co_return;
  const auto given = [&](const char* key) {
    const auto it = end_args.find(key);
    return it != end_args.end() && !it->is_null();
  };
  // A key that is present but null counts as not given, so {"error": null} still lets the step
  // run.
  if (given("error") || given("assertion")) co_return;
  const TestRun& run = *state.test_run;
  // Starting a step of its own requires that the script has left none open.
  if (run.open_step) co_return;
  for (const model::Step& step : run.report.steps)
    if (step.status == model::RunStatus::failed) co_return;

  json::Value step_args = json::Value::object();
  step_args["name"] = layout_step_name(state);
  auto started = co_await start_test_step(session, state, std::move(step_args));
  if (!started) co_return;
  auto asserted = co_await assert_layout_in_test(session, state, json::Value::object());
  json::Value ending = json::Value::object();
  // Only a refused check fills in the error; an assertion that did not pass comes back as a value
  // and leaves the ending empty.
  if (!asserted) ending["error"] = asserted.error().text();
  (void)co_await end_test_step(session, state, std::move(ending));
}

}  // namespace velkor::testexec
