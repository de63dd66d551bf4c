#pragma once
// The velkor_project_info tool: the .velkor configuration of the project a call names (or the
// session's), its credentials by name, and the other projects this session knows.
#include "tools/dispatch.hpp"

namespace velkor::savedexec {

/// Binds velkor_project_info to its row.
void register_project_info_tool(tools::ToolRegistry& registry);

}  // namespace velkor::savedexec
