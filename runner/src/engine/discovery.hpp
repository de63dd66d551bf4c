#pragma once
// Learning a browser's WebSocket address from its DevTools HTTP endpoint: the one HTTP
// request the program writes itself, GET /json/version on a TCP connection, its answer read
// with Beast's HTTP parser.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "host/page_host.hpp"
#include "util/result.hpp"

namespace velkor::engine {

/// Where a DevTools HTTP endpoint listens.
struct DevtoolsEndpoint {
  DevtoolsEndpoint() = default;
  DevtoolsEndpoint(std::string host, std::uint16_t port) : host(std::move(host)), port(port) {}
  std::string host;  ///< as the URL writes it (a name or an address)
  std::uint16_t port = 80;
};

/// Asks the endpoint for /json/version within 3 s and returns its webSocketDebuggerUrl. The
/// answer's body is what HTTP delimits (Content-Length, chunks); an answer that is not HTTP
/// the parser can read, or is longer than 256 KiB, is read as a whole by parse_json_version.
/// Failures: "{host}:{port} did not answer /json/version", "{host}:{port}: {error}", the
/// system's error text, or a failure of parse_json_version.
Async<Result<std::string>> fetch_json_version(DevtoolsEndpoint endpoint);

/// Reads the ws:// URL out of a whole HTTP answer: status 200, then the stretch from the
/// body's first "{" to its last "}" as JSON. Failures: "/json/version answered {status line}",
/// "no JSON in /json/version", "/json/version is not JSON: {error}",
/// "/json/version has no webSocketDebuggerUrl".
Result<std::string> parse_json_version(std::string_view answer);

}  // namespace velkor::engine
