// The typing routes reach the page through the type tool of the tool layer.
#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "testexec/typing.hpp"
#include "tools/output.hpp"
#include "tools/typing.hpp"

namespace velkor::testexec {

namespace {

Async<Result<json::Value>> run_type_tool(tools::ToolContext session, json::Value args,
                                         std::string tab) {
  tools::ToolCall call;
  call.tab_id = tab;
  call.tabs = co_await session.host().enumerate_tabs();
  call.tab = tools::find_tab_info(call.tabs, tab);
  call.context = session;
  call.spec = catalog::find_tool_spec("type");
  call.args = std::move(args);
  call.switches = session.server().switches();
  auto output = co_await tools::call_tool(call);
  if (!output) co_return fail(output.error());
  co_return tools::tool_output_to_json(std::move(*output));
}

}  // namespace

Async<Result<json::Value>> type_into_target(tools::ToolContext session, json::Value args,
                                            bool secret, std::string origin) {
  const auto it = args.find("tabId");
  std::string tab = it != args.end() && it->is_string() ? it->get<std::string>() : "";
  // A secret may go into a password field (which the switches may keep closed to plain typing),
  // but only into a field the page cannot read back, and only while the tab is still on the
  // origin the credential belongs to.
  catalog::ToolSwitches switches = session.server().switches();
  if (secret) switches.set(catalog::Switch::password, true);
  tools::TypingRequest request(std::move(tab), std::move(args), switches);
  request.expected_origin = std::move(origin);
  request.secret = secret;
  request.masked = secret;
  auto output = co_await tools::type_into_target(session, std::move(request));
  if (!output) co_return fail(output.error());
  co_return tools::tool_output_to_json(std::move(*output));
}

Async<Result<json::Value>> type_from_eval(tools::ToolContext session, json::Value args,
                                          std::string tab) {
  co_return co_await run_type_tool(std::move(session), std::move(args), std::move(tab));
}

}  // namespace velkor::testexec
