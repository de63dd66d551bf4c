#pragma once
// What a URL typed by a person, an agent or a test may be, and when two URLs or hosts name
// the same place. Parsing follows the WHATWG URL Standard.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace velkor::util {

enum class HostKind { none, domain, ipv4, ipv6, opaque };

/// A parsed URL, copied out of the parser so that headers stay free of it.
struct Url {
  std::string href;      ///< the standard serialisation
  std::string scheme;    ///< lower case, without the colon
  std::string username;  ///< possibly empty
  std::optional<std::string> password;
  HostKind host_kind = HostKind::none;
  std::string host;                   ///< as the URL writes it (IPv6 in brackets); empty when none
  std::optional<std::uint16_t> port;  ///< absent when default or not given
  std::string path;                   ///< the path (before query and fragment)
  std::string query;                  ///< with its "?" or empty
  std::string fragment;               ///< with its "#" or empty

  bool has_host() const { return host_kind != HostKind::none; }
  bool operator==(const Url&) const = default;
};

/// Parses an absolute URL; the error is a short description of what is wrong.
Result<Url> parse_url(std::string_view text);

/// Resolves a reference (absolute or relative) against an absolute base URL.
Result<Url> resolve_url(std::string_view reference, std::string_view base);

/// The value of one application/x-www-form-urlencoded field: percent escapes decoded, "+" read
/// as a space, ending at the first "&".
std::string form_field_value(std::string_view text);

/// Turns typed text into a URL a tab may open: only http and https with a host and no
/// embedded credentials; a missing scheme becomes https, or http for local addresses.
Result<Url> normalize_url_to_open(std::string_view text);

/// The origin text the protection and credential rules compare; "null" when opaque.
std::string url_origin(const Url& url);

/// The origin as the URL Standard serialises it: scheme, "://", host and ":" with the port only
/// when it is not the scheme's default; "null" for an opaque origin (file:, data:, about:…).
std::string ascii_origin(const Url& url);

/// A host in comparable form: a domain in ASCII lower case, or an address value.
struct HostValue {
  HostKind kind = HostKind::domain;  ///< domain, ipv4 or ipv6
  std::string domain;
  std::uint32_t ipv4 = 0;
  std::array<std::uint8_t, 16> ipv6{};
  bool operator==(const HostValue&) const = default;
};

/// Nothing when the text is not a usable host.
std::optional<HostValue> normalize_host(std::string_view text);

/// The explicit port, else the scheme's default (http and ws 80, https and wss 443, ftp 21);
/// nothing for other schemes.
std::optional<std::uint16_t> url_port(const Url& url);

/// Whether two host texts name one host (a domain never equals an address).
bool same_host(std::string_view a, std::string_view b);

// --- application/x-www-form-urlencoded, as the URL Standard reads and writes it ---------------

/// One name and value, decoded.
using FormPair = std::pair<std::string, std::string>;

/// The text encoded by the form serializer: ASCII letters, digits, "*", "-", "." and "_" stay,
/// a space becomes "+", every other byte "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

/// The text encoded as JavaScript's encodeURIComponent encodes it (the URL Standard's component
/// percent-encode set): ASCII letters, digits and "-_.!~*'()" stay, every other byte "%" and two
/// upper-case hexadecimal digits.
std::string component_percent_encode(std::string_view text);

/// The pairs of a form text in order: pieces split at "&" (empty ones skipped), name and value
/// split at the first "=" (none: an empty value), "+" read as a space, percent escapes decoded,
/// invalid UTF-8 replaced by U+FFFD.
std::vector<FormPair> form_decode(std::string_view text);

/// The pairs encoded as "name=value" joined by "&".
std::string form_encode(const std::vector<FormPair>& pairs);

}  // namespace velkor::util
