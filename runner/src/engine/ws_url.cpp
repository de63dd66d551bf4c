#include "engine/ws_url.hpp"

#include <ada.h>

namespace velkor::engine {

Result<ParsedWsUrl> parse_ws_url(std::string_view url) {
  auto parsed = ada::parse<ada::url_aggregator>(url);
  if (!parsed) return fail("not a valid URL");
  const std::string scheme(parsed->get_protocol());
  if (scheme != "ws:") {
    if (scheme == "wss:") return fail("wss is not supported (no TLS)");
    // Cuts the colon the parser keeps: "http:" is reported as "http".
    return fail("unsupported URL scheme " + scheme.substr(0, scheme.size() - 1));
  }
  ParsedWsUrl out;
  out.host = std::string(parsed->get_hostname());
  if (out.host.empty()) return fail("the URL has no host");
  out.port = parsed->get_port().empty() ? "80" : std::string(parsed->get_port());
  out.host_header = std::string(parsed->get_host());
  // Name resolution takes ::1, not [::1]; host_header keeps the brackets.
  if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  out.target = std::string(parsed->get_pathname()) + std::string(parsed->get_search());
  if (out.target.empty()) out.target = "/";
  return out;
}

}  // namespace velkor::engine
