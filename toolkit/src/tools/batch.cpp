/*
 * Runs the steps of a batch one after another on one tab and gathers their outcomes into a single
 * answer. For each step, run_batch normalises the JSON element, has it admitted (tool row, gate,
 * optional hook), dispatches it as a separate ToolCall, writes an audit entry and appends a result
 * entry. The loop ends at the first refusal, error or result that reports failure, so the last
 * entry is the one that stopped the batch. stopped_batch_error relies on that order when it turns
 * a finished answer back into one error message.
 */
#include "tools/batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <vector>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "tools/args.hpp"
#include "tools/gate.hpp"
#include "util/unicode.hpp"

namespace velkor::tools {
namespace {

// The tools a step may name (a `batch_place` in their row), in the order the refusal lists them.
std::string batch_tool_list() {
  std::vector<const catalog::ToolSpec*> rows;
  for (const catalog::ToolSpec& row : catalog::tool_table()) {
    // A batch_place of 0 keeps a tool out of batches; any other value is its sort position in the
    // list. admit_step tests the same field, so the list and the check agree.
    if (row.traits.batch_place != 0) rows.push_back(&row);
  }
  std::sort(rows.begin(), rows.end(), [](const catalog::ToolSpec* a, const catalog::ToolSpec* b) {
    return a->traits.batch_place < b->traits.batch_place;
  });
  std::string list;
  for (const catalog::ToolSpec* row : rows) {
    if (!list.empty()) list += ", ";
    list += row->name;
  }
  return list;
}

// Caps how much of a caller-supplied tool name is repeated in a refusal and in the audit entry,
// since the name can be any string.
constexpr std::size_t kShownToolChars = 40;

struct Step {
  std::string tool;
  json::Value args;
};

// Never fails: an element that is no object, or whose `tool` is no string, gives an empty name and
// is left for admit_step to judge. That way a malformed step still gets its own result entry and
// audit entry.
Step read_step(const json::Value& element, const std::string& tab_id) {
  Step step;
  step.args = json::Value::object();
  if (element.is_object()) {
    if (auto tool = element.find("tool"); tool != element.end() && tool->is_string()) {
      step.tool = tool->get<std::string>();
    }
    if (auto args = element.find("args"); args != element.end() && args->is_object()) {
      step.args = *args;
    }
  }
  // Every step acts on the batch's own tab, whatever tab it names.
  step.args["tabId"] = tab_id;
  return step;
}

// Everything a step must pass before it runs; the refusal text, or the row to run.
Async<Result<const catalog::ToolSpec*>> admit_step(const ToolCall& batch, const Step& step,
                                                   const BatchStepHook* hook) {
  const catalog::ToolSpec* row = catalog::find_tool_spec(step.tool);
  if (!row || row->traits.batch_place == 0) {
    // Built on the first refusal and reused afterwards, so the table is scanned and sorted once
    // per process.
    static const std::string kList = batch_tool_list();
    co_return fail(fmt::format("{} cannot run in a batch: use one of {}",
                               util::first_scalars(step.tool, kShownToolChars), kList));
  }
  // The presence of the key is enough for a refusal, whatever its value.
  if (step.tool == "type" && step.args.contains("fromEval")) {
    co_return fail(
        "fromEval cannot run in a batch: call type with fromEval on its own (or from "
        "run_script)");
  }
  const ToolGate verdict =
      gate_tool_call(batch.switches, step.tool, batch.tab_id, tab_presence_of(batch.tab),
                     batch.tab && batch.tab->shared);
  const catalog::ToolSpec* spec = allowed_spec(verdict);
  if (!spec) co_return fail(tool_gate_message(verdict));
  // Both a null pointer and an empty std::function mean no hook. It runs last, so it sees only
  // steps the gate allowed, and it gets copies because run_batch still needs the step's args.
  if (hook && *hook) {
    if (auto refusal = co_await (*hook)(step.tool, step.args)) co_return fail(std::move(*refusal));
  }
  co_return spec;
}

// Why a step whose result says it failed did not pass, in the words of its own answer.
std::string failed_step_reason(const json::Value& step) {
  // The order matters: run_batch puts `error` on a step that was refused or whose call failed, and
  // `result` on one that ran, so the outer error is tried before looking inside the result.
  if (std::string error = text_field_or_empty(step, "error"); !error.empty()) return error;
  const auto result = step.find("result");
  if (result == step.end() || !result->is_object()) return "the step failed";
  if (auto undone = undone_action_error(*result)) return std::move(*undone).text();
  // A check answers its evidence; a wait that ran out answers only how long it waited.
  for (const char* field : {"evidence", "text", "message"})
    if (std::string why = text_field_or_empty(*result, field); !why.empty()) return why;
  if (arg_false(*result, "met")) {
    if (const auto waited = arg_u64(*result, "waitedMs"))
      return fmt::format("the condition was not met within {} ms", *waited);
    return "the condition was not met";
  }
  return "the step failed";
}

}  // namespace

std::optional<Error> stopped_batch_error(const json::Value& answer) {
  if (!arg_false(answer, "ok")) return std::nullopt;
  const auto results = answer.find("results");
  if (results == answer.end() || !results->is_array() || results->empty() ||
      !results->back().is_object())
    return Error("the batch stopped at a step that failed");
  // If `step` is missing, the entry's position stands in for it: with three results the fallback
  // is 2, and the message says step 3.
  const json::Value& stopped = results->back();
  // The answer's indices count from 0; a message counts steps from 1, as every other does.
  return Error(fmt::format("the batch stopped at step {} ({}): {}",
                           arg_u64(stopped, "step").value_or(results->size() - 1) + 1,
                           text_field_or_empty(stopped, "tool"), failed_step_reason(stopped)));
}

json::Value batch_step_json(ToolOutput output) {
  return std::visit(
      [](auto& shape) -> json::Value {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, LabelledText>) {
          json::Value out = json::Value::object();
          out["text"] = std::move(shape.body);
          if (!shape.note.empty()) out["note"] = std::move(shape.note);
          return out;
        } else if constexpr (std::is_same_v<Shape, Failure>) {
          return json::Value{{"error", std::move(shape.message)}};
        } else if constexpr (std::is_same_v<Shape, Image>) {
          return "(image)";
        } else {
          // Any other shape must have a `value` member, or this branch does not compile. Only that
          // value is kept; a label or text beside it is dropped.
          return std::move(shape.value);
        }
      },
      output.shape);
}

Async<ToolResult> run_batch(const ToolCall& call, const BatchStepHook* hook) {
  const json::Value* steps = nullptr;
  if (call.args.is_object()) {
    if (auto it = call.args.find("steps"); it != call.args.end() && it->is_array()) steps = &*it;
  }
  if (!steps) co_return fail("`steps` must be an array of {tool, args}");
  if (steps->empty() || steps->size() > kMaxBatchSteps) {
    co_return fail(fmt::format("a batch has 1 to {} steps", kMaxBatchSteps));
  }

  json::Value results = json::Value::array();
  std::optional<std::size_t> stopped_at;
  for (std::size_t index = 0; index < steps->size() && !stopped_at; ++index) {
    Step step = read_step((*steps)[index], call.tab_id);
    json::Value entry{{"step", index}, {"tool", step.tool}};

    // A placeholder that both branches below replace.
    ToolResult outcome = fail(std::string());
    auto admitted = co_await admit_step(call, step, hook);
    if (!admitted) {
      outcome = fail(std::move(admitted.error()));
    } else {
      // The step inherits the batch's tab, context and switches, but has its own args and the row
      // the gate returned. The args are moved only now, after admit_step has finished reading
      // them.
      ToolCall step_call;
      step_call.tab_id = call.tab_id;
      step_call.tabs = call.tabs;
      step_call.tab = call.tab;
      step_call.context = call.context;
      step_call.spec = *admitted;
      step_call.args = std::move(step.args);
      step_call.switches = call.switches;
      outcome = co_await call_tool(step_call);
    }

    // Refused steps are recorded as well as those that ran. This has to come before the block
    // below, which moves the error text and the output out of `outcome`.
    call.state().record_audit_entry(
        call.context.session_id,
        "batch:" + std::string(util::first_scalars(step.tool, kShownToolChars)),
        call.tab_id.empty() ? std::nullopt : std::optional<std::string>(call.tab_id),
        outcome ? std::nullopt : std::optional<std::string>(outcome.error().text()), std::nullopt,
        std::nullopt);

    if (!outcome) {
      entry["ok"] = false;
      entry["error"] = std::move(outcome.error()).text();
      stopped_at = index;
    } else {
      json::Value result = batch_step_json(std::move(*outcome));
      // A call can succeed and still answer that its action failed, which stops the batch too. The
      // check comes before `result` is moved into the entry.
      const bool failed = step_result_failed(result);
      entry["ok"] = !failed;
      entry["result"] = std::move(result);
      if (failed) stopped_at = index;
    }
    results.push_back(std::move(entry));
  }

  // Read before `results` is moved into the answer. If step index 2 of 5 fails, `ran` is 3,
  // `completed` is 2, `stoppedAt` is 2, and indices 3 and 4 have no entry.
  const std::size_t ran = results.size();
  json::Value value{
      {"ok", !stopped_at},
      {"completed", stopped_at ? ran - 1 : ran},
      {"steps", steps->size()},
      {"stoppedAt", stopped_at ? json::Value(*stopped_at) : json::Value(nullptr)},
      {"results", std::move(results)},
  };
  co_return LabelledValue{
      fmt::format("the results of a batch of {} steps in tab {}", steps->size(), call.tab_id),
      std::move(value)};
}

namespace {

// The registered tool runs without a hook; a caller that wants its own check of each step calls
// run_batch directly.
Async<ToolResult> batch_tool(const ToolCall& call) {
  co_return co_await run_batch(call, nullptr);
}

}  // namespace

void register_batch_tool(ToolRegistry& registry) {
  registry.add("batch", batch_tool);
}

}  // namespace velkor::tools
