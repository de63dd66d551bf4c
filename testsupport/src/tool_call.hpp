#pragma once
// One tool call made the way a direct caller makes it: the tool's row, the host's tabs, the
// tab that `tabId` names and the state's switches, through the dispatcher (the gate is not
// asked). For tests and benchmarks that drive tools over a table host or a real browser.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "json/value_fwd.hpp"
#include "server/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testing {

inline Async<tools::ToolResult> direct_tool_call(
    std::shared_ptr<server::ServerState> state, std::uint64_t session_id, std::string tool,
    json::Value args, std::shared_ptr<const server::RunSecrets> secrets = nullptr) {
  tools::ToolCall call;
  call.spec = catalog::find_tool_spec(tool);
  if (args.is_object() && args.contains("tabId") && args["tabId"].is_string())
    call.tab_id = args["tabId"].get<std::string>();
  call.tabs = co_await state->host().enumerate_tabs();
  call.tab = tools::find_tab_info(call.tabs, call.tab_id);
  call.context = tools::ToolContext{state, session_id};
  call.context.secrets = std::move(secrets);
  call.args = std::move(args);
  call.switches = state->switches();
  co_return co_await tools::call_tool(call);
}

}  // namespace velkor::testing
