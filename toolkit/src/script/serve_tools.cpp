/*
 * Carries a script's tool call to the tool layer and its answer back as JSON. The argument keys
 * are checked first; then the call is either refused or given its default tab, passed through the
 * gate and run. Both a refusal marked as audited and a call that reached the gate leave an audit
 * entry before the script gets its answer. Test operations are answered with a failure here.
 */
#include "script/serve_tools.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "script/tool_calls.hpp"
#include "tools/gate.hpp"
#include "tools/targets.hpp"

namespace velkor::script {
namespace {

// The tool's result as the script receives it.
Async<tools::ToolResult> run_gated_tool(const std::string& name, json::Value& arguments,
                                        const tools::ToolContext& context,
                                        const catalog::ToolSwitches& switches,
                                        const tools::BatchStepHook* hook) {
  tools::ToolCall call;
  // Kept as an optional for the gate, which can then tell a missing tab from a named one; the call
  // itself holds empty text for a missing tab.
  auto tab_id = tab_of_arguments(arguments);
  call.tab_id = tab_id.value_or("");
  // A check that asks the tab only whether it is there is gated without asking the browser for
  // every tab's address: a tab that went since is found gone by the check's own look.
  const catalog::ToolSpec* row = catalog::find_tool_spec(name);
  // A name without a row takes the full listing below, and the gate then decides on it.
  if (row && row->traits.presence_only) {
    call.tabs = co_await context.host().held_tabs();
  } else {
    call.tabs = co_await context.host().enumerate_tabs();
  }
  call.tab = tools::find_tab_info(call.tabs, call.tab_id);
  const tools::ToolGate verdict = tools::gate_tool_call(
      switches, name, tab_id, tools::tab_presence_of(call.tab), call.tab && call.tab->shared);
  call.spec = tools::allowed_spec(verdict);
  if (!call.spec) co_return fail(tools::tool_gate_message(verdict));
  call.context = context;
  call.args = std::move(arguments);
  call.switches = switches;
  call.from_script = true;
  // The hook matters to a batch alone; a batch without one goes through call_tool like other
  // tools.
  if (name == "batch" && hook) co_return co_await tools::run_batch(call, hook);
  co_return co_await tools::call_tool(call);
}

class ToolLayerServices final : public ScriptRunServices {
 public:
  ToolLayerServices(tools::ToolContext context, std::string run_id,
                    std::optional<std::string> default_tab_id)
      : context_(std::move(context)),
        run_id_(std::move(run_id)),
        default_tab_id_(std::move(default_tab_id)) {}

  Async<sandbox::CallAnswer> tool_call(std::string name, json::Value arguments) override {
    // A call with wrong keys ends here, before the refusal check and the audit entry.
    if (auto checked = check_script_call_keys(name, arguments); !checked)
      co_return fail(std::move(checked.error()));
    // The context, run id and default tab are passed as copies, because the members must serve the
    // run's later calls.
    co_return co_await call_tool_from_script(std::move(name), std::move(arguments), context_,
                                             run_id_, default_tab_id_, nullptr);
  }
  Async<sandbox::CallAnswer> test_op(std::string op, json::Value) override {
    co_return fail("the test operation " + op +
                   " cannot run: no test executor is connected to this script runner");
  }
  // With no summaries handed back, the run's result has no testRuns key.
  Async<WrapUpState> wrap_up(WrapUpInput) override { co_return WrapUpState{}; }

 private:
  tools::ToolContext context_;
  std::string run_id_;
  std::optional<std::string> default_tab_id_;
};

}  // namespace

// Calls itself for each batch step, so nested batches are covered and the error text shows the
// path: a wrong key in the first step of a batch that is itself the third step reads "steps[2]:
// steps[0]: …". The first failure ends the check. Malformed steps and unknown tools pass, as this
// looks at keys only.
Result<void> check_script_call_keys(std::string_view name, const json::Value& arguments) {
  if (name == "batch" && arguments.is_object()) {
    // A batch's steps are the same calls, and are read the same way before any of them runs.
    const auto steps = arguments.find("steps");
    if (steps == arguments.end() || !steps->is_array()) return {};
    for (std::size_t i = 0; i < steps->size(); ++i) {
      const json::Value& step = (*steps)[i];
      if (!step.is_object() || !step.contains("tool") || !step["tool"].is_string()) continue;
      const auto args = step.find("args");
      if (args == step.end()) continue;
      if (auto checked = check_script_call_keys(step["tool"].get_ref<const std::string&>(), *args);
          !checked)
        return fail(fmt::format("steps[{}]: {}", i, checked.error().text()));
    }
    return {};
  }
  const catalog::ToolSpec* spec = catalog::find_tool_spec(script_call_tool(name));
  if (!spec) return {};
  return tools::check_script_arg_keys(*spec, arguments);
}

Async<sandbox::CallAnswer> call_tool_from_script(std::string name, json::Value arguments,
                                                 tools::ToolContext context, std::string via,
                                                 std::optional<std::string> default_tab_id,
                                                 const tools::BatchStepHook* hook) {
  // One copy serves both the refusal check and the gate, so a switch changed while the call waits
  // cannot make the two disagree.
  const catalog::ToolSwitches switches = context.server().switches();
  tools::ToolResult outcome = fail(std::string());
  std::optional<std::string> audited_tab;
  if (auto refusal = refuse_script_call(name, arguments, switches)) {
    if (!refusal->audited) co_return fail(std::move(refusal->message));
    audited_tab = tab_of_arguments(arguments);
    outcome = fail(std::move(refusal->message));
  } else {
    fill_default_tab(name, arguments, default_tab_id);
    // Read after the default tab is filled in, so the entry names the tab really used, and before
    // the run, which moves the arguments away.
    audited_tab = tab_of_arguments(arguments);
    outcome = co_await run_gated_tool(name, arguments, context, switches, hook);
  }
  // Written for success and failure alike, with the error text only on failure. It has to come
  // before the return below, which moves the error out of the outcome.
  context.server().record_audit_entry(
      context.session_id, script_audit_tool_text(name), std::move(audited_tab),
      outcome ? std::nullopt : std::optional(outcome.error().text()), script_audit_via_text(via),
      std::nullopt);
  if (!outcome) co_return fail(std::move(outcome.error()));
  co_return tools::tool_output_to_json(std::move(*outcome));
}

std::shared_ptr<ScriptRunServices> tool_layer_script_services(
    tools::ToolContext context, std::string run_id, std::optional<std::string> default_tab_id) {
  return std::make_shared<ToolLayerServices>(std::move(context), std::move(run_id),
                                             std::move(default_tab_id));
}

}  // namespace velkor::script
