/*
 * Answers the two performance tools. Each handler first drains the tab's capture into the hub, the
 * state both share, then reads the tab's figures from it and wraps them with a label naming the
 * tab. The report and the statistics text are built by perf_report_json and network_stats_json;
 * the handlers only fetch arguments and pass on failures.
 */
#include "perf/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "perf/network_stats.hpp"
#include "perf/report.hpp"
#include "server/capture_drain.hpp"
#include "tools/args.hpp"
#include "tools/network_requests.hpp"

namespace velkor::perf {
namespace {

using tools::ToolCall;
using tools::ToolResult;

constexpr std::uint64_t kDefaultHistory = 5;
constexpr std::uint64_t kMaxHistory = 20;

server::CaptureState& capture_of(const ToolCall& call) {
  return call.state().host_session().capture();
}

// Both tools answer from what the page has done up to now, so the tab is drained first; a
// drain that fails leaves the hub as it was and is not the caller's concern.
Async<void> drain_tab(const ToolCall& call) {
  (void)co_await server::drain_page_capture(call.host(), capture_of(call), call.tab_id);
}

Async<ToolResult> page_performance_tool(const ToolCall& call) {
  co_await drain_tab(call);
  // No argument means 5 and 50 becomes 20; 0 stays 0 and gives a report without earlier loads or a
  // comparison.
  const std::uint64_t history =
      std::min(tools::arg_u64(call.args, "history").value_or(kDefaultHistory), kMaxHistory);
  const hub::CaptureHub& hub = capture_of(call).hub;
  // Kept in a local until the report is done, since perf_report_json holds a pointer into it while
  // it works.
  const auto records = hub::perf_records_of_tab(hub, call.tab_id);
  auto report = perf_report_json(call.tab_id, records, hub, tools::arg_u64(call.args, "navId"),
                                 tools::arg_str(call.args, "url"), history);
  if (!report) co_return fail(std::move(report.error()));
  co_return tools::LabelledTextValue{fmt::format("page performance of tab {}", call.tab_id),
                                     std::move(report->text), std::move(report->note),
                                     std::move(report->value)};
}

Async<ToolResult> network_stats_tool(const ToolCall& call) {
  co_await drain_tab(call);
  hub::CaptureHub& hub = capture_of(call).hub;
  const hub::NetworkStats stats = hub::endpoint_stats_of_tab(hub, call.tab_id);
  // A hint needs a known tab whose URL parses to an origin; in other cases the note is left empty
  // and the statistics are still given.
  std::optional<std::string> hint;
  if (call.tab)
    if (auto origin = tools::parse_url_origin(call.tab->url))
      hint = tools::own_requests_hint(hub, call.tab_id, *origin);
  co_return tools::LabelledText{fmt::format("per-endpoint network latency of tab {}", call.tab_id),
                                network_stats_json(stats), hint.value_or("")};
}

}  // namespace

void register_perf_tools(tools::ToolRegistry& registry) {
  registry.add("page_performance", page_performance_tool);
  registry.add("network_stats", network_stats_tool);
}

}  // namespace velkor::perf
