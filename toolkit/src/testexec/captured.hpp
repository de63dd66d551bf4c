#pragma once
// What the page capture recorded about a tab, as test runs read it: the drain that brings it in,
// the positions where a run or a step began, and copies of the requests, console lines, Error
// Inbox groups and performance records after them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/perf_record.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// One captured request (URL, headers and bodies already redacted by the capture).
struct CapturedRequest {
  std::uint64_t seq = 0;
  std::string kind;  ///< "fetch", "xhr" or "resource"
  std::optional<std::string> method;
  std::string url;
  std::uint32_t status = 0;  ///< 0 when no answer came
  double duration_ms = 0;
  std::vector<std::pair<std::string, std::string>> request_headers;
  std::vector<std::pair<std::string, std::string>> response_headers;
  std::optional<std::string> request_body;
  std::optional<std::string> response_body;
  std::optional<std::string> error;
  std::string line;  ///< the network tool's one-line form, shortened for the page's origin
};

/// One captured console message (its text already redacted).
struct CapturedConsole {
  std::string level;
  std::optional<std::string> kind;
  std::string text;
  std::optional<std::string> source;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
};

/// Drains the tab's page into the capture stores; trouble is logged, and only a tab or browser
/// that is gone is answered.
Async<Result<void>> drain_page_capture(tools::ToolContext session, std::string tab);

/// The sequence number of the newest entry of the tab's network log.
std::uint64_t network_position(const tools::ToolContext& session, const std::string& tab);
/// The newest sequence number of the tab's Error Inbox.
std::uint64_t error_position(const tools::ToolContext& session, const std::string& tab);

/// The tab's requests matching a filter object in the network_requests tool's argument form
/// (urlContains, method, status, since, limit), oldest first; the tool's own refusal for a bad
/// filter. `origin` shortens the lines' URLs.
Result<std::vector<CapturedRequest>> query_requests(const tools::ToolContext& session,
                                                    const std::string& tab,
                                                    const json::Value& filter,
                                                    const std::optional<std::string>& origin);

/// The newest `limit` console messages of level error or warn after `since`, oldest first.
std::vector<CapturedConsole> console_problems_after(const tools::ToolContext& session,
                                                    const std::string& tab, std::uint64_t since,
                                                    std::uint32_t limit);

/// Whether the text names an Error Inbox kind (console, exception, rejection, http, network,
/// slow, resource).
bool is_error_kind(std::string_view text);

/// The errors tool's answer for the tab: {groups: [...]} of the groups new or recurred after
/// `since`, of the given kinds (none: every kind), without the kinds of a switched-off group.
json::Value list_error_groups(const tools::ToolContext& session, const std::string& tab,
                              const catalog::ToolSwitches& switches, std::uint64_t since,
                              const std::optional<std::vector<std::string>>& kinds);

/// {group, samples} of one Error Inbox group (the error_detail tool's form, and its last two
/// occurrences newest first), when it is known and its family's tool group is on.
std::optional<json::Value> error_detail_entry(const tools::ToolContext& session,
                                              const std::string& tab, std::string_view id,
                                              const catalog::ToolSwitches& switches);

/// A copy of the tab's performance records.
std::vector<model::PerfRecord> perf_records_of_tab(const tools::ToolContext& session,
                                                   const std::string& tab);

}  // namespace velkor::testexec
