#include "tools/page_wait.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "host/pagelib.hpp"
#include "hub/hub.hpp"
#include "server/capture_drain.hpp"
#include "util/time.hpp"

namespace velkor::tools {
namespace {

namespace asio = boost::asio;

constexpr auto kInfoLimit = std::chrono::milliseconds(1500);
constexpr auto kReadingPause = std::chrono::milliseconds(80);

std::optional<std::string> text_member(const nlohmann::json& answer, std::string_view key) {
  return arg_str(answer, key);
}

}  // namespace

server::TabDocument document_of(const nlohmann::json& answer) {
  PageDocument document = read_page_document(answer);
  return server::TabDocument(std::move(document.url), std::move(document.doc));
}

ActionOutcome action_outcome(const NavOutcome& outcome) {
  return ActionOutcome{outcome.url, outcome.navigated, outcome.new_document, outcome.settled};
}

Async<std::optional<server::TabDocument>> current_document(const ToolContext& context,
                                                           std::string tab_id) {
  auto info = co_await pagelib::run_page_op(context.host(), std::move(tab_id), "info",
                                            nlohmann::json::object(), kInfoLimit);
  if (!info) co_return std::nullopt;
  co_return document_of(*info);
}

Async<PageReading> page_info(WaitClock::time_point start, const ToolContext& context,
                             std::string tab_id, bool drain) {
  PageReading reading;
  auto state = co_await context.host().page_state(tab_id);
  if (state) {
    reading.address = state->url;
    reading.loading = state->loading ? Loading::yes : Loading::no;
  } else {
    reading.loading = Loading::unknown;
  }
  auto info = co_await pagelib::run_page_op(context.host(), tab_id, "info",
                                            nlohmann::json::object(), kInfoLimit);
  if (info) {
    if (auto url = text_member(*info, "url")) reading.address = std::move(url);
    reading.document = text_member(*info, "doc");
    reading.ready_state = text_member(*info, "readyState");
  }
  server::CaptureState& capture = context.server().host_session().capture();
  if (drain) co_await server::drain_page_capture(context.host(), capture, tab_id);
  const auto [in_flight, quiet] = hub::hub_network_quiet(capture.hub, tab_id, util::now_unix_ms());
  reading.in_flight = in_flight;
  reading.quiet_for_ms = quiet;
  reading.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(WaitClock::now() - start).count());
  co_return reading;
}

Async<NavOutcome> wait_timed(const ToolContext& context, std::string tab_id,
                             server::TabDocument before, WaitTimes times) {
  SettleState state(std::move(before.url), std::move(before.doc), times.grace_ms, times.limit_ms,
                    times.quiet_ms);
  const auto start = WaitClock::now();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    // A reading is dated by when it began to look at the tab, not when its answers came back:
    // on a busy machine one reading can outlast the whole grace, and a page that had no time to
    // start its navigation after the action must not be judged to have none.
    const auto began = WaitClock::now();
    PageReading reading = co_await page_info(start, context, tab_id, false);
    reading.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(began - start).count());
    if (auto outcome = settle_step(state, reading)) co_return std::move(*outcome);
    pause.expires_after(kReadingPause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace velkor::tools
