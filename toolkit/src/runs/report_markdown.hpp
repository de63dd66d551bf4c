#pragma once
// The short Markdown summary of a run, to paste into an issue or a ticket.
#include <string>
#include <string_view>
#include <vector>

#include "model/report.hpp"

namespace velkor::runs {

/// Title, steps table, first failure, performance, viewport, layout, files and ids.
std::string render_markdown_summary(const model::Report& report);

/// "|" becomes "\|", CR and LF each a space, then at most 160 characters are kept.
std::string escape_table_cell(std::string_view text);

/// The step's evidence shots, then per action its guideShot and shot; empty names kept.
std::vector<std::string> collect_step_screenshots(const model::Step& step);

}  // namespace velkor::runs
