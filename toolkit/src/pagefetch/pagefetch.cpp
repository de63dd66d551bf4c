/*
 * Checks a script's fetch arguments against the tab they are meant for, writes the accepted
 * request as JSON for the page, and rebuilds the page's answer as a result with credentials
 * redacted. The three steps share one PageFetchSpec: parse_page_fetch_args fills it,
 * page_fetch_spec_json serializes it, and parse_page_fetch_result takes the method and URL from it
 * rather than from the answer. A bad argument ends the parse with the first refusal found, while
 * in the answer a field of the wrong type is dropped or replaced by a default.
 */
#include "pagefetch/pagefetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::pagefetch {
namespace {

// Sizes are in bytes, except kQuotedChars, which counts characters. The refusal of a long URL
// spells out 4096 itself, so the two change together.
constexpr std::size_t kMaxUrlBytes = 4096;
constexpr std::size_t kMaxHeaders = 32;
constexpr std::size_t kMaxHeaderValueBytes = 1024;
constexpr std::size_t kMaxHeaderNameBytes = 64;
constexpr std::size_t kMaxBodyBytes = 262144;
constexpr std::size_t kMaxResponseBody = 1048576;
constexpr std::size_t kQuotedChars = 40;
// The refusal text in read_method repeats this list and has to follow it.
constexpr std::array<std::string_view, 6> kMethods = {"GET", "HEAD",  "POST",
                                                      "PUT", "PATCH", "DELETE"};
// Headers the browser owns or that would let a script change what the request is.
constexpr std::array<std::string_view, 21> kBrowserHeaders = {"te",
                                                              "via",
                                                              "host",
                                                              "origin",
                                                              "expect",
                                                              "referer",
                                                              "cookie2",
                                                              "upgrade",
                                                              "trailer",
                                                              "x-real-ip",
                                                              "forwarded",
                                                              "connection",
                                                              "keep-alive",
                                                              "x-http-method",
                                                              "content-length",
                                                              "x-forwarded-for",
                                                              "x-forwarded-host",
                                                              "transfer-encoding",
                                                              "x-method-override",
                                                              "x-forwarded-proto",
                                                              "x-http-method-override"};

// Cuts before quoting, so an overlong argument cannot flood an error message; the cut counts whole
// characters and does not split a UTF-8 sequence.
std::string quoted(std::string_view text, std::size_t chars) {
  return util::quote_name(util::first_scalars(text, chars));
}

bool is_header_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // next_scalar moves pos forward, which is why the loop has no step of its own. Testing decoded
    // characters matters: the second byte of "À" is 0x80 and would look like a control character
    // if bytes were tested.
    const char32_t c = util::next_scalar(text, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> finite_number(const json::Value& object, const char* key) {
  const json::Value* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  // NaN has to stop here: std::clamp would pass it through, and the cast to an integer that
  // follows for the status is undefined for it.
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

Result<std::string> read_method(const json::Value& args) {
  const json::Value* value = member(args, "method");
  // A null counts as not given, as it does for headers and body.
  if (!value || value->is_null()) return std::string("GET");
  if (!value->is_string()) return fail("method must be a string");
  // Trimmed and upper-cased before the lookup, so " post " is accepted and stored as "POST"; an
  // empty text matches nothing and is refused.
  const std::string method =
      util::ascii_upper(util::trim_white_space(value->get_ref<const std::string&>()));
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
    return fail(fmt::format("refused: method {} is not one of GET, HEAD, POST, PUT, PATCH, DELETE",
                            quoted(method, 20)));
  return method;
}

Result<std::vector<std::pair<std::string, std::string>>> read_headers(const json::Value& args) {
  std::vector<std::pair<std::string, std::string>> headers;
  const json::Value* value = member(args, "headers");
  if (!value || value->is_null()) return headers;
  if (!value->is_object()) return fail("headers must be an object of strings");
  if (value->size() > kMaxHeaders) return fail(fmt::format("at most {} headers", kMaxHeaders));
  // An object's members come in byte order of their names.
  for (const auto& [name, item] : value->items()) {
    // The name is checked before the value, so a forbidden header is refused by name whatever its
    // value holds.
    if (auto refusal = check_fetch_header_name(name)) return fail(std::move(*refusal));
    const std::string shown = quoted(name, kQuotedChars);
    if (!item.is_string()) return fail(fmt::format("header {} must be a string", shown));
    const std::string& text = item.get_ref<const std::string&>();
    // The control characters include tab, CR and LF, so a value cannot break into a second header
    // line.
    if (text.size() > kMaxHeaderValueBytes || has_control_character(text))
      return fail(fmt::format("header {}: a value is at most {} characters, on one line", shown,
                              kMaxHeaderValueBytes));
    // Any change the redactor would make marks the value as a credential. The message names the
    // header and leaves the value out, so the secret does not travel on in the error.
    if (redact::redact_values(text) != text)
      return fail(fmt::format(
          "refused: the value of header {}: looks like a credential, and a script does not send "
          "those",
          shown));
    // Names that differ only in case both land in this list. page_fetch_spec_json then keeps the
    // later one: with "Accept" and "accept", byte order puts the lower-case name last and its
    // value wins.
    headers.emplace_back(util::ascii_lower(name), text);
  }
  return headers;
}

}  // namespace

// Returns the refusal text, or nothing when a script may set the header. Names are limited to
// ASCII letters, digits and hyphens, so "x_id" is refused although HTTP itself allows the
// underscore.
std::optional<std::string> check_fetch_header_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxHeaderNameBytes ||
      !std::all_of(name.begin(), name.end(), is_header_name_char))
    return fmt::format("refused: {} is not a header name", quoted(name, kQuotedChars));
  // kBrowserHeaders and the prefixes are in lower case, so the name must be lowered first: "Host"
  // is caught as "host". Credential headers are tested before the browser's own, because their
  // refusal explains that the page's session is sent anyway.
  const std::string lower = util::ascii_lower(name);
  if (redact::is_sensitive_header(lower) || lower.starts_with("proxy-"))
    return fmt::format(
        "refused: velkor.fetch never sets the {} header. A credential does not go through a "
        "script's headers: the page's own session (cookies) is sent already, and there is no way "
        "to name a credential for a header",
        lower);
  if (lower.starts_with("sec-") ||
      std::find(kBrowserHeaders.begin(), kBrowserHeaders.end(), lower) != kBrowserHeaders.end())
    return fmt::format("refused: velkor.fetch does not set the {} header", lower);
  return std::nullopt;
}

// The order matters in two places: the tab's origin must be known before the URL can be compared
// with it, and the method must be settled before the body is judged.
Result<PageFetchSpec> parse_page_fetch_args(const json::Value& args, std::string_view tab_address) {
  PageFetchSpec spec;
  auto method = read_method(args);
  if (!method) return fail(std::move(method.error()));
  spec.method = std::move(*method);

  const json::Value* url_arg = member(args, "url");
  if (!url_arg || !url_arg->is_string())
    return fail("url is required: a path (/api/items) or an absolute URL on the tab's own origin");
  const std::string& url_text = url_arg->get_ref<const std::string&>();
  if (url_text.size() > kMaxUrlBytes) return fail("url longer than 4096 bytes");

  const auto tab = util::parse_url(tab_address);
  if (!tab) return fail("refused: the tab's address cannot be read, so its origin is unknown");
  // Other schemes have no host-based origin to compare with, so the same-origin rule below could
  // not be applied to them.
  if (tab->scheme != "http" && tab->scheme != "https")
    return fail(
        "refused: velkor.fetch needs a tab on an http(s) page; this one has no origin of its own "
        "(about:blank, a data: or file: page)");
  const std::string origin = util::ascii_origin(*tab);

  // Resolved as a browser would, against the tab's address: on a page at /shop/cart, "items"
  // becomes /shop/items. The origin is compared after this step because a text such as "//other/x"
  // looks like a path but names another host.
  const auto resolved = util::resolve_url(util::trim_white_space(url_text), tab_address);
  if (!resolved) return fail("refused: url does not parse");
  // The user name is tested for being non-empty, the password for being present.
  if (!resolved->username.empty() || resolved->password)
    return fail("refused: a URL with a user name or password is never fetched");
  // Origins are compared rather than hosts, so another scheme or port on the same host is refused
  // too. The address goes into the message redacted and cut to 200 characters, since its query may
  // carry a secret.
  if ((resolved->scheme != "http" && resolved->scheme != "https") ||
      util::ascii_origin(*resolved) != origin)
    return fail(fmt::format(
        "refused: velkor.fetch only reaches the tab's own origin ({}); {} is not it. Open a tab "
        "on that site and fetch from there",
        origin, util::first_scalars(redact::redact_url(resolved->href), 200)));
  spec.url = resolved->href;

  auto headers = read_headers(args);
  if (!headers) return fail(std::move(headers.error()));
  spec.headers = std::move(*headers);

  // An empty string is still a body, unlike null or a missing key.
  if (const json::Value* body = member(args, "body"); body && !body->is_null()) {
    if (!body->is_string())
      return fail("body must be a string (JSON.stringify an object yourself and set content-type)");
    const std::string& text = body->get_ref<const std::string&>();
    if (text.size() > kMaxBodyBytes)
      return fail(fmt::format("body longer than {} bytes", kMaxBodyBytes));
    // Without a method the default is GET, so a body given alone is refused here.
    if (spec.method == "GET" || spec.method == "HEAD")
      return fail(fmt::format("{} cannot have a body", spec.method));
    spec.body = text;
  }
  // The origin the URL was checked against travels with the request, as "expectOrigin".
  spec.expect_origin = origin;
  return spec;
}

std::string page_fetch_spec_json(const PageFetchSpec& spec) {
  json::Value headers = json::Value::object();
  for (const auto& [name, value] : spec.headers) headers[name] = value;
  json::Value request = json::Value::object();
  // The key is written even without a body: null means none, "" means an empty one.
  request["body"] = spec.body ? json::Value(*spec.body) : json::Value(nullptr);
  request["expectOrigin"] = spec.expect_origin;
  request["headers"] = std::move(headers);
  request["method"] = spec.method;
  request["url"] = spec.url;
  // Compact output on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where
  // the default handler would throw.
  return request.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// Fails only when the answer is not JSON. Valid JSON of another shape, such as a bare number,
// still gives a result: status 0, ok false and empty headers.
Result<json::Value> parse_page_fetch_result(std::string_view answer, const PageFetchSpec& spec) {
  auto parsed = velkor::json::parse(answer);
  if (!parsed) return fail("the page returned a malformed fetch result");
  const json::Value& page = *parsed;

  json::Value result = json::Value::object();
  std::int64_t status = 0;
  if (const auto number = finite_number(page, "status"))
    status = static_cast<std::int64_t>(std::clamp(*number, 0.0, 999.0));
  result["status"] = status;
  result["ok"] = status >= 200 && status <= 299;
  result["method"] = spec.method;
  // The URL that was asked for, also after a redirect; "redirected" is the sign that the answer
  // came from elsewhere.
  result["url"] = redact::redact_url(spec.url);
  json::Value headers = json::Value::object();
  if (page.is_object()) {
    for (auto& [name, value] : redact::parse_header_pairs(page, "headers"))
      headers[name] = std::move(value);
  }
  result["headers"] = std::move(headers);
  if (const json::Value* text = member(page, "statusText"); text && text->is_string())
    result["statusText"] = util::clip_text(text->get_ref<const std::string&>(), 100, false);
  if (const json::Value* redirected = member(page, "redirected");
      redirected && redirected->is_boolean() && redirected->get<bool>())
    result["redirected"] = true;
  if (const json::Value* body = member(page, "body"); body && body->is_string()) {
    redact::RedactedBody safe =
        redact::redact_body(body->get_ref<const std::string&>(), kMaxResponseBody);
    const json::Value* cut = member(page, "truncated");
    // The flag is set when either side shortened the body: the limit applied here, or the page
    // reporting its own cut. It appears only together with a body.
    if (safe.truncated || (cut && cut->is_boolean() && cut->get<bool>()))
      result["truncated"] = true;
    result["body"] = std::move(safe.text);
  }
  if (const json::Value* note = member(page, "bodyNote"); note && note->is_string())
    result["bodyNote"] = util::clip_text(note->get_ref<const std::string&>(), 200, false);
  // Held to 0 up to one hour in milliseconds and rounded: 1234.6 becomes 1235. Without a finite
  // number the key is left out, so a missing duration does not read as 0.
  if (const auto duration = finite_number(page, "durationMs"))
    result["durationMs"] = std::round(std::clamp(*duration, 0.0, 3600000.0));
  return result;
}

}  // namespace velkor::pagefetch
