/*
 * Turns a rendered request into the form that is sent, or into the message of the first rule it
 * breaks. check_request_limits leads: it merges the query into the URL, judges the target, checks
 * the headers, encodes the body and then decides whether the request is a write, because the cap
 * on repeats and the refusal of writes both rest on that answer. The write test reads the merged
 * URL, so a pair counts the same whether it came in the URL or in the query map. The helpers keep
 * no state and hand failures back as values.
 */
#include "requests/limits.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "requests/check.hpp"
#include "requests/exec.hpp"
#include "requests/target.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace {

// Error messages quote a URL only up to here, so the values in its query or fragment stay out of
// them. Text with neither character comes back whole.
std::string_view before_query_or_fragment(std::string_view text) {
  return text.substr(0, text.find_first_of("?#"));
}

bool is_override_header_name(std::string_view name) {
  const std::string lower = util::ascii_lower(name);
  return lower == "x-http-method" || lower == "x-method-override" ||
         lower == "x-http-method-override";
}

bool iequals(std::string_view a, std::string_view b) {
  return util::ascii_lower(a) == util::ascii_lower(b);
}

}  // namespace

Result<std::string> build_request_url(const RenderedRequest& request) {
  auto url = util::parse_url(request.url);
  if (!url) {
    return fail(fmt::format("{} is not an absolute URL (is {{{{baseUrl}}}} defined? pass an env)",
                            before_query_or_fragment(request.url)));
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return fail("only http and https URLs can be requested");
  }
  if (request.query.empty()) return url->href;
  std::vector<util::FormPair> pairs(request.query.begin(), request.query.end());
  const std::string added = util::form_encode(pairs);
  // Cut where the serialisation's query or fragment starts: an empty "?" or "#" is written in
  // the address though the parsed parts are empty. The path cannot hold either character.
  const std::string_view href = url->href;
  const std::size_t tail = href.find_first_of("?#");
  std::string text(href.substr(0, tail));
  // The query text carries its leading "?", so a size of 1 would be a bare "?" with no pair to put
  // "&" after; such a URL takes the other branch and gets a fresh "?".
  if (url->query.size() > 1) {
    text += url->query + "&" + added;
  } else {
    text += "?" + added;
  }
  // The fragment goes back on last; pairs placed after it would become part of the fragment and
  // not of the query.
  if (const std::size_t hash = href.find('#'); hash != std::string_view::npos)
    text += href.substr(hash);
  auto rebuilt = util::parse_url(text);
  return rebuilt ? rebuilt->href : text;
}

Result<std::optional<EncodedBody>> encode_request_body(const model::Body& body) {
  std::optional<EncodedBody> encoded;
  if (const auto* json_body = std::get_if<model::JsonBody>(&body)) {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw
    // out of the dump.
    encoded =
        EncodedBody{json_body->json.dump(-1, ' ', false, json::Value::error_handler_t::replace),
                    "application/json"};
  } else if (const auto* text = std::get_if<model::TextBody>(&body)) {
    encoded = EncodedBody{text->text, text->contentType.value_or("text/plain; charset=utf-8")};
  } else if (const auto* form = std::get_if<model::FormBody>(&body)) {
    std::vector<util::FormPair> pairs(form->form.begin(), form->form.end());
    encoded = EncodedBody{util::form_encode(pairs), "application/x-www-form-urlencoded"};
  }
  // The limit counts encoded bytes, so form escapes and JSON quoting are included; exactly 262144
  // bytes still pass.
  if (encoded && encoded->bytes.size() > max_request_body_bytes) {
    return fail(fmt::format("the request body is {} bytes; the most a request sends is {} KB",
                            encoded->bytes.size(), max_request_body_bytes / 1024));
  }
  return encoded;
}

Result<void> check_request_headers(const std::map<std::string, std::string>& headers) {
  if (headers.size() > max_request_headers) {
    return fail(fmt::format("at most {} headers", max_request_headers));
  }
  for (const auto& [name, value] : headers) {
    const std::string shown = util::ascii_lower(name);
    if (is_forbidden_request_header(name)) {
      return fail(fmt::format(
          "header {} cannot be set: the transport owns it, and requests never send cookies",
          shown));
    }
    // The explicit length 3 keeps the leading NUL in the set; built from the bare literal, the set
    // would be empty and match nothing.
    if (value.size() > max_header_value_bytes ||
        value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
      return fail(fmt::format("header {}: a value is at most {} bytes, on one line", shown,
                              max_header_value_bytes));
    }
  }
  return {};
}

bool is_read_method(std::string_view method) {
  const std::string upper = util::ascii_upper(util::trim_white_space(method));
  return upper == "GET" || upper == "HEAD" || upper == "OPTIONS";
}

// Starts from the method and lets an override turn a read into a write, not the reverse: POST with
// an override of GET is still a write, and GET with "_method=delete" is one too. An empty override
// value names no read, so it also counts as a write.
bool is_write_request(std::string_view method, const std::map<std::string, std::string>& headers,
                      const std::vector<util::FormPair>& query, const model::Body& body) {
  if (!is_read_method(method)) return true;
  for (const auto& [name, value] : headers) {
    if (is_override_header_name(name) && !is_read_method(value)) return true;
  }
  for (const auto& [name, value] : query) {
    if (iequals(name, "_method") && !is_read_method(value)) return true;
  }
  if (const auto* json_body = std::get_if<model::JsonBody>(&body)) {
    if (json_body->json.is_object()) {
      for (const auto& [key, value] : json_body->json.items()) {
        if (!iequals(key, "_method")) continue;
        // A _method that is not text, such as a number or null, names no read and so counts as a
        // write. The type test must come first, because get_ref throws on another kind.
        if (!value.is_string() || !is_read_method(value.get_ref<const std::string&>())) {
          return true;
        }
      }
    }
  } else if (const auto* form = std::get_if<model::FormBody>(&body)) {
    for (const auto& [name, value] : form->form) {
      if (iequals(name, "_method") && !is_read_method(value)) return true;
    }
  }
  return false;
}

CappedRepeat cap_repeat(bool write, bool is_protected, std::uint32_t repeat, bool repeat_writes) {
  if (!write || repeat < 2) return {repeat, {}};
  // Protection is tested before repeatWrites, so the flag cannot lift it: a write with repeat 5
  // comes back as 1 on a protected env even with the flag set.
  if (is_protected)
    return {1, {"repeat capped at 1: writes are never repeated on a protected env"}};
  if (repeat_writes) return {repeat, {}};
  return {1, {"repeat capped at 1: a write is repeated only with repeatWrites: true"}};
}

std::optional<std::string> method_override_header(
    const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (is_override_header_name(name)) return name;
  }
  return std::nullopt;
}

std::vector<util::FormPair> url_query_pairs(const util::Url& url) {
  // The stored query begins with "?", which is cut before decoding so that it does not join the
  // first name. The early return keeps substr(1) off an empty text, where it would throw.
  if (url.query.empty()) return {};
  return util::form_decode(std::string_view(url.query).substr(1));
}

bool lacks_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  for (const auto& entry : headers) {
    if (iequals(entry.first, name)) return false;
  }
  return true;
}

Result<ValidatedRequest> check_request_limits(const RenderedRequest& request,
                                              const KnownProjects& projects, std::uint32_t repeat,
                                              bool repeat_writes, bool insecure_tls,
                                              std::vector<std::string> mask_list) {
  if (repeat < 1 || repeat > max_repeat) {
    return fail(fmt::format("repeat must be 1 to {}", max_repeat));
  }
  auto text = build_request_url(request);
  if (!text) return fail(std::move(text.error()));
  // Measured after the merge, so the query map counts towards the limit.
  if (text->size() > max_url_bytes) {
    return fail(fmt::format("the URL is longer than {} bytes", max_url_bytes));
  }
  auto url = util::parse_url(*text);
  if (!url) return fail("the URL does not parse");
  auto env_target = check_request_target(*url, projects);
  if (!env_target) return fail(std::move(env_target.error()));
  if (*env_target && insecure_tls) {
    return fail(
        "insecureTls is only allowed for loopback targets; a remote server's certificate is "
        "always verified");
  }
  // A copy, because a default content type may be added below while the rendered request stays as
  // it was.
  std::map<std::string, std::string> headers = request.headers;
  if (auto checked = check_request_headers(headers); !checked) return fail(checked.error());
  ValidatedRequest out;
  // Normalised first, since the body rule below compares exact names: " get " becomes "GET".
  out.method = util::ascii_upper(util::trim_white_space(request.method));
  auto body = encode_request_body(request.body);
  if (!body) return fail(std::move(body.error()));
  // An empty text body still counts as a body here, so GET with one is refused; OPTIONS may carry
  // one.
  if (*body) {
    if (out.method == "GET" || out.method == "HEAD") {
      return fail(fmt::format("{} cannot have a body", out.method));
    }
    if (lacks_header(headers, "content-type")) headers["content-type"] = (*body)->content_type;
    out.body = std::move((*body)->bytes);
  }
  out.write = is_write_request(out.method, headers, url_query_pairs(*url), request.body);
  out.protected_env = protected_env_for_url(projects.all, *url);
  if (out.write && !projects.all_readable) {
    return fail(
        "refused: the .velkor/config.json of a known project could not be read, so a protected "
        "env cannot be ruled out; only reads are sent until it is fixed");
  }
  auto capped = cap_repeat(out.write, out.protected_env.has_value(), repeat, repeat_writes);
  out.repeat = capped.repeat;
  out.notes = std::move(capped.notes);
  out.headers.assign(headers.begin(), headers.end());
  out.override_header = method_override_header(request.headers);
  out.env = env_for_url(projects.all, *url);
  out.env_target = *env_target;
  out.insecure_tls = insecure_tls;
  out.mask_list = std::move(mask_list);
  // Moved last, because the write test and both env lookups above still read the URL.
  out.url = std::move(*url);
  return out;
}

}  // namespace velkor::requests
