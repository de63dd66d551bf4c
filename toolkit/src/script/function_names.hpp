#pragma once
// The names of the script API: one function per tool under its camelCase name, then the
// aliases scripts know from other test tools.
#include <string>
#include <string_view>
#include <vector>

namespace velkor::script {

struct ScriptFunctionName {
  std::string function;
  std::string_view tool;
  bool alias = false;  ///< the row's `script_alias`, not its camelCase name
};

/// `list_tabs` → `listTabs`: each underscore dropped and a following letter a to z upper-cased.
std::string camel_case_tool_name(std::string_view tool);

/// Every tool but run_script in table order under its camelCase name, then the rows'
/// `script_alias` names in table order (fill, verifyText, network, console, fetch, request).
const std::vector<ScriptFunctionName>& script_function_names();

/// The pairs as one compact JSON object text sorted by function name, the function name as
/// key and the tool name as value; the prelude defines one function per member.
std::string script_function_names_json();

}  // namespace velkor::script
