#pragma once
// The action bridge: every tool call of a script passes here on its way to the tool layer. It
// rewrites locator names into a guide replay's language, holds actions while the replay is
// paused (with its slow motion), refuses what a protected project forbids, routes the typing of
// credentials and page values, and, while a test is recorded, marks the action on the page and
// records it with its caption, click point, screenshots and progress line. The tool's answer
// goes back to the script unchanged.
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
