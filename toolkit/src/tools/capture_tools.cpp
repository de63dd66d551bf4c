/*
 * Answers questions about a tab's console, network traffic and errors from the capture hub of the
 * host session. Each tool first drains the page's pending capture into that shared state and then
 * queries the hub, so the drain has to finish before the query. The answers pair a label with
 * text, a JSON value or both, and bad arguments or an unknown group come back as failures.
 */
#include "tools/capture_tools.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "server/capture_drain.hpp"
#include "tools/args.hpp"
#include "tools/console_messages.hpp"
#include "tools/error_inbox.hpp"
#include "tools/network_requests.hpp"

namespace velkor::tools {

namespace {

// Returns a reference to the session's one capture state, so what drain_tab adds is what the
// queries afterwards read.
server::CaptureState& capture_of(const ToolCall& call) {
  return call.state().host_session().capture();
}

// The tools answer from the hub; a tab that closed or crashed before the drain leaves it as it
// was, which is what they answer from.
Async<void> drain_tab(const ToolCall& call) {
  (void)co_await server::drain_page_capture(call.host(), capture_of(call), call.tab_id);
}

Async<ToolResult> console_messages_tool(const ToolCall& call) {
  co_await drain_tab(call);
  auto query = console_query_args(call.args);
  if (!query) co_return fail(std::move(query.error()));
  const auto page = hub::query_console_log(capture_of(call).hub, call.tab_id, query->filter);
  ConsoleAnswer answer = console_answer(call.tab_id, page, query->verbose);
  co_return LabelledTextValue{std::move(answer.label), std::move(answer.body),
                              std::move(answer.note), std::move(answer.value)};
}

Async<ToolResult> network_requests_tool(const ToolCall& call) {
  co_await drain_tab(call);
  auto query = query_network_requests(call.args);
  if (!query) co_return fail(std::move(query.error()));
  // `secrets` may be null, and then the filter keeps its own `masked`. The values have to be set
  // before the query below, which receives them through the filter.
  if (call.context.secrets) query->filter.masked = call.context.secrets->values();
  hub::CaptureHub& hub = capture_of(call).hub;
  auto page = hub::query_network_log(hub, call.tab_id, query->filter);
  // Bodies are removed from the page of results before network_answer reads it, so neither the
  // text nor the JSON value can take them from there unless the caller asked for them.
  if (!query->includeBodies) {
    for (auto& entry : page.entries) {
      entry.requestBody.reset();
      entry.responseBody.reset();
    }
  }
  // The origin stays empty when the call names no tab or its URL yields none. The hint depends on
  // it, so it is then left out as well.
  std::optional<std::string> origin;
  if (call.tab) origin = parse_url_origin(call.tab->url);
  std::optional<std::string> hint;
  if (origin) hint = own_requests_hint(hub, call.tab_id, *origin);
  NetworkAnswer answer = network_answer(call.tab_id, *query, page, origin, hint);
  co_return LabelledTextValue{std::move(answer.label), std::move(answer.body),
                              std::move(answer.note), std::move(answer.value)};
}

Async<ToolResult> errors_tool(const ToolCall& call) {
  co_await drain_tab(call);
  auto kinds = error_kinds_arg(call.args);
  if (!kinds) co_return fail(std::move(kinds.error()));
  // Without `sinceSeq` the query starts from 0.
  const std::uint64_t since = arg_u64(call.args, "sinceSeq").value_or(0);
  const auto list = hub::query_error_groups(capture_of(call).hub, call.tab_id, since);
  // The text and the JSON value are both built from the same list, switches and kinds, so they
  // describe the same groups.
  ErrorGroupsText text = format_error_groups(list, call.switches, since, *kinds);
  co_return LabelledTextValue{
      fmt::format("the Error Inbox of tab {} (messages, URLs and labels are page-controlled)",
                  call.tab_id),
      std::move(text.body), std::move(text.note), list_error_groups(list, call.switches, *kinds)};
}

Async<ToolResult> error_detail_tool(const ToolCall& call) {
  // A missing id becomes an empty string and goes through the same lookup as any other.
  const std::string id = arg_str(call.args, "id").value_or("");
  co_await drain_tab(call);
  auto detail = hub::error_group_detail(capture_of(call).hub, call.tab_id, id);
  if (!detail)
    co_return fail(fmt::format(
        "no error group {} in tab {} (it may have been cleared or evicted): call errors again", id,
        call.tab_id));
  // A group's kind is known only once it has been found, so this check follows the lookup. A group
  // of a hidden kind gets a refusal of its own instead of the message that no such group exists.
  if (!error_kind_visible(detail->group.kind, call.switches))
    co_return fail(error_kind_switched_off(detail->group.kind));
  co_return LabelledValue{
      fmt::format("an Error Inbox group of tab {}", call.tab_id),
      json::Value{{"group", value_of_error_group(detail->group)},
                  {"samples", value_of_error_occurrences(detail->occurrences)}}};
}

}  // namespace

void register_capture_tools(ToolRegistry& registry) {
  registry.add("console_messages", console_messages_tool);
  registry.add("network_requests", network_requests_tool);
  registry.add("errors", errors_tool);
  registry.add("error_detail", error_detail_tool);
}

}  // namespace velkor::tools
