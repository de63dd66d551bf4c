#pragma once
// The network tool's reading of its arguments and its answer: one compact line per request (or
// chosen fields, or whole entries), oldest first, with the cursor for polling, and the hint
// that a tab's own requests started failing with 401 or 403 after earlier successes.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/records.hpp"
#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::tools {

enum class NetDetail : std::uint8_t { compact, fields, full };

/// The parsed arguments of network_requests.
struct NetQuery {
  hub::NetFilter filter;
  bool includeBodies = false;
  NetDetail detail = NetDetail::compact;
  std::vector<std::string> fields;  ///< fields mode: the chosen keys in order
};

Result<NetQuery> query_network_requests(const json::Value& args);
std::optional<hub::StatusFilter> parse_status_filter(std::string_view text);
std::string unknown_field_error(std::string_view text);
json::Value value_of_net_entry(const capture::NetEntry& entry, NetDetail detail,
                               const std::vector<std::string>& fields = {});
std::string format_network_line(const capture::NetEntry& entry,
                                const std::optional<std::string>& origin);
std::string short_request_url(std::string_view url, const std::optional<std::string>& origin);
std::string format_byte_size(double bytes);
std::string initiator_text(const capture::NetEntry& entry);
/// scheme://host[:port] of a URL; none when it does not parse or its origin is opaque.
std::optional<std::string> parse_url_origin(std::string_view url);
std::optional<std::string> own_requests_hint(const hub::CaptureHub& hub, std::string_view tab,
                                             const std::string& origin);

struct NetworkAnswer {
  std::string label;
  std::string body;
  std::string note;
  json::Value value;
};
/// The answer for the entries of a query (bodies already removed unless asked for).
NetworkAnswer network_answer(std::string_view tab_id, const NetQuery& query,
                             const hub::LogPage<capture::NetEntry>& page,
                             const std::optional<std::string>& origin,
                             const std::optional<std::string>& hint);

}  // namespace velkor::tools
