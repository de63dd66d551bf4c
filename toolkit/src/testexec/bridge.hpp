#pragma once
// The action bridge: every tool call of a script passes here on its way to the tool layer. It
// rewrites locator names into a guide replay's language, holds actions while the replay is
// paused (with its slow motion), refuses what a protected project forbids, routes the typing of
// credentials and page values, registers every secret a call typed in the run's set, and, while
// a test is recorded, marks the action on the page and records it with its caption, click
// point, screenshots and progress line.
//
// Outside a test run the tool's answer goes back to the script unchanged. Inside one, two
// answers become failures at the script's call, so that the step fails there unless the script
// catches it: an action whose row says an `ok` of false means it did not happen
// (`not_ok_undone`: a click on a covered target), failing with the answer's error, and a batch
// that stopped at a step, failing with the step that stopped it. Every other answer, `ok` false
// or not, goes back unchanged.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// A row whose `action` is `page`: paused, guarded, recorded and marked on the page.
bool is_page_action(std::string_view tool);
/// A row with any `action`: the page actions and the other actions (paused, guarded and
/// recorded, never marked).
bool is_action(std::string_view tool);

/// Serves one tool call of the script: the tool's value, or an error text.
Async<Result<json::Value>> script_tool_call(tools::ToolContext session, ScriptRunState& state,
                                            std::string tool, json::Value args);

}  // namespace velkor::testexec
