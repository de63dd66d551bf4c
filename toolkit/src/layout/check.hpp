#pragma once
// A layout check of a live tab: the probe run once at the tab's present viewport, its answer
// made into a check and, when asked, the findings outlined on a full-page picture; and the
// `layout_check` tool, which may size the tab to a viewport for the check and then puts back the
// viewport that was in force before.
#include <optional>
#include <string>

#include "model/layout_check.hpp"
#include "project/layout_config.hpp"
#include "tools/dispatch.hpp"

namespace velkor::layout {

/// What one check in a tab is asked for.
struct LayoutRun {
  // Declared, so that the record may be passed by value into a coroutine (see page_host.hpp).
  LayoutRun() = default;
  LayoutRun(project::LayoutOptions options, project::LayoutConfig config,
            std::optional<model::ViewportSpec> viewport, bool outline)
      : options(std::move(options)),
        config(std::move(config)),
        viewport(std::move(viewport)),
        outline(outline) {}

  project::LayoutOptions options;
  project::LayoutConfig config;                 ///< the project's ignore list and thresholds
  std::optional<model::ViewportSpec> viewport;  ///< the one the tab was set to, if any
  bool outline = false;                         ///< also a full-page picture with the outlines
};

/// A check, and the outlined picture when one was asked for and taken.
struct PageLayoutCheck {
  model::LayoutCheck check;
  std::optional<std::string> png;
  /// What the picture leaves out of a page taller than the engine takes (`shots::Screenshot`).
  std::optional<std::string> cut;
};

/// The check of the tab as it is laid out now. An engine that does not render gives the
/// skipped check (no page op runs). The probe's failure, or its unusable answer, is the error.
/// Outlining and the picture never fail the check: without them there is no picture.
Async<Result<PageLayoutCheck>> run_layout_check_in_page(tools::ToolContext context,
                                                        std::string tab_id, LayoutRun run);

void register_layout_tool(tools::ToolRegistry& registry);

}  // namespace velkor::layout
