#pragma once
// The system's own records of what a page did: one request (NetEntry), one console line
// (ConsoleEntry) and one navigation (NavMark), read from drained JSON that the page may have
// faked. Every field is checked, clamped and redacted again here; an entry that cannot be read
// is skipped, never repaired into something else.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_records.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::capture {

using errors::HeaderPairs;
using errors::PageFrame;
using errors::UserAction;

enum class NetKind : std::uint8_t { fetch, xhr, resource };
std::string_view net_kind_name(NetKind kind);

enum class ConsoleLevel : std::uint8_t { log, info, warn, error, debug };
std::string_view console_level_name(ConsoleLevel level);
/// The level named exactly (lower case) by the text, or none.
std::optional<ConsoleLevel> parse_console_level(std::string_view text);

/// The browser's resource timing of one request. Durations in ms, sizes in bytes.
struct ResourceTiming {
  std::string initiatorType;  ///< at most 32 characters
  double dns = 0;
  double connect = 0;
  double tls = 0;
  double ttfb = 0;
  double download = 0;
  double queue = 0;
  double transferSize = 0;
  double encodedBodySize = 0;
  double decodedBodySize = 0;
  std::string nextHopProtocol;  ///< at most 16 characters
  bool detailed = false;        ///< false: a cross-origin entry without its phases
};

/// One request of a tab's network log.
struct NetEntry {
  std::uint64_t seq = 0;  ///< 0 until numbered
  NetKind kind = NetKind::fetch;
  std::optional<std::string> method;  ///< absent only for resource entries
  std::string url;                    ///< redacted
  std::uint16_t status = 0;           ///< 0: no answer
  std::int64_t ts = 0;
  double durationMs = 0;
  HeaderPairs requestHeaders;
  HeaderPairs responseHeaders;
  std::optional<std::string> requestBody;
  std::optional<std::string> responseBody;
  std::optional<std::string> bodyNote;
  bool bodyTruncated = false;
  std::optional<std::string> error;
  std::optional<ResourceTiming> timing;
  std::optional<std::string> initiator;  ///< "agent" for the program's own requests
  std::optional<std::string> rid;
  std::optional<std::string> statusText;
  std::optional<UserAction> action;
  std::optional<std::string> at;  ///< page_frame_text of where the page started it
};

/// One console line of a tab.
struct ConsoleEntry {
  std::uint64_t seq = 0;
  ConsoleLevel level = ConsoleLevel::log;
  std::optional<std::string> kind;  ///< "uncaught" or "unhandledrejection"
  std::string text;                 ///< at most 4,096 characters, line breaks kept
  std::optional<std::string> source;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> column;
  std::optional<std::string> stack;
  std::int64_t ts = 0;
  std::optional<PageFrame> at;
};

enum class NavKind : std::uint8_t { load, reload, spa };

/// One navigation of a tab's document.
struct NavMark {
  NavKind kind = NavKind::load;
  std::string url;
  std::uint64_t seq = 0;
  std::int64_t ts = 0;
};

/// One drained request entry (kind fetch or xhr), or none.
std::optional<NetEntry> parse_net(const json::Value& entry, std::int64_t now);
/// The console lines among `elements` (at most `limit` looked at).
std::vector<ConsoleEntry> parse_console_entries(const json::Value& elements, std::size_t limit,
                                                std::int64_t now);
/// The navigation marks among `elements` (at most `limit` looked at).
std::vector<NavMark> parse_nav_marks(const json::Value& elements, std::size_t limit,
                                     std::int64_t now);
/// The page location named by the entry's `at` text, or none.
std::optional<PageFrame> parse_stack_frame(const json::Value& entry);
/// "url:line:col".
std::string page_frame_text(const PageFrame& frame);

/// The JSON object tools print for a request (keys sorted; floats keep a fraction).
Result<json::Value> net_entry_to_json(const NetEntry& entry);
json::Value resource_timing_to_json(const ResourceTiming& timing);

}  // namespace velkor::capture
