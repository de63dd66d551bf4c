#pragma once
// The rules a script's tool call passes on its way to the tool layer that do not need the tool
// layer itself: which tools a script may not call, the script's default tab, the defaults a
// request_run call takes from the run's project, which calls a protected replay checks
// afterwards, and the texts of the audit entry. The wiring that runs the gate, the dispatcher
// and the test executor's action bridge around them lives with those subsystems.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"

namespace velkor::script {

/// The tool a script's call by this name runs: a row's `script_alias` runs that row's tool
/// (`fill`, the test API's credential fill, runs `type`, also through `velkor.call`); every other
/// name is the tool's own.
std::string_view script_call_tool(std::string_view name);

/// The refusal of a script's call before any gate: arguments that are not an object, run_script
/// itself, a tool whose row says `not_in_scripts` (the caller must call it as a tool), and (after
/// those) the script group or Developer mode turned off. None when the call may go on. `audited`
/// tells whether the refusal is written to the audit log (every refusal but the first).
struct ScriptCallRefusal {
  std::string message;
  bool audited = true;
};
std::optional<ScriptCallRefusal> refuse_script_call(std::string_view name,
                                                    const json::Value& arguments,
                                                    const catalog::ToolSwitches& switches);

/// Adds "tabId" with the default tab when the call takes a tab (request_run, or a table row
/// with takes_tab), names none, and a default was given. A "tabId" already there, whatever
/// its value, stays.
void fill_default_tab(std::string_view name, json::Value& arguments,
                      const std::optional<std::string>& default_tab_id);

/// The tab a call names: its "tabId" when that is a JSON string.
std::optional<std::string> tab_of_arguments(const json::Value& arguments);

/// What a run knows of its project for request_run defaults.
struct ScriptProjectDefaults {
  std::optional<std::string> reference;  ///< the project reference the run was started with
  std::optional<std::string> env_name;   ///< the env chosen for the run
  bool env_declared = false;             ///< the project's configuration has that env
};

/// request_run arguments with "project" and "env" added from the run's project when absent;
/// keys already present are never changed. Arguments that are not an object stay as they are.
json::Value fill_default_project_env(const std::optional<ScriptProjectDefaults>& project,
                                     json::Value arguments);

/// Whether a replay checks the page's origin after this call: only a replay with a guard, and
/// only after an action (a row whose `action` is not `none`). A read moves no page; its answer is
/// the tool's own, so a read naming a tab that does not exist gets the gate's answer instead of
/// stopping the replay.
bool guard_checks_call(bool replay_has_guard, std::string_view name);

/// The audit entry's tool text: "run_script:" and the first 40 characters of the name.
std::string script_audit_tool_text(std::string_view name);

/// The audit entry's via text: "run_script:" and the run id.
std::string script_audit_via_text(std::string_view run_id);

}  // namespace velkor::script
