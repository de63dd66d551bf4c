#include "shots/tool.hpp"

#include <boost/asio/awaitable.hpp>

#include "shots/capture.hpp"

namespace velkor::shots {

namespace {

constexpr int kReadSwitch = 0;
constexpr int kNetworkSwitch = 3;
constexpr int kConsoleSwitch = 4;

Async<tools::ToolResult> screenshot_tool(const tools::ToolCall& call) {
  auto options = parse_screenshot_options(call.args);
  if (!options) co_return fail(options.error());
  if (!options->devtools) {
    auto png = co_await take_screenshot(call.state(), call.tab_id, call.switches, *options);
    if (!png) co_return fail(png.error());
    co_return tools::Image{std::move(*png)};
  }
  auto allowed = co_await check_devtools_history(call.state(), call.tab_id, call.switches);
  if (!allowed) co_return fail(allowed.error());
  ScreenshotOptions page = *options;
  page.devtools = false;
  auto png = co_await take_screenshot(call.state(), call.tab_id, call.switches, page);
  if (!png) co_return fail(png.error());
  auto drawer = co_await call.host().capture_devtools_drawer(call.tab_id);
  if (!drawer) co_return fail(drawer.error());
  co_return tools::Images{{std::move(*png), std::move(*drawer)}, nlohmann::json::object()};
}

}  // namespace

Async<Result<void>> check_devtools_history(server::ServerState&, std::string,
                                           tools::ToolSwitches switches) {
  if (!switches.on(kReadSwitch) || !switches.on(kNetworkSwitch) || !switches.on(kConsoleSwitch)) {
    co_return fail(
        "devtools: true needs the read, network and console tool groups: the drawer shows what "
        "those tools return (the user turned one off)");
  }
  // No tab carries a sharing mark until the page capture records one.
  co_return fail("devtools: true is refused: no agent may read this tab's capture yet");
}

void register_screenshot_tool(tools::ToolRegistry& registry) {
  registry.add("screenshot", screenshot_tool);
}

}  // namespace velkor::shots
