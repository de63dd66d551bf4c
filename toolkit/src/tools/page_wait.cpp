#include "tools/page_wait.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <utility>

#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "server/capture_drain.hpp"
#include "tools/page_compare.hpp"
#include "util/own_strand.hpp"
#include "util/time.hpp"
#include "util/trace.hpp"

namespace velkor::tools {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr auto kInfoLimit = std::chrono::milliseconds(1500);
constexpr auto kReadingPause = std::chrono::milliseconds(80);

std::optional<std::string> text_member(const json::Value& answer, std::string_view key) {
  return arg_str(answer, key);
}

// For the run benchmark: the part of a finished wait that its rules imposed, as measured. A
// wait that saw no navigation was imposed for its grace; one that settled was imposed from the
// moment the network went quiet (as the deciding reading saw it) for the quiet time; one that
// ran to its limit was imposed whole. The rest of the wait was the page's own work or ours.
void trace_wait(const SettleState& state, const SettleResult& outcome,
                const SettleObservation& deciding, const WaitTimes& times, std::int64_t start_us,
                std::int64_t read_us) {
  const std::int64_t end_us = util::trace_clock_us();
  if (!state.navigation_seen) {
    util::trace_span("wait", "watch", start_us,
                     std::min(end_us, start_us + static_cast<std::int64_t>(times.grace_ms) * 1000));
    return;
  }
  if (!outcome.settled) {
    util::trace_span("wait", "limit", start_us, end_us);
    return;
  }
  // A tab never drained reads as quiet for ever.
  const std::int64_t quiet_began =
      read_us - std::min<std::int64_t>(deciding.quiet_for_ms, 86'400'000) * 1000;
  const std::int64_t quiet_from = std::max(start_us, quiet_began);
  const std::int64_t quiet_to =
      std::min(end_us, quiet_began + static_cast<std::int64_t>(times.quiet_ms) * 1000);
  if (quiet_to > quiet_from) util::trace_span("wait", "quiet", quiet_from, quiet_to);
}

// The pause before the next reading: the usual one, cut short when the wait's outcome can be
// decided sooner. A page without a sign of navigation is decided by the first reading that
// begins past the grace, and a quiet page by the first that finds it quiet long enough; a
// reading that came up to a pause after that moment would only make the action wait longer
// than its rules say.
std::chrono::milliseconds pause_before_next_reading(const SettleState& state,
                                                    const PageReading& reading,
                                                    WaitClock::duration elapsed) {
  using std::chrono::milliseconds;
  const auto until = [&](std::uint64_t ms) {
    // Rounded up to the timer's unit, so that the reading is sure to begin at the moment or
    // after it, and no more than a millisecond after.
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(milliseconds(ms) - elapsed));
  };
  milliseconds pause = std::min(kReadingPause, until(state.limit_ms));
  if (!state.navigation_seen) return std::min(pause, until(state.grace_ms));
  if (settles_once_quiet(reading) &&
      static_cast<std::uint64_t>(reading.quiet_for_ms) < state.quiet_ms) {
    const auto short_of_quiet =
        milliseconds(state.quiet_ms - static_cast<std::uint64_t>(reading.quiet_for_ms));
    pause = std::min(pause, short_of_quiet + milliseconds(1));
  }
  return pause;
}

}  // namespace

server::TabDocument document_of(const json::Value& answer) {
  PageDocument document = read_page_document(answer);
  return server::TabDocument(std::move(document.url), std::move(document.doc));
}

ActionOutcome action_outcome(const NavOutcome& outcome) {
  return ActionOutcome{outcome.url, outcome.navigated, outcome.new_document, outcome.settled};
}

Async<std::optional<server::TabDocument>> current_document(const ToolContext& context,
                                                           std::string tab_id) {
  auto info =
      co_await run_page_op(context, std::move(tab_id), "info", json::Value::object(), kInfoLimit);
  if (!info) co_return std::nullopt;
  co_return document_of(*info);
}

Async<PageReading> page_info(WaitClock::time_point start, const ToolContext& context,
                             std::string tab_id, bool drain) {
  PageReading reading;
  // The host's view of the tab and the page library's are asked together: each answer stands
  // on its own, and a poll that waited for one before asking the other took a round trip more
  // at every reading.
  auto [state, info] = co_await util::on_own_strand(
      context.host().page_state(tab_id) &&
      run_page_op(context, tab_id, "info", json::Value::object(), kInfoLimit));
  if (state) {
    reading.address = state->url;
    reading.loading = state->loading ? Loading::yes : Loading::no;
  } else {
    reading.loading = Loading::unknown;
  }
  if (info) {
    if (auto url = text_member(*info, "url")) reading.address = std::move(url);
    reading.document = text_member(*info, "doc");
    reading.ready_state = text_member(*info, "readyState");
  }
  server::CaptureState& capture = context.server().host_session().capture();
  // A tab that cannot be drained leaves the hub as it was; the reading takes what it holds.
  if (drain) (void)co_await server::drain_page_capture(context.host(), capture, tab_id);
  const auto [in_flight, quiet] = hub::hub_network_quiet(capture.hub, tab_id, util::monotonic_ms());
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
  const std::int64_t start_us = util::trace_on() ? util::trace_clock_us() : 0;
  for (;;) {
    // A reading is dated by when it began to look at the tab, not when its answers came back:
    // on a busy machine one reading can outlast the whole grace, and a page that had no time to
    // start its navigation after the action must not be judged to have none.
    const auto began = WaitClock::now();
    // The pause after the reading ends early when the page reports progress meanwhile (a new
    // document, DOMContentLoaded, load), so a loaded page is seen at once, not up to a pause
    // later.
    const std::uint64_t seen = context.host().page_progress(tab_id);
    PageReading reading = co_await page_info(start, context, tab_id, false);
    reading.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(began - start).count());
    if (auto outcome = settle_step(state, reading)) {
      if (util::trace_on())
        trace_wait(state, *outcome, reading, times, start_us, util::trace_clock_us());
      co_return std::move(*outcome);
    }
    co_await context.host().wait_page_progress(
        tab_id, seen, pause_before_next_reading(state, reading, WaitClock::now() - start));
  }
}

}  // namespace velkor::tools
