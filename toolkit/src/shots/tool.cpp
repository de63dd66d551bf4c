/*
 * Handles a screenshot call in one of two ways. Without devtools it returns one image from the
 * capture code. With devtools it drains the tab's capture, asks check_devtools_history whether the
 * tab's recorded history may be shown, and only then takes the page and the user's own drawer as
 * two images. That order matters: the check reads the feed, so the drain has to come first, and a
 * refusal has to come before any picture is taken.
 */
#include "shots/tool.hpp"

#include <boost/asio/awaitable.hpp>

#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "server/capture_drain.hpp"
#include "shots/capture.hpp"

namespace velkor::shots {

namespace {

Async<tools::ToolResult> screenshot_tool(const tools::ToolCall& call) {
  auto options = parse_screenshot_options(call.args);
  if (!options) co_return fail(options.error());
  if (!options->devtools) {
    auto shot =
        co_await take_screenshot_with_cut(call.context, call.tab_id, call.switches, *options);
    if (!shot) co_return fail(shot.error());
    co_return tools::Image{std::move(shot->png), shot->cut.value_or("")};
  }
  // A tab that cannot be drained leaves the feed as it was; the history check below says what
  // is wrong with the tab.
  (void)co_await server::drain_page_capture(call.host(), call.state().host_session().capture(),
                                            call.tab_id);
  auto allowed = co_await check_devtools_history(call.state(), call.tab_id, call.switches);
  if (!allowed) co_return fail(allowed.error());
  // The flag is cleared on a copy so that the page is taken as a plain picture. The parser refuses
  // the other region and drawer options together with devtools, so mask is what this copy can
  // still carry; the drawer call below gets only the tab id.
  ScreenshotOptions page = *options;
  page.devtools = false;
  auto png = co_await take_screenshot(call.context, call.tab_id, call.switches, page);
  if (!png) co_return fail(png.error());
  auto drawer = co_await call.host().capture_devtools_drawer(call.tab_id);
  if (!drawer) co_return fail(drawer.error());
  co_return tools::Images{{std::move(*png), std::move(*drawer)}, json::Value::object()};
}

}  // namespace

Async<Result<void>> check_devtools_history(server::ServerState& state, std::string tab_id,
                                           catalog::ToolSwitches switches) {
  // All three groups are required; turning off any one of them refuses the call.
  if (!switches.on(catalog::Switch::read) || !switches.on(catalog::Switch::network) ||
      !switches.on(catalog::Switch::console)) {
    co_return fail(
        "devtools: true needs the read, network and console tool groups: the drawer shows what "
        "those tools return (the user turned one off)");
  }
  // The tab's capture began when it was taken into this host: what the feed holds from before
  // that mark was never meant for an agent.
  const hub::CaptureHub& hub = state.host_session().capture().hub;
  const std::optional<std::uint64_t> mark = hub::tab_start_mark(hub, tab_id);
  // Requests, console entries, navigations and issues are gathered into one list because their
  // seqs are all compared with the same mark. Nothing in this body suspends, so the mark and the
  // entries are read in one stretch.
  std::vector<std::uint64_t> seqs;
  for (const feed::FeedEntry& e : feed::tab_feed_entries(hub.feed, tab_id, 0).first) {
    seqs.push_back(e.seq);
  }
  for (const feed::FeedConsoleEntry& e : feed::tab_feed_console(hub.feed, tab_id, 0).first) {
    seqs.push_back(e.seq);
  }
  for (const feed::FeedNav& e : feed::tab_feed_navigations(hub.feed, tab_id, 0)) {
    seqs.push_back(e.seq);
  }
  for (const feed::FeedIssue& e : feed::tab_feed_issues(hub.feed, tab_id, 0).first) {
    seqs.push_back(e.seq);
  }
  if (!mark) co_return fail("devtools: true is refused: no agent may read this tab's capture yet");
  for (std::uint64_t seq : seqs) {
    // One old entry is enough to refuse. With a mark of 40, seq 40 is refused and 41 passes; a tab
    // with no entries passes as well.
    if (seq <= *mark) {
      co_return fail(
          "devtools: true is refused: the user's DevTools drawer holds history from before this "
          "tab was shared with AI. Reload after the user clears the drawer's history, or open the "
          "page with open_tab");
    }
  }
  co_return Result<void>{};
}

void register_screenshot_tool(tools::ToolRegistry& registry) {
  registry.add("screenshot", screenshot_tool);
}

}  // namespace velkor::shots
