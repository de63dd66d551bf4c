/*
 * Puts variables into a saved request and its expectations, and prepares the copy that may be
 * shown. render_request and render_json_vars do not know what kind of values they insert: the
 * caller's renderer decides, so one walk serves both the sending and the display copy.
 * render_request_masked expects the display copy; it builds the URL and body with the same helpers
 * as the sending checks, then redacts by name and masks the listed secrets.
 */
#include "requests/render.hpp"

#include <nlohmann/json.hpp>

#include "project/masking.hpp"
#include "redact/redact.hpp"
#include "requests/limits.hpp"
#include "util/text.hpp"
#include "util/urls.hpp"

namespace velkor::requests {
namespace {

constexpr std::size_t shown_header_chars = 1024;
constexpr std::size_t shown_body_chars = 16384;

// A url that does not build (a bare path, a missing base) is still reported, and the URL
// redactor leaves text it cannot parse as it is: its query and fragment are redacted here by the
// same name rules, so "/login?token=…" never shows the token.
std::string redact_unparsed_url(std::string_view text) {
  // The fragment is split off before the "?" is looked for, because a "?" after "#" belongs to the
  // fragment.
  const std::size_t hash = text.find('#');
  std::string_view fragment = hash == std::string_view::npos ? "" : text.substr(hash);
  std::string_view rest = text.substr(0, hash);
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos && fragment.empty()) return redact::redact_url(text);
  std::string out(rest.substr(0, question));
  if (question != std::string_view::npos) {
    std::vector<util::FormPair> pairs;
    // Decoded first, so that an escaped name is judged by its real spelling. Encoding again may
    // change how untouched pairs are written, for instance a space as "+".
    for (auto& pair : util::form_decode(rest.substr(question + 1))) {
      pairs.push_back(redact::url_query_pair_redactor(std::move(pair)));
    }
    out += '?';
    out += util::form_encode(pairs);
  }
  if (!fragment.empty()) {
    // A fragment that seems to hold a token or pairs is replaced whole: "#access_token=abc"
    // becomes "#[redacted]", while "#top" stays.
    out += fragment.find("token") != std::string_view::npos ||
                   fragment.find('=') != std::string_view::npos
               ? "#[redacted]"
               : std::string(fragment);
  }
  return util::clip_text(out, 2048, false);
}

}  // namespace

// Builds a new value of the same shape by recursion. A string stays a string whatever is put in,
// so "{{n}}" with n = 5 gives the text "5" and not the number; numbers, booleans and null are
// copied.
json::Value render_json_vars(const json::Value& value, const TextRenderer& render) {
  if (value.is_string()) return render(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& element : value) out.push_back(render_json_vars(element, render));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    for (const auto& [key, member] : value.items()) out[key] = render_json_vars(member, render);
    return out;
  }
  return value;
}

RenderedRequest render_request(const model::SavedRequest& request, const TextRenderer& render) {
  RenderedRequest out;
  out.method = request.method;
  out.url = render(request.url);
  for (const auto& [name, value] : request.query) out.query[name] = render(value);
  for (const auto& [name, value] : request.headers) out.headers[name] = render(value);
  out.transport = request.transport;
  if (const auto* json_body = std::get_if<model::JsonBody>(&request.body)) {
    out.body = model::JsonBody{render_json_vars(json_body->json, render)};
  } else if (const auto* text = std::get_if<model::TextBody>(&request.body)) {
    out.body = model::TextBody{render(text->text), text->contentType};
  } else if (const auto* form = std::get_if<model::FormBody>(&request.body)) {
    model::FormBody rendered;
    for (const auto& [name, value] : form->form) rendered.form[name] = render(value);
    out.body = std::move(rendered);
  } else {
    out.body = model::NoBody{};
  }
  return out;
}

model::Expect render_expect(const model::Expect& expect, const ResolvedVars& vars) {
  const TextRenderer render = [&](std::string_view text) { return render_vars(vars.values, text); };
  model::Expect out;
  out.status = expect.status;
  out.maxMs = expect.maxMs;
  // Rendered only when given, so an absent check stays absent and does not become an empty text to
  // compare with. The optional fields below follow the same rule.
  if (expect.contains) out.contains = render(*expect.contains);
  for (const auto& check : expect.jsonPath) {
    model::JsonPathCheck rendered;
    rendered.path = check.path;
    rendered.exists = check.exists;
    if (check.equals) rendered.equals = render_json_vars(*check.equals, render);
    if (check.notEquals) rendered.notEquals = render_json_vars(*check.notEquals, render);
    out.jsonPath.push_back(std::move(rendered));
  }
  for (const auto& [name, check] : expect.headers) {
    model::HeaderCheck rendered;
    if (check.contains) rendered.contains = render(*check.contains);
    if (check.equals) rendered.equals = render(*check.equals);
    out.headers[name] = std::move(rendered);
  }
  return out;
}

MaskedRequest render_request_masked(const RenderedRequest& display,
                                    const std::vector<std::string>& mask_list) {
  auto mask = [&](std::string_view text) { return project::mask_and_redact_text(text, mask_list); };
  MaskedRequest out;
  auto built = build_request_url(display);
  // A URL that does not build is shown as rendered, without the query map, so a failed run still
  // has a URL to report.
  const std::string text = built ? *built : display.url;
  auto parsed = util::parse_url(text);
  out.url = mask(parsed ? redact::redact_url(text) : redact_unparsed_url(text));
  out.path = mask(parsed ? std::string_view(parsed->path)
                         : std::string_view(text).substr(0, text.find_first_of("?#")));
  for (const auto& [name, value] : display.headers) {
    std::string shown = value;
    // A value that is exactly the mask already hides its secret and stays as it is; other values
    // of a sensitive header, even ones with text around the mask, become "[redacted]".
    if (redact::is_sensitive_header(name) && value != project::secret_mask) shown = "[redacted]";
    out.headers.emplace_back(name, mask(util::clip_text(shown, shown_header_chars, false)));
  }
  // A body over the send limit fails to encode and is left out of the shown form, just as when
  // there is none. The bytes are made valid UTF-8 before redaction, since a text body is not
  // checked for it.
  if (auto body = encode_request_body(display.body); body && *body) {
    out.body = mask(redact::redact_body(util::utf8_lossy((*body)->bytes), shown_body_chars).text);
  }
  out.method = util::ascii_upper(display.method);
  return out;
}

}  // namespace velkor::requests
