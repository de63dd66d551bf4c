#include "ui/drawer_tool.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "feed/feed.hpp"
#include "json/value_fwd.hpp"
#include "server/capture_drain.hpp"
#include "tools/dispatch.hpp"
#include "ui/panel.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::ui {

namespace {

server::CaptureState& capture_of(const tools::ToolCall& call) {
  return call.state().host_session().capture();
}

// The DevTools drawer request: the selected request is looked up in the tab's feed after a
// drain; the host shows the drawer or refuses.
Async<tools::ToolResult> devtools_show_tool(const tools::ToolCall& call) {
  auto request = parse_ui_panel_request(call.args);
  if (!request) co_return fail(std::move(request.error()));
  if (call.tab && call.tab->kind == host::TabInfo::Kind::Streaming)
    co_return fail("the DevTools drawer exists only for browser tabs, not streaming ones");
  DrawerRequest drawer;
  drawer.tab_id = call.tab_id;
  drawer.close = request->close;
  drawer.view = request->view;
  json::Value selected;
  if (request->requestId) {
    // A tab that closed or crashed before the drain leaves the feed as it was, which is what the
    // request is looked up in.
    (void)co_await server::drain_page_capture(call.host(), capture_of(call), call.tab_id);
    const auto rows = feed::tab_feed_entries(capture_of(call).hub.feed, call.tab_id, 0).first;
    const feed::FeedEntry* row = nullptr;
    for (const auto& candidate : rows) {
      const auto* seq = std::get_if<std::uint64_t>(&*request->requestId);
      if (seq ? candidate.seq == *seq
              : candidate.id == std::get<std::string>(*request->requestId)) {
        row = &candidate;
        break;
      }
    }
    if (!row)
      co_return fail(fmt::format(
          "no such request in tab {}'s DevTools log: use network_requests for its seq (or "
          "id={{request id}}) first",
          call.tab_id));
    selected = json::Value{{"id", row->id}, {"seq", row->seq}};
    if (call.switches.on(catalog::Switch::network)) {
      selected["method"] = row->method;
      selected["url"] = util::clip_text(row->url, 300, false);
      selected["status"] = row->status ? json::Value(*row->status) : json::Value();
    }
    drawer.request_id = row->id;
    drawer.detail = request->detail.value_or(PanelDetail::timing);
  }
  drawer.ts = util::now_unix_ms();
  const std::optional<DrawerView> view = drawer.view;
  auto shown = co_await show_devtools_drawer(call.host(), call.tab_id, std::move(drawer));
  if (!shown) co_return fail(std::move(shown.error()));
  json::Value answer = json::Value{{"tabId", call.tab_id}, {"drawer", std::move(*shown)}};
  answer["view"] = view ? json::Value(std::string(drawer_view_name(*view))) : json::Value();
  if (!selected.is_null()) answer["request"] = std::move(selected);
  co_return tools::Plain{std::move(answer)};
}

}  // namespace

void register_drawer_tool(tools::ToolRegistry& registry) {
  registry.add("devtools_show", devtools_show_tool);
}

}  // namespace velkor::ui
