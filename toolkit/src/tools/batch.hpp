#pragma once
// A batch: several tool calls on one tab in one call, stopping at the first step that fails.
// Every step is a full call of its own: one of the batch tools, through the gate, the caller's
// step hook, the dispatcher, and one audit line.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"

namespace velkor::tools {

/// The most steps one batch may hold.
inline constexpr std::size_t kMaxBatchSteps = 30;

/// A caller's own check of each step after the gate (the test executor supplies one): none
/// lets the step run, a text refuses it with that text.
using BatchStepHook =
    std::function<Async<std::optional<std::string>>(std::string tool, json::Value args)>;

/// Runs the batch that `call` describes (its tab, tab list, named tab, context, switches and
/// the arguments holding `steps`). Answers the labelled batch result {ok, completed, steps,
/// stoppedAt, results}; a malformed `steps` fails the whole call and runs nothing.
Async<ToolResult> run_batch(const ToolCall& call, const BatchStepHook* hook);

/// A step's output as the batch lists it: values unchanged, a LabelledText as {text, note}
/// without parsing its body, a Failure as {error}, an Image as the text "(image)".
json::Value batch_step_json(ToolOutput output);

/// The failure a batch's answer states when its `ok` is the JSON value false (a step failed or
/// was refused, and the steps after it did not run): "the batch stopped at step {i} ({tool}):
/// {why}", where {why} is the step's error, what its action's answer says did not happen (as
/// `undone_action_error` words it), its check's evidence, or for a wait how long it waited.
/// Nothing when `ok` is not false.
std::optional<Error> stopped_batch_error(const json::Value& answer);

void register_batch_tool(ToolRegistry& registry);

}  // namespace velkor::tools
