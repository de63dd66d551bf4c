/*
 * Small rule functions over a call's name, arguments and settings; they hold no state, so their
 * order is the caller's choice. Facts about a tool come from its catalog row, and a name without a
 * row is not refused for that here. The two functions that add defaults leave every key the script
 * wrote as it is.
 */
#include "script/tool_calls.hpp"

#include <fmt/format.h>

#include "json/value_fwd.hpp"
#include "sandbox/host_functions.hpp"
#include "script/function_names.hpp"

namespace velkor::script {
namespace {

constexpr std::size_t kAuditNameChars = 40;

}  // namespace

std::string_view script_call_tool(std::string_view name) {
  // The returned view can be the caller's own text, so it must not outlive `name`.
  for (const ScriptFunctionName& function : script_function_names())
    if (function.alias && function.function == name) return function.tool;
  return name;
}

std::optional<ScriptCallRefusal> refuse_script_call(std::string_view name,
                                                    const json::Value& arguments,
                                                    const catalog::ToolSwitches& switches) {
  if (!arguments.is_object()) return ScriptCallRefusal{"arguments must be an object", false};
  if (name == "run_script") return ScriptCallRefusal{"run_script cannot call itself"};
  if (const catalog::ToolSpec* row = catalog::find_tool_spec(name);
      row && row->traits.not_in_scripts) {
    return ScriptCallRefusal{
        fmt::format("{0} cannot run inside a script: call the {0} tool directly", name)};
  }
  // The switches are judged on each call, so when the caller passes current ones, a run already
  // under way is refused once either is off.
  if (!switches.on(catalog::Switch::script) || !catalog::developer_mode_on(switches)) {
    return ScriptCallRefusal{
        "run_script was turned off by the user (Velkor \u2192 Settings \u2192 Developer)"};
  }
  return std::nullopt;
}

void fill_default_tab(std::string_view name, json::Value& arguments,
                      const std::optional<std::string>& default_tab_id) {
  if (!default_tab_id || !arguments.is_object() || arguments.contains("tabId")) return;
  const catalog::ToolSpec* row = catalog::find_tool_spec(name);
  // The name is looked up as given; unlike guard_checks_call, this does not turn an alias into its
  // tool first.
  const bool takes_tab = name == "request_run" || (row && row->takes_tab);
  if (takes_tab) arguments["tabId"] = *default_tab_id;
}

std::optional<std::string> tab_of_arguments(const json::Value& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find("tabId");
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json::Value fill_default_project_env(const std::optional<ScriptProjectDefaults>& project,
                                     json::Value arguments) {
  if (!project || !arguments.is_object()) return arguments;
  if (project->reference && !arguments.contains("project"))
    arguments["project"] = *project->reference;
  // A chosen env that the project does not declare is left out, so the call goes on without "env".
  if (project->env_name && project->env_declared && !arguments.contains("env")) {
    arguments["env"] = *project->env_name;
  }
  return arguments;
}

bool guard_checks_call(bool replay_has_guard, std::string_view name) {
  if (!replay_has_guard) return false;
  // Resolving the alias first lets `fill` be judged by the row of `type`; a name without a row is
  // not checked.
  const catalog::ToolSpec* row = catalog::find_tool_spec(script_call_tool(name));
  return row && row->traits.action != catalog::ToolAction::none;
}

std::string script_audit_tool_text(std::string_view name) {
  // The cut bounds text that the script supplies: a 60-character name gives 11 + 40 = 51
  // characters.
  return "run_script:" + std::string(sandbox::utf8_prefix(name, kAuditNameChars));
}

std::string script_audit_via_text(std::string_view run_id) {
  return "run_script:" + std::string(run_id);
}

}  // namespace velkor::script
