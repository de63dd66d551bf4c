#pragma once
// The help a script gets from velkor.help(): the general listing, a few topics, and the help of
// one function built from its tool's row of the tool table.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/table.hpp"
#include "sandbox/time_limit.hpp"

namespace velkor::script {

/// The help text for `topic` (trimmed of Unicode white space; empty gives the general listing).
/// Tools of groups the switches turn off are still described, with a marker. `timeouts` are
/// what the running script's timeout setting allows (the limits topic names its default and
/// largest value): run_script's unless the caller gives another. Never fails.
std::string script_api_help(std::string_view topic, const catalog::ToolSwitches& switches,
                            sandbox::TimeoutRange timeouts = sandbox::kScriptTimeouts);

/// " [off: the user turned off the {label} group]" when the group is off, else empty.
std::string group_off_marker(const catalog::ToolSwitches& switches, catalog::ToolGroup group);

/// What the help says a tool returns.
std::string_view tool_returns_text(std::string_view tool);

}  // namespace velkor::script
