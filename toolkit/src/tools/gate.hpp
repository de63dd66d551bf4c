#pragma once
// The gate every tool call passes before anything runs: Developer mode, the tool's existence,
// the user's group switches, and for a tool that acts on a tab, that the tab exists and lies
// inside the scope the user allows. A pure function of its arguments: the caller looks the
// tab up in the host's list first; the gate never touches the host and takes no lock.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "catalog/table.hpp"
#include "util/result.hpp"

namespace velkor::tools {

namespace gate {
struct DeveloperModeOff {};
struct UnknownTool {
  std::string name;  ///< the requested name, cut to 64 characters
};
struct GroupOff {
  std::string name;  ///< the row's name
  /// The option of `velkor-test run` that turns the group on, when the switches came from the
  /// command line and one does; else empty, and the refusal names the settings screen.
  std::string_view option;
};
struct TabNotShared {
  std::string tab_id;  ///< cut to 80 characters; empty when the call named no tab
};
struct Allowed {
  const catalog::ToolSpec* spec = nullptr;  ///< the row the dispatcher runs
};
}  // namespace gate

/// The verdict of `gate_tool_call`: exactly one of the five.
using ToolGate = std::variant<gate::DeveloperModeOff, gate::UnknownTool, gate::GroupOff,
                              gate::TabNotShared, gate::Allowed>;

/// What the caller found for the call's tab in the host's tab list.
enum class TabPresence : std::uint8_t { browser, streaming, missing };

/// The verdict for one call, the first failing check deciding: Developer mode exactly 1; a
/// row named `name` byte for byte; its group on; for a tab tool, a tab that exists and that
/// `tab_scope` allows (`catalog::tab_scope_allows`).
ToolGate gate_tool_call(const catalog::ToolSwitches& switches, std::string_view name,
                        std::optional<std::string_view> tab_id, TabPresence presence, bool shared);

/// The refused call's error: its text, of kind `tab_gone` for `TabNotShared` and `refused`
/// otherwise. A group the command line left off ends with `started_without(option)`. Must not
/// be asked for `Allowed`.
Error tool_gate_message(const ToolGate& verdict);

/// "this run was started without {option}": how the refusal of a group that an option of the
/// command line turns on ends, the words a reader of a stored report knows it by.
std::string started_without(std::string_view option);

/// "tab {tab_id} does not exist or is not shared with AI", of kind `tab_gone`: the one error
/// of a call naming a tab that the list does not hold or does not share.
Error tab_gone_error(std::string_view tab_id);

/// The row of an `Allowed` verdict, nullptr for a refusal.
inline const catalog::ToolSpec* allowed_spec(const ToolGate& verdict) {
  const auto* allowed = std::get_if<gate::Allowed>(&verdict);
  return allowed ? allowed->spec : nullptr;
}

}  // namespace velkor::tools
