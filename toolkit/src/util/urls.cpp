/*
 * Wraps the ada parser: parse_url and resolve_url copy its result into an owned Url, and on
 * failure read the text a second time to name a likely reason. normalize_url_to_open builds on
 * parse_url and adds the rules for what a tab may open. The origin functions work on a finished
 * Url and parse again only for blob URLs, whose path is itself a URL. Hosts are compared through
 * normalize_host, which turns a text into a value that == can compare. The form functions stand
 * apart from Url, and nothing here keeps state between calls.
 */
#include "util/urls.hpp"

#include <ada.h>
#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::util {
namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool valid_port(std::string_view p) {
  if (p.empty()) return true;
  unsigned long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so a long run of digits stops early and v cannot overflow.
    if (v > 65535) return false;
  }
  return true;
}

// The parser says only that a text failed; this names the likely reason the way people
// know it, so that a message can tell what to fix.
std::string describe_failure(std::string_view text) {
  const std::string_view t = util::trim_white_space(text);
  const std::size_t colon = t.find(':');
  // colon > 0 also guards t[0]: an empty text has no colon and never reaches the index.
  bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                    ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'));
  for (std::size_t i = 0; has_scheme && i < colon; ++i) has_scheme = is_scheme_char(t[i]);
  if (!has_scheme) return "relative URL without a base";
  const std::string scheme = util::ascii_lower(t.substr(0, colon));
  if (!is_special_scheme(scheme) || scheme == "file") return "invalid URL";
  // For these schemes the parser takes any number of slashes of either kind, so "https:h" and
  // "https:\\h" both lead to the authority "h".
  std::string_view rest = t.substr(colon + 1);
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // The last "@" ends the credentials. They go before the port is looked for, or a colon in them
  // could be read as its start: "u:p@h:99999" leaves "h:99999", whose port is above 65535.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // Brackets are handled before the split at the last colon, which would cut an IPv6 address in
  // two.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return "invalid IPv6 address";
    std::string inner(authority.substr(1, close - 1));
    in6_addr addr{};
    if (::inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return "invalid IPv6 address";
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !valid_port(after.substr(1))))
      return "invalid port number";
    return "invalid URL";
  }
  std::string_view host = authority;
  if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    if (!valid_port(authority.substr(c + 1))) return "invalid port number";
  }
  if (host.empty()) return "empty host";
  const char last = host.back();
  if (last >= '0' && last <= '9') return "invalid IPv4 address";
  return "invalid international domain name";
}

// The getters return views into `u`, so each part is copied into a string of its own.
Url copy_url(const ada::url_aggregator& u) {
  Url out;
  out.href = std::string(u.get_href());
  std::string_view protocol = u.get_protocol();
  if (!protocol.empty() && protocol.back() == ':') protocol.remove_suffix(1);
  out.scheme = std::string(protocol);
  out.username = std::string(u.get_username());
  if (u.has_non_empty_password()) out.password = std::string(u.get_password());
  if (u.has_hostname()) {
    out.host = std::string(u.get_hostname());
    switch (u.host_type) {
      case ada::url_host_type::IPV4:
        out.host_kind = HostKind::ipv4;
        break;
      case ada::url_host_type::IPV6:
        out.host_kind = HostKind::ipv6;
        break;
      default:
        out.host_kind = u.is_special() ? HostKind::domain : HostKind::opaque;
        break;
    }
    if (out.host.empty()) out.host_kind = HostKind::none;
  }
  // The parser leaves out a default port and rejects one above 65535, so the cast loses nothing.
  const std::string_view port = u.get_port();
  if (!port.empty()) {
    unsigned v = 0;
    std::from_chars(port.data(), port.data() + port.size(), v);
    out.port = static_cast<std::uint16_t>(v);
  }
  out.path = std::string(u.get_pathname());
  out.query = std::string(u.get_search());
  out.fragment = std::string(u.get_hash());
  return out;
}

// The origin functions also use an empty result as the sign of a scheme whose origin is "null", so
// adding a scheme here changes them too.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_forbidden_in_open_url(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || util::is_white_space(c);
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  auto parsed = ada::parse<ada::url_aggregator>(text, nullptr);
  if (!parsed) return fail(describe_failure(text));
  return copy_url(*parsed);
}

Result<Url> resolve_url(std::string_view reference, std::string_view base) {
  auto parsed_base = ada::parse<ada::url_aggregator>(base, nullptr);
  // The base is checked first and described from its own text, so the message concerns the
  // argument that failed.
  if (!parsed_base) return fail(describe_failure(base));
  auto parsed = ada::parse<ada::url_aggregator>(reference, &*parsed_base);
  if (!parsed) return fail(describe_failure(reference));
  return copy_url(*parsed);
}

std::string form_field_value(std::string_view text) {
  const std::string_view value = text.substr(0, text.find('&'));
  // The value is put behind a made-up name so that the form reader decodes it. Only the first "="
  // splits, so "a=b+c&d" is cut to "a=b+c", read as "v=a=b+c", and gives "a=b c".
  ada::url_search_params params("v=" + std::string(value));
  auto got = params.get("v");
  return got ? std::string(*got) : std::string();
}

Result<Url> normalize_url_to_open(std::string_view text) {
  const std::string_view trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return fail("empty URL");
  if (util::scalar_count(trimmed) > 4096) return fail("URL longer than 4096 characters");
  // Must come before parsing: the parser silently drops tabs and line ends and escapes spaces, so
  // they could no longer be seen in its result.
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (is_forbidden_in_open_url(util::next_scalar(trimmed, pos)))
      return fail("URL contains whitespace or control characters");
  }
  std::string url_text(trimmed);
  const std::size_t sep = trimmed.find("://");
  bool keeps_scheme = sep != std::string_view::npos;
  for (std::size_t i = 0; keeps_scheme && i < sep; ++i) keeps_scheme = is_scheme_char(trimmed[i]);
  if (!keeps_scheme) {
    const std::string lower = util::ascii_lower(trimmed);
    for (std::string_view p :
         {"javascript:", "data:", "file:", "blob:", "about:", "vbscript:", "view-source:"}) {
      if (lower.starts_with(p)) return fail("only http and https URLs can be opened");
    }
    const bool local =
        lower.starts_with("localhost") || lower.starts_with("127.") || lower.starts_with("[::1]");
    url_text = (local ? "http://" : "https://") + url_text;
  }
  auto parsed = parse_url(url_text);
  if (!parsed) return fail("not a URL: " + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail("only http and https URLs can be opened, not " + parsed->scheme + ":");
  if (!parsed->has_host()) return fail("the URL has no host");
  if (!parsed->username.empty() || parsed->password)
    return fail("URLs with embedded credentials are refused");
  return parsed;
}

std::string ascii_origin(const Url& url) {
  if (url.scheme == "blob") {
    auto inner = parse_url(url.path);
    // Only an http or https inner URL gives its origin, so the call below goes one level deep at
    // most.
    if (!inner || (inner->scheme != "http" && inner->scheme != "https")) return "null";
    return ascii_origin(*inner);
  }
  if (!default_port(url.scheme) || !url.has_host()) return "null";
  std::string out = url.scheme + "://" + url.host;
  // No comparison with the default is needed, as the parser has already dropped a default port.
  if (url.port) out.append(":").append(std::to_string(*url.port));
  return out;
}

std::string url_origin(const Url& url) {
  if (url.scheme == "blob") {
    auto inner = parse_url(url.path);
    return inner ? url_origin(*inner) : "null";
  }
  const auto def = default_port(url.scheme);
  if (!def || !url.has_host()) return "null";
  const std::uint16_t port = url.port.value_or(*def);
  if (url.host_kind == HostKind::ipv4 || url.host_kind == HostKind::ipv6) {
    std::string out = url.scheme + "://" + url.host;
    if (port != *def) out.append(":").append(std::to_string(port));
    return out;
  }
  std::string domain = url.host;
  if (!domain.empty() && domain.back() == '.') domain.pop_back();
  if ((url.scheme == "http" && port == 80) || (url.scheme == "https" && port == 443))
    return url.scheme + "://" + domain;
  return url.scheme + "://" + domain + ":" + std::to_string(port);
}

std::optional<HostValue> normalize_host(std::string_view text) {
  std::string_view t = util::trim_white_space(text);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  if (t.empty()) return std::nullopt;

  std::string_view bare = t;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  {
    // Tried before the parser, which takes IPv6 only in brackets; this way "::1" and "[::1]" give
    // the same value.
    const std::string s(bare);
    HostValue v;
    v.kind = HostKind::ipv6;
    if (::inet_pton(AF_INET6, s.c_str(), v.ipv6.data()) == 1) return v;
  }

  // The host parser of the URL Standard is reached through a whole URL, so characters that
  // would end the host there are refused first: each of them is forbidden in a host anyway.
  const bool bracketed = t.front() == '[';
  for (char c : t) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' ||
        (c == ':' && !bracketed))
      return std::nullopt;
  }
  auto parsed = ada::parse<ada::url_aggregator>("http://" + std::string(t) + "/", nullptr);
  if (!parsed || !parsed->has_hostname() || !parsed->get_port().empty()) return std::nullopt;
  const std::string host(parsed->get_hostname());
  HostValue v;
  switch (parsed->host_type) {
    case ada::url_host_type::IPV4: {
      in_addr addr{};
      if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return std::nullopt;
      v.kind = HostKind::ipv4;
      v.ipv4 = ntohl(addr.s_addr);
      return v;
    }
    case ada::url_host_type::IPV6: {
      // The parser writes the address in brackets, which inet_pton does not accept.
      const std::string inner = host.substr(1, host.size() - 2);
      v.kind = HostKind::ipv6;
      if (::inet_pton(AF_INET6, inner.c_str(), v.ipv6.data()) != 1) return std::nullopt;
      return v;
    }
    default: {
      // Dots are trimmed again because parsing can produce new ones: "a%2E" decodes to "a.".
      std::string domain = host;
      while (!domain.empty() && domain.back() == '.') domain.pop_back();
      if (domain.empty()) return std::nullopt;
      v.kind = HostKind::domain;
      v.domain = std::move(domain);
      return v;
    }
  }
}

std::optional<std::uint16_t> url_port(const Url& url) {
  return url.port ? url.port : default_port(url.scheme);
}

bool same_host(std::string_view a, std::string_view b) {
  const auto x = normalize_host(a);
  const auto y = normalize_host(b);
  return x && y && *x == *y;
}

std::string form_urlencode(std::string_view text) {
  std::string out =
      ada::unicode::percent_encode(text, ada::character_sets::WWW_FORM_URLENCODED_PERCENT_ENCODE);
  // The set leaves spaces alone, and a "+" in the text is already "%2B" by now, so each "+"
  // written here stands for a space.
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

namespace {

// The userinfo set and "$", "%", "&", "+" and ",", in the parser's own bit layout.
constexpr std::array<std::uint8_t, 32> component_percent_encode_set() {
  std::array<std::uint8_t, 32> set{};
  for (std::size_t i = 0; i < set.size(); ++i)
    set[i] = ada::character_sets::USERINFO_PERCENT_ENCODE[i];
  for (const char c : std::string_view("$%&+,")) {
    const auto byte = static_cast<unsigned char>(c);
    // One bit for each byte value, 256 in all; a set bit means the byte is escaped. "$" is 36, so
    // it sets bit 4 of set[4].
    set[byte >> 3] |= static_cast<std::uint8_t>(1u << (byte & 7));
  }
  return set;
}

constexpr std::array<std::uint8_t, 32> kComponentPercentEncode = component_percent_encode_set();

}  // namespace

std::string component_percent_encode(std::string_view text) {
  return ada::unicode::percent_encode(text, kComponentPercentEncode.data());
}

std::vector<FormPair> form_decode(std::string_view text) {
  std::vector<FormPair> out;
  // The search-params reader drops one leading "?", which the form reader keeps as text.
  std::string input;
  if (text.starts_with('?')) input.push_back('?');
  input.append(text);
  const ada::url_search_params params(input);
  for (const auto& [name, value] : params)
    out.emplace_back(util::utf8_lossy(name), util::utf8_lossy(value));
  return out;
}

std::string form_encode(const std::vector<FormPair>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least "=", so the text is empty only before the first one: two empty
    // pairs give "=&=".
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace velkor::util
