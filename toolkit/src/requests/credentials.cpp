/*
 * Searches a saved request for literals that look like credentials and reports where they stand,
 * by name or position and not by value. Scanners for the URL, headers, query, body and notes
 * append to one shared list, so an empty list means that none of them objected. Two tests work
 * together: names that the redaction rules treat as sensitive, and values that look secret on
 * their own. Values made of variable references alone pass. User info is cut from the URL first,
 * so the path and query scans see the address alone.
 */
#include "requests/credentials.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "redact/redact.hpp"
#include "requests/vars.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Tests the shape only: 36 characters with dashes at indexes 8, 13, 18 and 23 and hexadecimal
// digits elsewhere. Version and variant digits are not looked at.
bool is_uuid(std::string_view v) {
  if (v.size() != 36) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? v[i] != '-' : !is_hex(v[i])) return false;
  }
  return true;
}

bool is_object_id(std::string_view v) {
  return v.size() == 24 && std::all_of(v.begin(), v.end(), is_hex);
}

// The path of a url text: after the authority when it has "://", else the whole text.
std::string_view url_path(std::string_view base) {
  const std::size_t scheme = base.find("://");
  if (scheme == std::string_view::npos) return base;
  const std::size_t slash = base.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string_view() : base.substr(slash);
}

// A user name and password of references alone ("{{user}}:{{password}}") name no literal.
bool user_info_is_literal(std::string_view user_info) {
  // Each part between colons is tested alone, so "{{user}}:abc" is literal because of "abc". Empty
  // parts are skipped, which lets "{{token}}:" pass.
  std::size_t start = 0;
  while (start <= user_info.size()) {
    std::size_t end = user_info.find(':', start);
    if (end == std::string_view::npos) end = user_info.size();
    const std::string_view part = user_info.substr(start, end - start);
    if (!part.empty() && !only_var_references(part)) return true;
    start = end + 1;
  }
  return false;
}

void scan_url(std::string_view whole, std::vector<std::string>& places) {
  if (only_var_references(whole)) return;
  // A webhook address is reported once as a whole; the return keeps its path segments from being
  // listed again.
  if (auto parsed = util::parse_url(whole); parsed && is_webhook_url(*parsed)) {
    places.emplace_back("url (a webhook URL: the address itself is the credential)");
    return;
  }
  const auto split = split_url_user_info(whole);
  if (split && user_info_is_literal(split->user_info)) places.emplace_back("url user info");
  const std::string_view url = split ? std::string_view(split->url) : whole;
  const std::string_view no_fragment = url.substr(0, url.find('#'));
  const std::size_t question = no_fragment.find('?');
  const std::string_view base = no_fragment.substr(0, question);
  std::size_t number = 0;
  const std::string_view path = url_path(base);
  std::size_t start = 0;
  // Empty segments are skipped without being counted: in "/a//b", "b" is segment 2. The loop runs
  // while start <= size so that the last segment is handled too; after it, start is size + 1 and
  // the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty()) {
      ++number;
      if (looks_like_secret_value(decode_path_segment(segment)))
        places.push_back(fmt::format("url path segment {}", number));
    }
    start = end + 1;
  }
  // Without this return, npos + 1 would wrap to 0 and the whole address would be parsed as a
  // query.
  if (question == std::string_view::npos) return;
  for (const auto& [name, value] : util::form_decode(no_fragment.substr(question + 1))) {
    if (value.empty() || only_var_references(value)) continue;
    if (redact::is_sensitive_name(name) || looks_like_secret_value(value))
      places.push_back("url query " + name);
  }
}

bool is_word_break(char32_t c) {
  return util::is_white_space(c) ||
         std::u32string_view(U"\"&'(),:;<=>[]`{}").find(c) != std::u32string_view::npos;
}

// The schemes whose URLs always have a host, with or without slashes after the colon.
bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

}  // namespace

std::optional<UrlWithoutUserInfo> split_url_user_info(std::string_view url) {
  std::string rest(url);
  std::string user_info;
  bool found = false;
  // The authority starts after the scheme and its slashes (a web scheme needs none: "http:u:p@h"
  // is read as "http://u:p@h"), else at the start, where "user:pass@host" has no scheme at all;
  // it ends at the first "/", "\\", "?" or "#", and its last "@" ends the credentials.
  std::size_t start = 0;
  const std::size_t colon = rest.find(':');
  const std::string scheme =
      util::ascii_lower(rest.substr(0, colon == std::string::npos ? 0 : colon));
  if (is_web_scheme(scheme)) {
    start = colon + 1;
    while (start < rest.size() && (rest[start] == '/' || rest[start] == '\\')) ++start;
  } else if (const std::size_t slashes = rest.find("://");
             slashes != std::string::npos && slashes < rest.find_first_of("/?#")) {
    start = slashes + 3;
  }
  const std::size_t end = std::min(rest.find_first_of("/\\?#", start), rest.size());
  const std::size_t at = std::string_view(rest).substr(start, end - start).rfind('@');
  if (at != std::string_view::npos) {
    user_info = rest.substr(start, at);
    rest.erase(start, at + 1);
    found = true;
  }
  // Whatever the URL Standard still reads as credentials (in a form the cut above does not see)
  // is taken out of its serialisation.
  if (auto parsed = util::parse_url(rest);
      parsed && parsed->has_host() && (!parsed->username.empty() || parsed->password)) {
    const std::string& href = parsed->href;
    const std::size_t slashes = href.find("//");
    // In a serialised URL an "@" within the credentials is percent-encoded, so here the first one
    // after the slashes ends them, unlike in the raw text above.
    const std::size_t sign = href.find('@', slashes + 2);
    if (slashes != std::string::npos && sign != std::string::npos) {
      // When both cuts found something, the two texts are joined with a colon, so
      // user_info_is_literal tests them as separate parts.
      if (!user_info.empty()) user_info += ':';
      user_info += href.substr(slashes + 2, sign - slashes - 2);
      rest = href.substr(0, slashes + 2) + href.substr(sign + 1);
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return UrlWithoutUserInfo{std::move(rest), std::move(user_info)};
}

std::string decode_path_segment(std::string_view segment) {
  // The form decoder does the percent decoding, and the made-up name "x" turns the segment into a
  // value. Form decoding reads "+" as a space, so it is escaped first: "a+b%20c" becomes
  // "x=a%2Bb%20c" and decodes to "a+b c".
  std::string text = "x=";
  for (char c : segment) {
    if (c == '+') {
      text += "%2B";
    } else {
      text += c;
    }
  }
  auto pairs = util::form_decode(text);
  return pairs.empty() ? std::string() : std::move(pairs.front().second);
}

bool is_credential_placeholder(std::string_view value) {
  if (only_var_references(value)) return true;
  const std::string_view v = util::trim_white_space(value);
  // "Bearer {{token}}" splits at index 6: "Bearer" is all letters and the rest is a reference, so
  // it passes. "Bearer abc" fails on the rest, and a single word that is no reference fails for
  // want of a space.
  const std::size_t space = v.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view scheme = v.substr(0, space);
  return std::all_of(scheme.begin(), scheme.end(), is_ascii_letter) &&
         only_var_references(v.substr(space + 1));
}

bool is_credential_name(std::string_view name) {
  const int rule = redact::key_rule(name);
  return rule == 1 || rule == 2;
}

bool looks_like_secret_value(std::string_view value) {
  const std::string_view v = util::trim_white_space(value);
  if (v.empty() || v.find("{{") != std::string_view::npos) return false;
  // Tested before the redaction rules, so their verdict cannot turn an ordinary id in a path or
  // query into a finding.
  if (is_uuid(v) || is_object_id(v)) return false;
  return redact::looks_secret(v);
}

bool is_webhook_url(const util::Url& url) {
  if (!url.has_host()) return false;
  // Case and trailing dots do not change which host a name means, so "Hooks.Slack.com." must match
  // as well.
  std::string host = util::ascii_lower(url.host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  const std::string path = util::ascii_lower(url.path);
  if (host == "discord.com" || host == "discordapp.com" || host == "ptb.discord.com" ||
      host == "canary.discord.com") {
    // The second form covers versioned paths such as "/api/v10/webhooks/...".
    return path.starts_with("/api/webhooks/") ||
           (path.starts_with("/api/v") && path.find("/webhooks/") != std::string::npos);
  }
  if (host == "hooks.slack.com" || host == "hooks.zapier.com") return true;
  if (host == "outlook.office.com" || host == "outlook.office365.com")
    return path.starts_with("/webhook");
  return host.ends_with(".webhook.office.com");
}

void scan_json_body_credentials(const json::Value& value, const std::string& path,
                                std::vector<std::string>& places) {
  // The path grows with the descent: a password inside the first entry of "users" is reported as
  // "body.users[0].password". A string is judged by the key directly above it. An object or array
  // under a credential name is walked instead, and the keys inside it decide.
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      scan_json_body_credentials(value[i], fmt::format("{}[{}]", path, i), places);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.items()) {
    const std::string child = path + "." + key;
    // An empty text holds no credential: the import keeps it as it was pasted, and a request
    // it made must still save.
    if (member.is_string() && is_credential_name(key) &&
        !member.get_ref<const std::string&>().empty() &&
        !only_var_references(member.get_ref<const std::string&>())) {
      places.push_back(child);
    } else {
      scan_json_body_credentials(member, child, places);
    }
  }
}

void scan_text_credentials(std::string_view text, std::string_view place,
                           std::vector<std::string>& places) {
  if (util::trim_white_space(text).empty()) return;
  // The list is shared with the other scanners, so comparing sizes tells what this call added. The
  // later, vaguer tests run only when the more exact ones found nothing.
  const std::size_t before = places.size();
  const std::string as_text = fmt::format("{} (text)", place);
  if (auto doc = json::parse(text); doc && doc->is_structured()) {
    scan_json_body_credentials(*doc, std::string(place), places);
    // Structured JSON ends here either way. Without a named place, a text that redaction would
    // change is still reported, but only as a whole.
    if (places.size() == before && redact::redact_values(text) != text) places.push_back(as_text);
    return;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("&\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(start, end - start);
    if (const std::size_t eq = segment.find('='); eq != std::string_view::npos) {
      const std::string_view key = util::trim_white_space(segment.substr(0, eq));
      const std::string_view value = util::trim_white_space(segment.substr(eq + 1));
      if (is_credential_name(key) && !value.empty() && !only_var_references(value))
        places.push_back(fmt::format("{}.{}", place, key));
    }
    start = end + 1;
  }
  if (places.size() != before) return;
  std::size_t word_start = 0;
  // next_scalar moves pos past the character it reads, so the word ends at here, not at pos. In "a
  // b" the space is read at 1 and leaves pos at 2, giving the word "a" and the next start 2. At
  // the end pos no longer moves, so the break below is what stops the loop.
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t here = pos;
    const bool at_end = pos == text.size();
    const bool breaks = !at_end && is_word_break(util::next_scalar(text, pos));
    if (at_end || breaks) {
      const std::string_view word = text.substr(word_start, here - word_start);
      if (!word.empty() && looks_like_secret_value(word)) {
        places.push_back(as_text);
        return;
      }
      word_start = pos;
      if (at_end) break;
    }
  }
  if (redact::redact_values(text) != text) places.push_back(as_text);
}

std::vector<std::string> find_credential_literals(const model::SavedRequest& request) {
  std::vector<std::string> places;
  scan_url(request.url, places);
  for (const auto& [name, value] : request.headers) {
    // Under a sensitive name a literal value counts however ordinary it looks; blank values and
    // placeholders are let through.
    if (!redact::is_sensitive_header(name) && !is_credential_name(name)) continue;
    if (util::trim_white_space(value).empty() || is_credential_placeholder(value)) continue;
    places.push_back("header " + name);
  }
  for (const auto& [name, value] : request.query) {
    // As in a JSON body, an empty value is no credential (the import keeps it as pasted).
    if (value.empty() || only_var_references(value)) continue;
    if (redact::is_sensitive_name(name) || looks_like_secret_value(value))
      places.push_back("query " + name);
  }
  if (const auto* text = std::get_if<model::TextBody>(&request.body)) {
    scan_text_credentials(text->text, "body", places);
  } else if (const auto* form = std::get_if<model::FormBody>(&request.body)) {
    for (const auto& [name, value] : form->form)
      if (is_credential_name(name) && !only_var_references(value)) places.push_back("body." + name);
  } else if (const auto* doc = std::get_if<model::JsonBody>(&request.body)) {
    scan_json_body_credentials(doc->json, "body", places);
  }
  if (request.notes) scan_text_credentials(*request.notes, "notes", places);
  return places;
}

}  // namespace velkor::requests
