#pragma once
// The tools that are one operation of the page library each: find, scroll, select, the three
// page checks (text, element, value) and evaluate. Each reads its arguments into the op's
// argument object, runs the op with its time limit and hands the answer back as page data.
#include "tools/dispatch.hpp"

namespace velkor::tools {

void register_page_op_tools(ToolRegistry& registry);

}  // namespace velkor::tools
