#pragma once
// The tool of the DevTools drawer: devtools_show shows the person a view of a tab's drawer, or
// one request of its network log there. Only a host with a drawer (ui::DrawerHost) shows one;
// the command line's refuses every call.
namespace velkor::tools {
class ToolRegistry;
}

namespace velkor::ui {

/// Binds devtools_show to its row.
void register_drawer_tool(tools::ToolRegistry& registry);

}  // namespace velkor::ui
