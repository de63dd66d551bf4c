#pragma once
// The fixed list of tools the library offers: names, agent-facing descriptions, parameter
// schemas, the group that switches each on, and whether it acts on a tab. Everything that
// deals with tools by name starts from this table; nothing changes it at run time.
#include <cstdint>
#include <span>
#include <string_view>

namespace velkor::tools {

/// One parameter of a tool. `schema` is one compact JSON Schema object; it documents the
/// argument for readers (the script help prints it) and is never used to validate calls.
struct ToolParam {
  std::string_view name;
  std::string_view schema;
  bool required = false;
};

/// One row of the tool table; rows live for the whole process.
struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::span<const ToolParam> params;
  std::uint8_t group = 0;  ///< 0 to 14; see `group_is_on`
  bool takes_tab = false;  ///< the tool acts on the tab named by its tabId argument
  /// A script's call holds only the parameters and `script_keys`: the checks and the actions,
  /// where a key that is not read would make the call do less than its author wrote.
  bool closed_keys = false;
  std::span<const std::string_view> script_keys = {};
  /// The argument whose text the tool runs as code in the page ("" when none): a call that
  /// holds it is refused where test code may not run (a protected env's page, a page that holds
  /// a typed secret).
  std::string_view page_code_arg = {};
};

/// Every row, in the table's fixed order (66 rows).
std::span<const ToolSpec> tool_table();

/// The row whose name equals `name` byte for byte, or nullptr. No folding, no aliases.
const ToolSpec* find_tool_spec(std::string_view name);

/// The user's switches and settings that decide which tools may run. A flag is on when it is
/// not zero. The host owns the master copy; every call works on a copy.
struct ToolSwitches {
  std::uint8_t switches[16] = {};  ///< indexed by switch number
  std::uint32_t slow_api_ms = 1500;
  std::uint32_t test_runs_keep = 1000;
  std::uint32_t request_runs_keep = 200;
  std::uint8_t developer_mode = 1;
  std::uint8_t tab_scope = 1;

  bool on(int n) const { return n >= 0 && n < 16 && switches[n] != 0; }
};

/// The switches the command line runs with: 0 to 6 and 11 to 13 on, the rest off.
ToolSwitches command_line_switches();

/// Whether the switches let tools of `group` run: groups 0 to 9 follow the switch of the same
/// number; 10 needs console or network; 11 the script switch; 12 script and tests; 13 services;
/// 14 requests. An unknown group is off.
bool group_is_on(const ToolSwitches& switches, std::uint8_t group);

/// The group's name as the script help shows it ("read", "console or network", …).
std::string_view group_label(std::uint8_t group);

}  // namespace velkor::tools
