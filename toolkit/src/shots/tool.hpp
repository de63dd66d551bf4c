#pragma once
// The screenshot tool: a PNG of a tab as `take_screenshot` takes it, or, with `devtools`, the
// checks that the user's own DevTools drawer may be shown to an agent.
#include "tools/dispatch.hpp"

namespace velkor::shots {

/// Nothing when the tab's DevTools history may be shown: the read, network and console groups
/// are on and every feed entry was recorded after the tab was shared with agents; otherwise
/// the refusal.
Async<Result<void>> check_devtools_history(server::ServerState& state, std::string tab_id,
                                           catalog::ToolSwitches switches);

void register_screenshot_tool(tools::ToolRegistry& registry);

}  // namespace velkor::shots
