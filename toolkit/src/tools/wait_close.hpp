#pragma once
// wait_for, for what a page does after an action (a text or element appearing or going, the
// network going idle, a later navigation), and close_tab, which refuses every close that would
// surprise a person before asking the page host.
#include "tools/dispatch.hpp"

namespace velkor::tools {

void register_wait_and_close_tools(ToolRegistry& registry);

}  // namespace velkor::tools
