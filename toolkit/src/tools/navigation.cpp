/*
 * Serves five tool names with one handler; which movement is made comes from the call's
 * nav_action. The handler notes the current document, asks the host to navigate, then waits and
 * reports where the tab ended up.
 */
#include "tools/navigation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "tools/page_wait.hpp"

namespace velkor::tools {
namespace {

constexpr std::uint64_t kDefaultLimitMs = 10000;
constexpr std::uint64_t kMinLimitMs = 500;
constexpr std::uint64_t kMaxLimitMs = 30000;
constexpr std::uint64_t kGraceMs = 2000;
constexpr std::uint64_t kQuietMs = 500;

std::uint64_t navigation_limit_ms(const json::Value& args) {
  const auto given = arg_u64(args, "timeoutMs");
  if (!given) return kDefaultLimitMs;
  // Out-of-range values are pulled in rather than refused: 100 becomes 500 and 60000 becomes
  // 30000.
  return std::clamp(*given, kMinLimitMs, kMaxLimitMs);
}

Async<ToolResult> navigation_tool(const ToolCall& call) {
  // The document before, so that wait_for can tell a later navigation from this one.
  auto before = co_await current_document(call.context, call.tab_id);
  // If the page cannot be read, the URL from the tab list with an empty document id stands in, so
  // the wait still has a baseline.
  if (!before) before = server::TabDocument(call.tab ? call.tab->url : std::string(), "");
  call.state().remember_tab_document(call.tab_id, *before);

  // nav_action is dereferenced unchecked, so it must be set before this handler runs.
  auto navigated = co_await call.host().navigate_tab(call.tab_id, *call.nav_action);
  if (!navigated) co_return fail(std::move(navigated.error()));

  const WaitTimes times{kGraceMs, navigation_limit_ms(call.args), kQuietMs};
  const NavOutcome outcome =
      co_await wait_timed(call.context, call.tab_id, std::move(*before), times);

  json::Value result = json::Value::object();
  add_navigation_fields(result, action_outcome(outcome));
  // Seeing no navigation is an ordinary result with a note, not an error.
  if (!outcome.navigated) {
    result["note"] =
        "no navigation was seen within the wait: there may be nowhere to go (back/forward), or "
        "the page refused";
  }
  result["waitedMs"] = outcome.elapsed_ms;
  co_return LabelledValue{fmt::format("where tab {} landed", call.tab_id), std::move(result)};
}

}  // namespace

void register_navigation_tools(ToolRegistry& registry) {
  for (const char* name : {"navigate", "back", "forward", "reload", "hard_reload"})
    registry.add(name, navigation_tool);
}

}  // namespace velkor::tools
