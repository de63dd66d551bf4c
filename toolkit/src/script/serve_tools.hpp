#pragma once
// The road of a script's tool call into the tool layer: the script-only refusals, the default
// tab, the gate, the dispatcher (or the batch runner when the caller checks batch steps), the
// conversion of the output into the value the script receives, and the call's audit line.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/value_fwd.hpp"
#include "script/run.hpp"
#include "tools/batch.hpp"
#include "tools/dispatch.hpp"

namespace velkor::script {

/// Runs one tool call that a script made. `via` is the run id (audited as "run_script:{via}");
/// `default_tab_id` fills a missing "tabId" of a tool that takes a tab; `hook`, when given,
/// sends a batch to the batch runner with that step check. Every call but one whose arguments
/// are not an object writes one audit line, refusals included.
Async<sandbox::CallAnswer> call_tool_from_script(std::string name, json::Value arguments,
                                                 tools::ToolContext context, std::string via,
                                                 std::optional<std::string> default_tab_id,
                                                 const tools::BatchStepHook* hook);

/// What a script named `name` (`fill` is typing) may not pass: a key that a check or an action
/// does not read (`tools::check_script_arg_keys`). Checked where a script's call comes in,
/// before anything turns its arguments into others.
Result<void> check_script_call_keys(std::string_view name, const json::Value& arguments);

/// Services for a script run whose tool calls go straight to the tool layer through
/// `call_tool_from_script` (no batch hook). Test operations fail, as no test executor is
/// connected; the wrap-up has nothing to do. The test executor puts its own services, with its
/// action bridge, in front of this road.
std::shared_ptr<ScriptRunServices> tool_layer_script_services(
    tools::ToolContext context, std::string run_id, std::optional<std::string> default_tab_id);

}  // namespace velkor::script
