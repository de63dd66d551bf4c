#include "tools/services.hpp"

#include <boost/asio/awaitable.hpp>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "tools/args.hpp"
#include "tools/dispatch.hpp"
#include "tools/output.hpp"

namespace velkor::services {
namespace {

constexpr std::uint64_t kMaxPort = 65535;

// `port`: absent or null is none; otherwise a plain integer from 1 to 65535.
Result<std::optional<std::uint16_t>> read_port(const json::Value& args) {
  auto it = args.find("port");
  if (it == args.end() || it->is_null()) return std::nullopt;
  auto port = tools::arg_u64(args, "port");
  if (!port || *port == 0 || *port > kMaxPort)
    return fail("port must be an integer from 1 to 65535");
  return static_cast<std::uint16_t>(*port);
}

Async<tools::ToolResult> services_list_tool(const tools::ToolCall& call) {
  auto port = read_port(call.args);
  if (!port) co_return fail(std::move(port.error()));
  ServicesQuery query;
  query.port = *port;
  query.probe = tools::arg_bool(call.args, "probe");

  server::ServerState& state = call.state();
  if (call.context.session_id != 0)
    (void)co_await state.request_client_roots(call.context.session_id);
  std::vector<ClientRoot> roots;
  for (auto& [client, root] : state.named_session_roots()) {
    roots.push_back(ClientRoot{std::move(client), std::move(root)});
  }
  auto listed = co_await state.run_blocking(
      [&roots, &query] { query.health_paths = list_project_services(roots); });
  if (!listed) co_return fail(std::move(listed.error()));

  query.include_stopped = tools::arg_bool(call.args, "includeStopped");
  query.include_all = tools::arg_bool(call.args, "includeAll") || query.port.has_value();
  auto* discovery = dynamic_cast<ServicesHost*>(&call.host());
  if (!discovery) co_return fail(kNoLocalServices);
  co_return co_await discovery->list_local_services(std::move(query));
}

}  // namespace

std::map<std::uint16_t, std::string> list_project_services(const std::vector<ClientRoot>& roots) {
  std::map<std::uint16_t, std::string> health;
  for (const ClientRoot& root : roots) {
    auto config = project::load_project_config(root.root);
    if (!config || !*config) continue;
    for (const auto& [port, service] : (*config)->services) {
      if (service.health) health.try_emplace(port, *service.health);
    }
  }
  return health;
}

void register_service_tools(tools::ToolRegistry& registry) {
  registry.add("services_list", services_list_tool);
}

}  // namespace velkor::services
