#pragma once
// The help a script gets from velkor.help(): the general listing, a few topics, and the help of
// one function built from its tool's row of the tool table.
#include <string>
#include <string_view>

#include "tools/table.hpp"

namespace velkor::script {

/// The help text for `topic` (trimmed; empty gives the general listing). Tools of groups the
/// switches turn off are still described, with a marker. Never fails.
std::string script_api_help(std::string_view topic, const tools::ToolSwitches& switches);

/// " [off: the user turned off the {label} group]" when the group is off, else empty.
std::string group_off_marker(const tools::ToolSwitches& switches, std::uint8_t group);

/// What the help says a tool returns.
std::string_view tool_returns_text(std::string_view tool);

}  // namespace velkor::script
