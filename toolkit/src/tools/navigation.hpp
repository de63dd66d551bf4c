#pragma once
// The navigation tools: navigate, back, forward, reload and hard_reload move a tab to another
// document through the page host and wait until it has loaded and gone quiet.
#include "tools/dispatch.hpp"

namespace velkor::tools {

void register_navigation_tools(ToolRegistry& registry);

}  // namespace velkor::tools
