#pragma once
// The parts of a DevTools WebSocket address that opening its socket needs.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velkor::engine {

struct ParsedWsUrl {
  std::string host;         ///< for name resolution (no brackets)
  std::string host_header;  ///< host[:port] as the URL writes it
  std::string port;
  std::string target;
};

/// A ws:// URL's host, port (80 when none is written) and request target ("/" when empty).
/// Failures: "not a valid URL"; "wss is not supported (no TLS)"; "unsupported URL scheme
/// {scheme}"; "the URL has no host".
Result<ParsedWsUrl> parse_ws_url(std::string_view url);

}  // namespace velkor::engine
