/*
 * Reads one tab's records out of the hub kept by the host session's capture and turns them into
 * the structs and JSON that test runs use. The drain is the one coroutine: await it first, because
 * the readers query the hub as it stands and bring nothing in from the page. A position taken
 * before an action goes back in as `since` afterwards, in the request filter or the error group
 * listing, to leave out what came earlier.
 */
#include "testexec/captured.hpp"

#include <boost/asio/awaitable.hpp>

#include "capture/records.hpp"
#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "server/capture_drain.hpp"
#include "tools/error_inbox.hpp"
#include "tools/network_requests.hpp"

namespace velkor::testexec {

namespace {

// Gives a const reference and no ownership, so the readers below can query the hub but not change
// it.
const hub::CaptureHub& hub_of(const tools::ToolContext& session) {
  return session.server().host_session().capture().hub;
}

// Strings, headers and bodies are copied, so the result doesn't depend on the query page the entry
// came from.
CapturedRequest captured_request(const capture::NetEntry& entry,
                                 const std::optional<std::string>& origin) {
  CapturedRequest out;
  out.seq = entry.seq;
  out.kind = std::string(capture::net_kind_name(entry.kind));
  out.method = entry.method;
  out.url = entry.url;
  out.status = entry.status;
  out.duration_ms = entry.durationMs;
  out.request_headers = entry.requestHeaders;
  out.response_headers = entry.responseHeaders;
  out.request_body = entry.requestBody;
  out.response_body = entry.responseBody;
  out.error = entry.error;
  out.line = tools::format_network_line(entry, origin);
  return out;
}

}  // namespace

// The session and tab are taken by value because the coroutine's frame must own them across
// suspension.
Async<Result<void>> drain_page_capture(tools::ToolContext session, std::string tab) {
  co_return co_await server::drain_page_capture(
      session.host(), session.server().host_session().capture(), std::move(tab));
}

std::uint64_t network_position(const tools::ToolContext& session, const std::string& tab) {
  hub::NetFilter everything;
  // Only nextSince is read, so one entry is enough; no other filter field is set, which keeps the
  // position independent of URL, method or status.
  everything.limit = 1;
  return hub::query_network_log(hub_of(session), tab, everything).nextSince;
}

std::uint64_t error_position(const tools::ToolContext& session, const std::string& tab) {
  return hub::query_error_groups(hub_of(session), tab, 0).nextSeq;
}

Result<std::vector<CapturedRequest>> query_requests(const tools::ToolContext& session,
                                                    const std::string& tab,
                                                    const json::Value& filter,
                                                    const std::optional<std::string>& origin) {
  auto query = tools::query_network_requests(filter);
  if (!query) return fail(query.error());
  // The run's secret values must be in the filter before the query runs; without a secret set, the
  // field stays as parsing left it.
  if (session.secrets) query->filter.masked = session.secrets->values();
  const auto page = hub::query_network_log(hub_of(session), tab, query->filter);
  std::vector<CapturedRequest> out;
  out.reserve(page.entries.size());
  for (const capture::NetEntry& entry : page.entries)
    out.push_back(captured_request(entry, origin));
  return out;
}

std::vector<CapturedConsole> console_problems_after(const tools::ToolContext& session,
                                                    const std::string& tab, std::uint64_t since,
                                                    std::uint32_t limit) {
  hub::ConsoleFilter filter;
  // Levels are part of the query, so `limit` counts only errors and warnings and other messages
  // take none of its places.
  filter.levels =
      std::vector<capture::ConsoleLevel>{capture::ConsoleLevel::error, capture::ConsoleLevel::warn};
  filter.since = since;
  filter.limit = limit;
  std::vector<CapturedConsole> out;
  for (const capture::ConsoleEntry& entry :
       hub::query_console_log(hub_of(session), tab, filter).entries) {
    out.push_back(CapturedConsole{std::string(capture::console_level_name(entry.level)), entry.kind,
                                  entry.text, entry.source, entry.line, entry.column});
  }
  return out;
}

// Uses the same parser as list_error_groups, so a name accepted here is not skipped there.
bool is_error_kind(std::string_view text) {
  return tools::parse_error_kind(text).has_value();
}

json::Value list_error_groups(const tools::ToolContext& session, const std::string& tab,
                              const catalog::ToolSwitches& switches, std::uint64_t since,
                              const std::optional<std::vector<std::string>>& kinds) {
  std::optional<std::vector<errors::ErrorKind>> wanted;
  if (kinds) {
    // Creates the list even if no name parses: {"http", "foo"} filters by http alone, and {"foo"}
    // passes an empty list, not the absent one that means every kind.
    wanted.emplace();
    for (const std::string& name : *kinds) {
      if (auto kind = tools::parse_error_kind(name)) wanted->push_back(*kind);
    }
  }
  return tools::list_error_groups(hub::query_error_groups(hub_of(session), tab, since), switches,
                                  wanted);
}

std::optional<json::Value> error_detail_entry(const tools::ToolContext& session,
                                              const std::string& tab, std::string_view id,
                                              const catalog::ToolSwitches& switches) {
  auto detail = hub::error_group_detail(hub_of(session), tab, id);
  // An unknown id and a switched-off kind both give nullopt, so the caller can't tell them apart.
  if (!detail || !tools::error_kind_visible(detail->group.kind, switches)) return std::nullopt;
  std::vector<errors::ErrorOccurrence> samples;
  // Walks from the back and stops at two: occurrences 1, 2, 3 give 3, 2, and a single one gives
  // just itself.
  for (auto it = detail->occurrences.rbegin();
       it != detail->occurrences.rend() && samples.size() < 2; ++it) {
    samples.push_back(*it);
  }
  return json::Value{{"group", tools::value_of_error_group(detail->group)},
                     {"samples", tools::value_of_error_occurrences(samples)}};
}

// Records captured after the call don't appear in the returned vector; drain and call again to see
// them.
std::vector<model::PerfRecord> perf_records_of_tab(const tools::ToolContext& session,
                                                   const std::string& tab) {
  return hub::perf_records_of_tab(hub_of(session), tab);
}

}  // namespace velkor::testexec
