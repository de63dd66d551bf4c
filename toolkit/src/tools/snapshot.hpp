#pragma once
// The snapshot tools: an accessibility-style tree of a tab's page with a ref on every element a
// later action can name, and the changes since the calling session's last snapshot of the tab.
// Each session keeps its last whole-page snapshot per tab in the server state.
#include <string>

#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"

namespace velkor::tools {

/// The snapshot tool's body: the tree under "an accessibility snapshot of tab {tabId}", with its
/// head line as the note; a whole-page snapshot is kept for the session's next snapshot_diff.
Async<ToolResult> snapshot_tool(const ToolContext& context, std::string tab_id, json::Value args);

void register_snapshot_tools(ToolRegistry& registry);

}  // namespace velkor::tools
