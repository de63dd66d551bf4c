#pragma once
// The records of the Error Inbox: what a page reported as going wrong (an error event), where
// it happened (a page location and its original source location), the user action before it,
// the request behind a request error, and the groups a tab's events are gathered into.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::errors {

/// The kind of an error event; the first three are page errors, the last four request errors.
enum class ErrorKind : std::uint8_t {
  console,
  exception,
  rejection,
  http,
  network,
  slow,
  resource
};

/// "console", "exception", "rejection", "http", "network", "slow", "resource".
std::string_view error_kind_name(ErrorKind kind);
/// The kind whose text equals `text` exactly (letter case matters), or none.
std::optional<ErrorKind> error_kind_from_str(std::string_view text);
/// True for http, network, slow and resource.
bool is_request_kind(ErrorKind kind);

enum class ActionKind : std::uint8_t { click, submit, key, navigate };
std::string_view action_kind_name(ActionKind kind);

/// The user action that preceded an error or a request. Labels are accessible names, never a
/// field's value.
struct UserAction {
  ActionKind kind = ActionKind::click;
  std::string label;                ///< at most 80 characters
  std::optional<std::string> role;  ///< at most 32 characters of A-Z, a-z, 0-9 and "-"
  std::int64_t ts = 0;              ///< Unix ms
  bool operator==(const UserAction&) const = default;
};

/// The original source location behind a page location, from a source map.
struct MappedLocation {
  std::string source;                               ///< at most 300 characters
  std::uint32_t line = 0;                           ///< 1-based
  std::uint32_t column = 0;                         ///< 1-based; the largest value on overflow
  std::optional<std::vector<std::string>> context;  ///< up to 3 lines of at most 300 characters
  std::uint32_t first_context_line = 1;             ///< 1-based line of the first context line
  bool operator==(const MappedLocation&) const = default;
};

/// A page location: a script URL (redacted), a line and a column, and its original location
/// once a source map resolved it.
struct PageFrame {
  std::string url;
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  std::optional<MappedLocation> resolved;
  bool operator==(const PageFrame&) const = default;
};

/// One metric of a Server-Timing header.
struct ServerTiming {
  std::string name;                 ///< 1 to 64 characters
  std::optional<double> dur;        ///< ms, 0 to 3,600,000
  std::optional<std::string> desc;  ///< at most 120 characters
  bool operator==(const ServerTiming&) const = default;
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

/// The request a request error is about.
struct ErrorRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::uint16_t> status;  ///< 1 to 999; none without an answer
  std::optional<double> durationMs;
  HeaderPairs requestHeaders;
  HeaderPairs responseHeaders;
  std::optional<std::string> responseBodyPreview;  ///< http only, at most 2,048 characters
  std::optional<std::vector<ServerTiming>> serverTiming;
  bool operator==(const ErrorRequest&) const = default;
};

/// One error event as read from a drain.
struct ErrorEvent {
  ErrorKind kind = ErrorKind::console;
  std::int64_t ts = 0;
  std::string pageUrl;
  std::string message;
  std::optional<std::string> stack;
  std::optional<PageFrame> source;
  std::optional<ErrorRequest> request;
  std::optional<UserAction> action;
};

/// One kept occurrence of a group.
struct ErrorOccurrence {
  std::int64_t ts = 0;
  std::string pageUrl;
  std::string message;  ///< the first 300 characters
  std::optional<std::uint16_t> status;
  std::optional<double> durationMs;
  std::optional<UserAction> action;
};

/// One group of a tab's Error Inbox; the latest members are those of the occurrence with the
/// greatest time seen.
struct ErrorGroup {
  std::string id;         ///< 16 lower-case hexadecimal digits
  std::uint64_t seq = 0;  ///< the tab's change counter at the group's last change
  ErrorKind kind = ErrorKind::console;
  std::string message;
  std::uint64_t count = 0;
  std::int64_t firstTs = 0;
  std::int64_t lastTs = 0;
  std::string pageUrl;
  std::optional<PageFrame> source;
  std::optional<std::string> stack;
  std::optional<ErrorRequest> request;
  std::optional<UserAction> action;
};

/// The group ids of one drain's events, for the DevTools feed.
struct ErrorLinks {
  struct Request {
    std::string method;
    std::string url;
    std::int64_t ts = 0;
    std::string id;
  };
  struct Console {
    std::int64_t ts = 0;
    ErrorKind kind = ErrorKind::console;
    std::string id;
  };
  struct Resource {
    std::string url;
    std::string id;
  };
  std::vector<Request> request_links;
  std::vector<Console> console_links;
  std::vector<Resource> resource_links;
};

}  // namespace velkor::errors
