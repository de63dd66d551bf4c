#pragma once
// The test operations a script sends through `velkor.test`, `velkor.step`, the checks of
// `velkor.expect` and `velkor.screenshot`, and the services that put the test executor in front
// of a script run's tool calls.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "json/value_fwd.hpp"
#include "script/run.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// One test operation: its answer value or its error text. Refused for every name while test
/// runs are switched off; an argument that is not an object counts as {}.
Async<Result<json::Value>> run_test_op(tools::ToolContext session, ScriptRunState& state,
                                       std::string op, json::Value args);

/// The services of a script run that the test executor records: tool calls through the action
/// bridge (with the origin check after each call of a guarded replay), test operations, and the
/// wrap-up that finishes a run left open, makes guide videos and adds the history line.
std::shared_ptr<script::ScriptRunServices> test_executor_services(
    tools::ToolContext session, std::shared_ptr<ScriptRunState> state);

}  // namespace velkor::testexec
