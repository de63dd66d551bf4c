#pragma once
// The test_run tool: a saved test replayed in the sandbox, once, or once for each guide language
// it names.
#include "tools/dispatch.hpp"

namespace velkor::savedexec {

/// Binds test_run to its row.
void register_replay_tool(tools::ToolRegistry& registry);

}  // namespace velkor::savedexec
