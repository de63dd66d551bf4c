#pragma once
// The help a script gets from velkor.help(): the general listing, a few topics, and the help of
// one function built from its tool's row of the tool table.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/table.hpp"

namespace velkor::script {

/// What a run lets its timeoutMs be: the value when none is given and the largest one. The
/// limits topic names them; these are run_script's, a saved test's replay allows more.
struct TimeoutRange {
  std::uint64_t default_ms = 30000;
  std::uint64_t max_ms = 120000;
};

/// The help text for `topic` (trimmed of Unicode white space; empty gives the general listing).
/// Tools of groups the switches turn off are still described, with a marker. `timeouts` are
/// the running script's own. Never fails.
std::string script_api_help(std::string_view topic, const catalog::ToolSwitches& switches,
                            TimeoutRange timeouts = {});

/// " [off: the user turned off the {label} group]" when the group is off, else empty.
std::string group_off_marker(const catalog::ToolSwitches& switches, catalog::ToolGroup group);

/// What the help says a tool returns.
std::string_view tool_returns_text(std::string_view tool);

}  // namespace velkor::script
