#pragma once
// The fixed list of tools the library offers: names, agent-facing descriptions, parameter
// schemas, the group that switches each on, and whether it acts on a tab. Everything that
// deals with tools by name starts from this table; nothing changes it at run time.
#include <cstdint>
#include <span>
#include <string_view>

namespace velkor::catalog {

/// One parameter of a tool. `schema` is one compact JSON Schema object; it documents the
/// argument for readers (the script help prints it) and is never used to validate calls.
struct ToolParam {
  std::string_view name;
  std::string_view schema;
  bool required = false;
};

/// The user's switches, by the number the host stores each under. The command line and the
/// settings panel set them; `group_is_on` reads them for a tool's group.
enum class Switch : std::uint8_t {
  read,
  navigate,
  interact,
  network,
  console,
  screenshot,
  evaluate,
  fetch,
  upload,
  stream_send,
  manage_tabs,
  password,
  script,
  tests,
  services,
  requests,
};

/// The group that switches a tool on: groups `read` to `stream_send` follow the switch of the
/// same name; the others combine switches (see `group_is_on`).
enum class ToolGroup : std::uint8_t {
  read,
  navigate,
  interact,
  network,
  console,
  screenshot,
  evaluate,
  fetch,
  upload,
  stream_send,
  console_or_network,
  script,
  tests,
  services,
  requests,
};

/// Whether a tool acts: an action is what a test run records as a step of its own, what a
/// replay's pause gate holds, and what a guarded replay checks the page's origin after.
enum class ToolAction : std::uint8_t {
  none,
  page,   ///< acts on the page itself (a click, a navigation); the guide's marker shows it
  other,  ///< acts without a target to mark (a batch, a scroll, a message sent)
};

/// The properties of a tool beyond its group and tab flag, named where a row states them.
struct ToolTraits {
  /// The call only reads its tab, so a tab another session claimed may still run it.
  bool read_only = false;
  /// The call asks its tab's listing only whether the tab is there (its look at the page fails
  /// by itself on a tab that went since): a script's call is gated on the host's own list of
  /// tabs, without asking the browser for their addresses.
  bool presence_only = false;
  ToolAction action = ToolAction::none;
  /// An answer whose `ok` is false says the action did not happen (a click on a covered target):
  /// inside a test run the call fails with the answer's `error`. Tools whose `ok` reports
  /// something else (an HTTP status, a batch's steps) leave it off.
  bool not_ok_undone = false;
  /// A script may not call it (`run_script` is refused by its own rule).
  bool not_in_scripts = false;
  /// The script help's general listing leaves it out: it has a line of its own, a topic, or
  /// belongs to the saved-test paragraph.
  bool unlisted_in_help = false;
  /// 1 to 18: a batch step may name it, in this place of the batch refusal's list; 0: not.
  std::uint8_t batch_place = 0;
  /// A second script function name that runs the tool (`fill` for `type`), or empty.
  std::string_view script_alias;
  /// A script's call holds only the parameters and `script_keys`: the checks and the actions,
  /// where a key that is not read would make the call do less than its author wrote.
  bool closed_keys = false;
  std::span<const std::string_view> script_keys = {};
  /// The argument whose text the tool runs as code in the page ("" when none): a call that
  /// holds it is refused where test code may not run (a protected env's page, a page that holds
  /// a typed secret).
  std::string_view page_code_arg = {};
  /// What the script help says the call returns; empty: "the same object the tool returns".
  std::string_view script_returns;
};

/// One row of the tool table; rows live for the whole process.
struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::span<const ToolParam> params;
  ToolGroup group = ToolGroup::read;
  bool takes_tab = false;  ///< the tool acts on the tab named by its tabId argument
  ToolTraits traits = {};
};

/// Every row, in the table's fixed order (66 rows).
std::span<const ToolSpec> tool_table();

/// The row whose name equals `name` byte for byte, or nullptr. No folding, no aliases.
const ToolSpec* find_tool_spec(std::string_view name);

/// Which tabs the tools that act on a tab may touch, by the number the host stores the setting
/// under. A number past `every_tab` counts as `every_tab`.
enum class TabScope : std::uint8_t {
  shared_browser_tabs = 0,  ///< the browser tabs the person shared with AI
  browser_tabs = 1,         ///< every browser tab, shared or not; no streaming tab
  every_tab = 2,            ///< every tab, streaming tabs too
};

/// Whether `scope` lets a tool touch a tab that exists: a browser tab (false: a streaming tab)
/// that the person `shared` with AI or not.
bool tab_scope_allows(TabScope scope, bool browser_tab, bool shared);

/// Where the switches were set: a settings screen, or the options of `velkor-test run`. A
/// refusal names the one the person can reach.
enum class SwitchesFrom : std::uint8_t { settings_screen, command_line };

/// The user's switches and settings that decide which tools may run. A flag is on when it is
/// not zero, Developer mode only when it is exactly 1 (`developer_mode_on`). The host owns the
/// master copy; every call works on a copy.
struct ToolSwitches {
  std::uint8_t switches[16] = {};  ///< indexed by `Switch`
  std::uint32_t slow_api_ms = 1500;
  std::uint32_t test_runs_keep = 1000;
  std::uint32_t request_runs_keep = 200;
  std::uint8_t developer_mode = 1;  ///< read only through `developer_mode_on`
  TabScope tab_scope = TabScope::browser_tabs;
  SwitchesFrom from = SwitchesFrom::settings_screen;

  bool on(Switch s) const { return switches[static_cast<std::uint8_t>(s)] != 0; }
  void set(Switch s, bool value) { switches[static_cast<std::uint8_t>(s)] = value ? 1 : 0; }
};

/// The switches the command line runs with: read to evaluate, password, script and tests on,
/// the rest off; set from the command line.
ToolSwitches command_line_switches();

/// An opt-in group that an option of `velkor-test run` turns on.
struct GroupOption {
  ToolGroup group;
  std::string_view option;    ///< "--allow-upload"
  std::string_view function;  ///< what it lets a test call: "velkor.upload"
};

/// Every opt-in group an option turns on, in the order the command line's help lists them.
std::span<const GroupOption> group_options();

/// The option that turns `group` on, or nullptr for a group that no option of the command
/// line turns on.
const GroupOption* group_option(ToolGroup group);

/// Whether the switches let tools of `group` run: `read` to `stream_send` follow the switch of
/// the same name; `console_or_network` needs either; `script` the script switch; `tests` script
/// and tests; `services` and `requests` their switch.
bool group_is_on(const ToolSwitches& switches, ToolGroup group);

/// Whether Developer mode is on: its byte is exactly 1. Any other value (2 included) is off, for
/// the gate and for every check that asks before it, so that nothing starts that the gate would
/// then refuse call by call.
bool developer_mode_on(const ToolSwitches& switches);

/// The group's name as the script help shows it ("read", "console or network", …).
std::string_view group_label(ToolGroup group);

}  // namespace velkor::catalog
