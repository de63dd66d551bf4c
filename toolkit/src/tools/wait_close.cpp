#include "tools/wait_close.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "tools/page_compare.hpp"
#include "tools/page_wait.hpp"
#include "tools/targets.hpp"

namespace velkor::tools {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

constexpr std::uint64_t kDefaultWaitMs = 5000;
constexpr std::uint64_t kMinWaitMs = 50;
constexpr std::uint64_t kMaxWaitMs = 30000;
constexpr std::uint64_t kNavigationQuietMs = 500;
constexpr std::int64_t kIdleQuietMs = 500;
constexpr milliseconds kIdlePause{150};
constexpr milliseconds kPageMargin{3000};
constexpr milliseconds kDirtyFormsLimit{3000};

json::Value answer_member_or_null(const json::Value& answer, const char* key) {
  if (answer.is_object()) {
    if (auto it = answer.find(key); it != answer.end()) return *it;
  }
  return nullptr;
}

Async<ToolResult> wait_for_navigation(const ToolCall& call, std::uint64_t timeout) {
  std::optional<server::TabDocument> before = call.state().tab_document(call.tab_id);
  if (!before) before = co_await current_document(call.context, call.tab_id);
  if (!before) before = server::TabDocument();
  const WaitTimes times{timeout, timeout, kNavigationQuietMs};
  const NavOutcome outcome =
      co_await wait_timed(call.context, call.tab_id, std::move(*before), times);
  json::Value answer = json::Value::object();
  answer["met"] = outcome.navigated;
  add_navigation_fields(answer, action_outcome(outcome));
  answer["waitedMs"] = outcome.elapsed_ms;
  co_return LabelledValue{fmt::format("where tab {} landed", call.tab_id), std::move(answer)};
}

Async<ToolResult> wait_for_network(const ToolCall& call, std::uint64_t timeout) {
  const auto start = WaitClock::now();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const PageReading reading = co_await page_info(start, call.context, call.tab_id, true);
    const bool idle = reading.loading != Loading::yes &&
                      (!reading.ready_state || *reading.ready_state == "complete") &&
                      reading.in_flight == 0 && reading.quiet_for_ms >= kIdleQuietMs;
    json::Value answer = json::Value::object();
    if (idle) {
      answer["met"] = true;
      answer["waitedMs"] = reading.elapsed_ms;
      co_return Plain{std::move(answer)};
    }
    if (reading.elapsed_ms >= timeout) {
      answer["met"] = false;
      answer["waitedMs"] = reading.elapsed_ms;
      answer["inflight"] = reading.in_flight;
      answer["loading"] = reading.loading == Loading::yes;
      answer["readyState"] =
          reading.ready_state ? json::Value(*reading.ready_state) : json::Value(nullptr);
      co_return Plain{std::move(answer)};
    }
    pause.expires_after(kIdlePause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

Async<ToolResult> wait_in_page(const ToolCall& call, std::uint64_t timeout) {
  const auto text = arg_str(call.args, "text");
  const auto ref = arg_str(call.args, "ref");
  if (ref) {
    if (auto checked = parse_ref(*ref); !checked) co_return fail(std::move(checked.error()));
  }
  json::Value args = json::Value::object();
  args["text"] = text ? json::Value(*text) : json::Value(nullptr);
  args["ref"] = ref ? json::Value(*ref) : json::Value(nullptr);
  args["gone"] = arg_bool(call.args, "gone");
  args["timeoutMs"] = timeout;
  auto answer = co_await run_page_op(call.context, call.tab_id, "waitFor", std::move(args),
                                     milliseconds(timeout) + kPageMargin);
  if (!answer) co_return fail(std::move(answer.error()));
  json::Value result = json::Value::object();
  result["met"] = answer_member_or_null(*answer, "met");
  result["waitedMs"] = answer_member_or_null(*answer, "waitedMs");
  co_return Plain{std::move(result)};
}

Async<ToolResult> wait_for_tool(const ToolCall& call) {
  const auto given = arg_u64(call.args, "timeoutMs");
  const std::uint64_t timeout = given ? std::clamp(*given, kMinWaitMs, kMaxWaitMs) : kDefaultWaitMs;
  if (arg_bool(call.args, "navigation")) co_return co_await wait_for_navigation(call, timeout);
  if (arg_bool(call.args, "networkIdle")) co_return co_await wait_for_network(call, timeout);
  if (arg_str(call.args, "text") || arg_str(call.args, "ref"))
    co_return co_await wait_in_page(call, timeout);
  co_return fail("wait_for needs text, ref, networkIdle or navigation");
}

bool dirty_count(const json::Value& answer, std::uint64_t& dirty) {
  const auto count = arg_u64(answer, "dirty");
  if (!count || *count == 0) return false;
  dirty = *count;
  return true;
}

Async<ToolResult> close_tab_tool(const ToolCall& call) {
  if (!call.tab) co_return fail(tab_gone_error(call.tab_id));
  if (call.tab->kind == host::TabInfo::Kind::Streaming)
    co_return fail("close_tab is not available on streaming tabs");
  if (!call.switches.on(catalog::Switch::manage_tabs))
    co_return fail(fmt::format(
        "tab {} was opened by the user. Closing it needs the Manage tabs group, which is off "
        "(Velkor \u2192 Settings \u2192 Developer). Tabs you open with open_tab can be closed.",
        call.tab_id));
  const auto browser_tabs = std::count_if(call.tabs.begin(), call.tabs.end(), [](const auto& tab) {
    return tab.kind == host::TabInfo::Kind::Browser;
  });
  if (browser_tabs < 2) co_return fail("this is the last open tab: Velkor never closes it");
  if (!arg_bool(call.args, "force")) {
    auto dirty = co_await run_page_op(call.context, call.tab_id, "dirtyForms",
                                      json::Value::object(), kDirtyFormsLimit);
    std::uint64_t count = 0;
    if (dirty && dirty_count(*dirty, count))
      co_return fail(fmt::format(
          "tab {} has {} form field(s) with text that was typed and not sent. Nothing was "
          "closed; call close_tab again with force: true to close it anyway.",
          call.tab_id, count));
  }
  auto closed = co_await call.host().close_tab(call.tab_id);
  if (!closed) co_return fail(std::move(closed.error()));
  json::Value answer = json::Value::object();
  answer["tabId"] = call.tab_id;
  answer["closed"] = true;
  co_return Plain{std::move(answer)};
}

}  // namespace

void register_wait_and_close_tools(ToolRegistry& registry) {
  registry.add("wait_for", wait_for_tool);
  registry.add("close_tab", close_tab_tool);
}

}  // namespace velkor::tools
