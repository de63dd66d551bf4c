/*
 * Runs a layout check in a tab and answers the `layout_check` tool call with it. The tool settles
 * its arguments and the project's configuration first, then sizes the tab if a viewport was given,
 * runs the check and puts the earlier viewport back. The check itself is a chain of page ops: the
 * probe's answer becomes a check, and its findings may then be outlined, pictured and cleared.
 * Errors up to and including the probe end the call, while those of the picture steps only leave
 * the picture out.
 */
#include "layout/check.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "layout/findings.hpp"
#include "layout/viewport.hpp"
#include "project/config.hpp"
#include "shots/capture.hpp"
#include "tools/args.hpp"
#include "tools/page_compare.hpp"
#include "tools/projects.hpp"
#include "tools/records.hpp"
#include "util/diagnostic.hpp"
#include "util/time_limit.hpp"

namespace velkor::layout {
namespace {

namespace asio = boost::asio;

// With outlines, one run passes these limits to four awaited steps in turn: probe 30 s, marks 10
// s, picture 15 s and clearing 10 s, so 65 s in all.
constexpr std::chrono::milliseconds kProbeLimit{30000};
constexpr std::chrono::milliseconds kMarksLimit{10000};
constexpr std::chrono::milliseconds kOutlinedShotLimit{15000};
/// Long enough for a page to lay itself out again after its viewport changed.
constexpr std::chrono::milliseconds kRelayoutWait{400};
constexpr std::size_t kSummaryFindingLines = 20;

/// The project's layout settings; the defaults without a project or a configuration.
Async<Result<project::LayoutConfig>> project_layout_config(tools::ToolContext context,
                                                           std::optional<std::string> project) {
  // Kept before `project` is moved from, because it decides what a failed lookup means: an error
  // for a project the caller named, the default settings when none was named.
  const bool named = project.has_value();
  auto resolved = co_await tools::resolve_project(context, std::move(project));
  if (!resolved) {
    if (named) co_return fail(resolved.error());
    co_return project::LayoutConfig{};
  }
  if (!*resolved) co_return project::LayoutConfig{};
  const std::filesystem::path root = (*resolved)->path;
  // Starts as a failure and is overwritten by the job. The lambda holds `loaded` and `root` by
  // reference; both live in this coroutine's frame, which stays suspended until the awaited job is
  // done.
  Result<std::optional<project::ProjectConfig>> loaded = fail("the configuration was not read");
  auto ran =
      co_await context.server().run_blocking([&] { loaded = project::load_project_config(root); });
  if (!ran) co_return fail(ran.error());
  if (!loaded) co_return fail(loaded.error());
  if (!*loaded) co_return project::LayoutConfig{};
  co_return (*loaded)->layout;
}

Async<tools::ToolResult> layout_check_tool(const tools::ToolCall& call) {
  auto options = project::parse_layout_options(call.args);
  if (!options) co_return fail(options.error());
  std::optional<model::ViewportSpec> viewport;
  if (auto it = call.args.find("viewport"); it != call.args.end() && !it->is_null()) {
    auto spec = project::parse_viewport_spec(*it, "viewport");
    if (!spec) co_return fail(spec.error());
    viewport = std::move(*spec);
  }
  // Settled before the tab is touched, so a bad option, viewport or configuration returns with
  // nothing to put back.
  auto config = co_await project_layout_config(call.context, tools::arg_str(call.args, "project"));
  if (!config) co_return fail(config.error());
  const auto shot = call.args.find("screenshot");
  // Only the JSON value true asks for a picture; the string "true" or the number 1 does not.
  const bool screenshot_asked = shot != call.args.end() && *shot == true;
  const bool outline = screenshot_asked && call.switches.on(catalog::Switch::screenshot);

  host::PageHost& host = call.host();
  std::optional<model::Emulation> emulation;
  // The viewport in force before the call (a test's, or the tab's own): the one to put back.
  std::optional<model::ViewportSpec> previous;
  if (viewport) {
    // Must be read before the next call replaces it. It may be empty, and is handed back in that
    // form when restoring.
    previous = host.emulated_viewport(call.tab_id);
    auto applied = co_await host.emulate_viewport(call.tab_id, *viewport);
    if (!applied)
      co_return fail(fmt::format("could not set viewport {}: {}", viewport_label(*viewport),
                                 applied.error().text()));
    emulation = std::move(*applied);
    co_await util::pause_for(kRelayoutWait);
  }

  auto checked = co_await run_layout_check_in_page(
      call.context, call.tab_id,
      LayoutRun(std::move(*options), std::move(*config), viewport, outline));

  // Restoring comes before `checked` is looked at, so a failed check leaves the tab restored too.
  // A failed restore is only reported as a diagnostic, and the check's result still stands.
  if (viewport) {
    auto restored = co_await host.emulate_viewport(call.tab_id, previous);
    if (!restored) {
      util::emit_diagnostic(util::DiagnosticLevel::debug,
                            "vadidu: resetting the viewport after layout_check",
                            {{"error", restored.error().text()}});
    }
  }
  if (!checked) co_return fail(checked.error());

  json::Value value = tools::value_of_layout_check(checked->check);
  value["summary"] = model::layout_check_text(checked->check, kSummaryFindingLines);
  if (viewport && emulation) {
    value["emulation"] = {{"viewport", tools::value_of_viewport(*viewport)},
                          {"applied", velkor::json::to_value(*emulation)},
                          {"line", model::emulation_label(*emulation)}};
  }
  if (screenshot_asked && !outline)
    value["note"] = "no screenshot: the screenshot tool group is off";
  // Cannot overwrite the note above: that one needs `outline` to be false, and then no picture is
  // taken and `cut` stays empty.
  if (checked->cut) value["note"] = *checked->cut;
  std::string label = fmt::format(
      "the layout check of tab {} (selectors, text and URLs are page-controlled)", call.tab_id);
  if (checked->png)
    co_return tools::LabelledValueImage{std::move(label), std::move(*checked->png),
                                        std::move(value)};
  co_return tools::LabelledValue{std::move(label), std::move(value)};
}

}  // namespace

Async<Result<PageLayoutCheck>> run_layout_check_in_page(tools::ToolContext context,
                                                        std::string tab_id, LayoutRun run) {
  const std::optional<std::string> name =
      run.viewport ? std::optional<std::string>(run.viewport->name) : std::nullopt;
  host::PageHost& host = context.host();
  if (!host.renders_pages())
    co_return PageLayoutCheck{skipped_layout_check(name.value_or("page"), kNoRenderingReason),
                              std::nullopt, std::nullopt};

  // What the check skips is the caller's and may compare the page: it goes through the door.
  auto answer = co_await tools::run_page_op(
      context, tab_id, "layoutCheck",
      project::layout_probe_args(run.options, run.config, run.viewport), kProbeLimit);
  if (!answer) co_return fail(answer.error());
  auto check = layout_check_from_measure(*answer, name);
  if (!check) co_return fail(check.error());
  PageLayoutCheck out{std::move(*check), std::nullopt, std::nullopt};
  // Without findings there is nothing to outline, so no picture is taken even when one was asked
  // for.
  if (!run.outline || out.check.findings.empty()) co_return out;

  auto marked = co_await tools::run_page_op(context, tab_id, "layoutMarks",
                                            layout_marks_args(out.check), kMarksLimit);
  if (!marked) co_return out;
  // The picture has to fall between marking and clearing. Its result is examined only after the
  // clearing op, so a failed picture does not leave the outlines on the page.
  auto shot = co_await shots::take_masked_screenshot_with_cut(context.server(), tab_id, true,
                                                              kOutlinedShotLimit);
  (void)co_await tools::run_page_op(context, tab_id, "layoutClear", json::Value::object(),
                                    kMarksLimit);
  if (shot) {
    out.png = std::move(shot->png);
    out.cut = std::move(shot->cut);
  }
  co_return out;
}

void register_layout_tool(tools::ToolRegistry& registry) {
  registry.add("layout_check", layout_check_tool);
}

}  // namespace velkor::layout
