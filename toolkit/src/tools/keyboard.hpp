#pragma once
// press_key: one key chord as trusted key events, confirmed by the page or followed by a
// synthetic key, with Cmd chords and the keys that would take a tab back in its history kept
// away from the browser's own handling, and the navigation the key caused.
#include "tools/dispatch.hpp"

namespace velkor::tools {

void register_keyboard_tool(ToolRegistry& registry);

}  // namespace velkor::tools
