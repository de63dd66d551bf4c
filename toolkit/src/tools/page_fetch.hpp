#pragma once
// page_fetch (velkor.fetch in a script): one HTTP request from inside a tab with the page's own
// session, to the tab's own origin only, never with a credential the caller chose; anything but
// a plain read is refused on a protected env.
#include "tools/dispatch.hpp"

namespace velkor::tools {

void register_page_fetch_tool(ToolRegistry& registry);

}  // namespace velkor::tools
