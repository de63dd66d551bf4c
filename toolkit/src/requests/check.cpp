/*
 * Validates a saved request and rewrites parts of it in place, so code that runs after a
 * successful check can compare the method and header names as plain text. The steps stop at the
 * first failure, and whatever earlier steps rewrote stays rewritten. A separate name test answers
 * which headers a request must not carry; the check itself does not call it.
 */
#include "requests/check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>

#include "requests/expect.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
  return !name.empty() && name.size() <= 128 &&
         std::all_of(name.begin(), name.end(), is_token_char);
}

}  // namespace

Result<void> check_saved_request(model::SavedRequest& request) {
  if (request.version != 1)
    return fail(
        fmt::format("unsupported request version {} (this Velkor reads 1)", request.version));
  if (util::trim_white_space(request.name).empty() || util::scalar_count(request.name) > 120)
    return fail("name must be 1-120 characters");

  request.method = util::ascii_upper(util::trim_white_space(request.method));
  if (std::find(std::begin(request_methods), std::end(request_methods), request.method) ==
      std::end(request_methods)) {
    return fail(fmt::format("method {} is not one of {}", util::quote_name(request.method),
                            fmt::join(request_methods, ", ")));
  }
  if (util::trim_white_space(request.url).empty()) return fail("url is empty");

  std::map<std::string, std::string> headers;
  // Names that differ only in case or outer blanks meet on one key: given "Accept" and then
  // "accept", the second value replaces the first. Values are moved out while the loop runs, so a
  // failure at a later header leaves the request's own map with moved-from values.
  for (auto& [raw_name, value] : request.headers) {
    std::string name = util::ascii_lower(util::trim_white_space(raw_name));
    if (!is_header_name(name))
      return fail(fmt::format("header name {} is not valid", util::quote_name(name)));
    if (value.find_first_of("\r\n") != std::string::npos)
      return fail(fmt::format("header {} has a line break in its value", name));
    headers.insert_or_assign(std::move(name), std::move(value));
  }
  request.headers = std::move(headers);

  return validate_expect(request.expect);
}

bool is_forbidden_request_header(std::string_view name) {
  const std::string n = util::ascii_lower(util::trim_white_space(name));
  static constexpr std::string_view forbidden[] = {
      "te",      "host",       "cookie",     "expect",         "upgrade",          "trailer",
      "cookie2", "connection", "keep-alive", "content-length", "transfer-encoding"};
  if (std::find(std::begin(forbidden), std::end(forbidden), n) != std::end(forbidden)) return true;
  // The name is already trimmed and lower-cased, so "Proxy-Authorization" matches too.
  return n.starts_with("proxy-");
}

}  // namespace velkor::requests
