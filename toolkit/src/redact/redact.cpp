#include "redact/redact.hpp"

#include <ada.h>
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "json/value.hpp"
#include "util/secret_match.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::redact {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, std::vector<std::string>> values;
  // Built again after every change (changes are rare, searches run on every text shown).
  util::SecretMatcher matcher;

  void rebuild() {
    std::vector<std::string> all;
    for (const auto& [_, list] : values) all.insert(all.end(), list.begin(), list.end());
    matcher = util::SecretMatcher(all);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr std::string_view kJwtPattern =
    R"re(eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re";
constexpr std::string_view kSchemePattern =
    R"re((?i)\b(bearer|basic|token)(\s+)([A-Za-z0-9._~+/=-]{8,}))re";
// Vendor key forms, each with the prefix its vendor publishes for that kind of key.
constexpr std::string_view kVendorPattern = R"re(\b(?:)re"
                                            R"re((?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{8,})re"
                                            R"re(|whsec_[A-Za-z0-9]{16,})re"
                                            R"re(|sk-(?:proj-|ant-)?[A-Za-z0-9_-]{20,})re"
                                            R"re(|gh[pousr]_[A-Za-z0-9]{20,})re"
                                            R"re(|github_pat_[A-Za-z0-9_]{20,})re"
                                            R"re(|xox[baprs]-[A-Za-z0-9-]{10,})re"
                                            R"re(|(?:AKIA|ASIA)[A-Z0-9]{16})re"
                                            R"re(|AIza[A-Za-z0-9_-]{35})re"
                                            R"re(|glpat-[A-Za-z0-9_-]{20,})re"
                                            R"re(|npm_[A-Za-z0-9]{36})re"
                                            R"re(|gsk_[A-Za-z0-9]{20,})re"
                                            R"re(|xai-[A-Za-z0-9]{20,})re"
                                            R"re(|csk-[A-Za-z0-9]{20,})re"
                                            R"re(|nvapi-[A-Za-z0-9_-]{20,})re"
                                            R"re(|hf_[A-Za-z0-9]{30,})re"
                                            R"re())re";

std::string any_of_patterns(std::initializer_list<std::string_view> patterns) {
  std::string out;
  for (std::string_view p : patterns) {
    if (!out.empty()) out += '|';
    out.append("(?:").append(p).append(")");
  }
  return out;
}

// The patterns are compiled once and shared read-only.
struct Patterns {
  RE2 key_value{
      R"re(("?)([A-Za-z_][\w.-]{0,63})("?\s*[:=]\s*)("(?:[^"\\]|\\.)*"?|[^\s,&;}\]"]+))re"};
  RE2 jwt{kJwtPattern};
  RE2 scheme{kSchemePattern};
  RE2 vendor{kVendorPattern};
  // Any of the three value patterns: most texts hold none, and one search of the text says so
  // where three would each have had to look.
  RE2 any_value{any_of_patterns({kJwtPattern, kSchemePattern, kVendorPattern})};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Rewrites every leftmost, non-overlapping match through `fn`, which gets the whole match
// and its groups and returns the replacement. Returns whether anything changed.
bool rewrite(std::string& text, const RE2& re,
             const std::function<std::string(const std::vector<std::string_view>&)>& fn) {
  // Most texts hold nothing to hide: a match test without groups answers that much faster than
  // the search for the groups of each match.
  if (!RE2::PartialMatch(text, re)) return false;
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
  std::string out;
  std::size_t pos = 0, copied = 0;
  bool changed = false;
  const re2::StringPiece input(text);
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, sub.data(), groups + 1)) {
    const std::size_t start = static_cast<std::size_t>(sub[0].data() - text.data());
    const std::size_t end = start + sub[0].size();
    std::vector<std::string_view> parts;
    for (const auto& s : sub)
      parts.emplace_back(s.data() ? std::string_view(s.data(), s.size()) : std::string_view());
    std::string replacement = fn(parts);
    if (replacement != parts[0]) {
      out.append(text, copied, start - copied);
      out += replacement;
      copied = end;
      changed = true;
    }
    pos = end > start ? end : end + 1;
  }
  if (changed) {
    out.append(text, copied, std::string::npos);
    text = std::move(out);
  }
  return changed;
}

bool only_digits_and_dots(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || c == '.'; });
}

// A file's name before a colon, unquoted, is what a message is about (".velkor/secrets.local.json:
// duplicate field …"), not a key: the words after it are the program's own.
bool names_a_file(std::string_view opening_quote, std::string_view name,
                  std::string_view separator) {
  static constexpr std::string_view kFileTypes[] = {"json", "jsonl", "js",  "html", "txt",
                                                    "md",   "xml",   "png", "docx"};
  if (!opening_quote.empty() || separator.find(':') == std::string_view::npos) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view type = name.substr(dot + 1);
  return std::find(std::begin(kFileTypes), std::end(kFileTypes), type) != std::end(kFileTypes);
}

// A member of JSON text: a quoted name and a colon.
bool is_json_member(std::string_view opening_quote, std::string_view separator) {
  return opening_quote == "\"" && separator.starts_with('"') &&
         separator.find(':') != std::string_view::npos;
}

bool is_json_scalar_literal(std::string_view s) {
  if (s == "true" || s == "false" || s == "null") return true;
  return !s.empty() && std::any_of(s.begin(), s.end(), is_digit) &&
         std::all_of(s.begin(), s.end(), [](char c) {
           return is_digit(c) || std::string_view("+-.eE").find(c) != std::string_view::npos;
         });
}

// The value of a JSON member that the free-text pattern takes only the start of: a structure
// (its opening brackets and perhaps a first number or literal, up to the first quote, comma or
// closing bracket), or null. Hiding that start would hide nothing of what the structure holds,
// whose members are judged by their own names, and would leave the text no longer JSON.
bool is_json_structure_start_or_null(std::string_view value) {
  if (value == "null") return true;
  const std::size_t brackets = value.find_first_not_of("[{");
  if (brackets == 0) return false;
  const std::string_view rest =
      brackets == std::string_view::npos ? std::string_view() : value.substr(brackets);
  return rest.empty() || is_json_scalar_literal(rest);
}

constexpr std::string_view kExactNames[] = {"password",
                                            "passwd",
                                            "pwd",
                                            "passcode",
                                            "passphrase",
                                            "secret",
                                            "token",
                                            "accesstoken",
                                            "refreshtoken",
                                            "idtoken",
                                            "authtoken",
                                            "bearertoken",
                                            "sessiontoken",
                                            "apikey",
                                            "xapikey",
                                            "apisecret",
                                            "clientsecret",
                                            "privatekey",
                                            "secretkey",
                                            "accesskey",
                                            "secretaccesskey",
                                            "authorization",
                                            "proxyauthorization",
                                            "auth",
                                            "cookie",
                                            "setcookie",
                                            "session",
                                            "sessionid",
                                            "sid",
                                            "otp",
                                            "totp",
                                            "mfacode",
                                            "pin",
                                            "cvv",
                                            "cvc",
                                            "csrf",
                                            "csrftoken",
                                            "xsrf",
                                            "xsrftoken",
                                            "codeverifier",
                                            "signature",
                                            "credential",
                                            "credentials",
                                            "jwt"};
constexpr std::string_view kCredentialWords[] = {
    "password",   "passwd", "secret",    "token",         "apikey",   "privatekey",
    "credential", "cookie", "sessionid", "authorization", "accesskey"};
constexpr std::string_view kHeaderExact[] = {"cookie", "set-cookie", "set-cookie2", "authorization",
                                             "proxy-authorization"};
constexpr std::string_view kHeaderWords[] = {"token",     "key",  "secret", "session", "password",
                                             "signature", "csrf", "xsrf",   "auth"};

template <class Range>
bool contains_any(std::string_view text, const Range& words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

template <class Range>
bool equals_any(std::string_view text, const Range& words) {
  for (std::string_view w : words)
    if (text == w) return true;
  return false;
}

}  // namespace

void SecretRegistry::add(const std::string& source, const std::vector<std::string>& values,
                         std::size_t min_chars) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  auto& list = r.values[source];
  for (const auto& raw : values) {
    const std::string v(trim(raw));
    if (v.empty() || util::scalar_count(v) < min_chars) continue;
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  }
  r.rebuild();
}

void SecretRegistry::add_keeping_longest(const std::string& source,
                                         const std::vector<std::string>& values, std::size_t cap) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  auto& list = r.values[source];
  for (const auto& v : values) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  if (list.size() > cap) list.resize(cap);
  r.rebuild();
}

std::vector<std::string> SecretRegistry::snapshot() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& [_, list] : r.values) out.insert(out.end(), list.begin(), list.end());
  return out;
}

void SecretRegistry::clear_for_tests() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.values.clear();
  r.rebuild();
}

std::string normalize_key_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (is_digit(c))
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z')
      out += c;
  }
  return out;
}

std::span<const std::string_view> credential_key_names() {
  return kExactNames;
}

std::span<const std::string_view> credential_key_words() {
  return kCredentialWords;
}

int key_rule(std::string_view name) {
  const std::string n = normalize_key_name(name);
  if (n.empty()) return 0;
  if (equals_any(n, kExactNames)) return 1;
  if (contains_any(n, kCredentialWords)) return 2;
  if (n == "key" || n == "sig" || n == "code") return 3;
  return 0;
}

bool is_sensitive_name(std::string_view name) {
  const int rule = key_rule(name);
  if (rule == 1 || rule == 2) return true;
  const std::string n = normalize_key_name(name);
  return n == "key" || n == "sig" || n == "code" || n.find("signature") != std::string::npos;
}

bool is_sensitive_header(std::string_view name) {
  const std::string n = util::ascii_lower(name);
  return equals_any(n, kHeaderExact) || contains_any(n, kHeaderWords);
}

bool looks_secret(std::string_view value) {
  const std::string_view v = trim(value);
  bool words = true;
  std::size_t start = 0;
  while (start <= v.size()) {
    std::size_t end = v.find_first_of("_-./~", start);
    if (end == std::string_view::npos) end = v.size();
    const std::string_view piece = v.substr(start, end - start);
    const bool letters = std::all_of(piece.begin(), piece.end(), is_alpha);
    const bool short_number =
        !piece.empty() && piece.size() <= 4 && std::all_of(piece.begin(), piece.end(), is_digit);
    if (!letters && !short_number) {
      words = false;
      break;
    }
    start = end + 1;
  }
  if (!words && v.size() >= 16) {
    bool allowed = true, digit = false, letter = false;
    for (char c : v) {
      if (is_digit(c))
        digit = true;
      else if (is_alpha(c))
        letter = true;
      else if (std::string_view("._~+/=-").find(c) == std::string_view::npos)
        allowed = false;
    }
    if (allowed && digit && letter) return true;
  }
  return redact_values(v) != v;
}

std::string mask_registered_secrets(std::string_view text) {
  std::string out(text);
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  r.matcher.mask(out, kRedacted);
  return out;
}

void mask_registered_secrets_in_json(json::Value& value) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    std::string masked = mask_registered_secrets(s);
    if (masked != s) s = std::move(masked);
  } else if (value.is_structured()) {
    for (auto& item : value) mask_registered_secrets_in_json(item);
  }
}

std::string redact_values(std::string_view text) {
  const auto& p = patterns();
  std::string out = mask_registered_secrets(text);
  // The rewrites below only ever hide text, so a text that none of the patterns matches leaves
  // them all unchanged.
  if (!RE2::PartialMatch(out, p.any_value)) return out;
  rewrite(out, p.jwt, [](const auto&) { return std::string("[redacted-jwt]"); });
  rewrite(out, p.scheme, [](const std::vector<std::string_view>& g) {
    // A plain word after "token" is prose ("token expired"), not a credential.
    if (util::ascii_lower(g[1]) == "token") {
      const bool digit = std::any_of(g[3].begin(), g[3].end(), is_digit);
      const bool letter = std::any_of(g[3].begin(), g[3].end(), is_alpha);
      if (!(digit && letter)) return std::string(g[0]);
    }
    return std::string(g[1]) + std::string(g[2]) + std::string(kRedacted);
  });
  rewrite(out, p.vendor, [](const auto&) { return std::string(kRedacted); });
  return out;
}

namespace {

// How deep a value is read for the pairs inside it ("text: password=…" is two); a text that
// nests more is no text a person writes, and its innermost value is hidden whole.
constexpr int kMaxPairDepth = 8;

// The values of the text's key-value pairs hidden by their keys' names, but for a pair that is
// part of one of `own`.
std::string redact_key_values(std::string_view text, std::span<const std::string> own, int depth) {
  std::string out(text);
  rewrite(out, patterns().key_value, [own, depth](const std::vector<std::string_view>& g) {
    const std::string_view value = g[4];
    const auto inside = [&]() {
      const std::string key = std::string(g[1]) + std::string(g[2]) + std::string(g[3]);
      return depth >= kMaxPairDepth ? key + std::string(kRedacted)
                                    : key + redact_key_values(value, own, depth + 1);
    };
    // After a file's name the value is the message's first word, which may itself be a pair.
    if (names_a_file(g[1], g[2], g[3])) return inside();
    // The pair from its key on: a quote before the key may be the message's own.
    const std::string_view pair = g[0].substr(g[1].size());
    for (const std::string& word : own)
      if (word.find(pair) != std::string::npos) return std::string(g[0]);
    // A value hidden before ("[redacted]", "[redacted-jwt]") stays as it is: read again, its
    // closing bracket would end the value and be left after a second mask.
    if (value.starts_with("[redacted")) return std::string(g[0]);
    const bool quoted = !value.empty() && value.front() == '"';
    std::string_view inner = value;
    while (!inner.empty() && inner.front() == '"') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
    const int rule = key_rule(g[2]);
    // JSON text is redacted as its structure would be: a structure's members by their own
    // names, null kept, a hidden number or literal written as the quoted mask.
    const bool json_member = is_json_member(g[1], g[3]);
    if (json_member && !quoted && is_json_structure_start_or_null(value)) return std::string(g[0]);
    const bool hide = rule == 1 || (rule == 2 && (quoted || !only_digits_and_dots(inner))) ||
                      (rule == 3 && looks_secret(inner));
    // A value kept may itself hold a pair: a page's "text: password=…" is read for that too.
    if (!hide)
      return value.find_first_of("=:") == std::string_view::npos ? std::string(g[0]) : inside();
    std::string r = std::string(g[1]) + std::string(g[2]) + std::string(g[3]);
    r += quoted || json_member ? "\"[redacted]\"" : "[redacted]";
    return r;
  });
  return out;
}

}  // namespace

std::string redact_text(std::string_view text) {
  return redact_values(redact_key_values(text, {}, 0));
}

std::string redact_text_except(std::string_view text, std::span<const std::string> own) {
  return redact_values(redact_key_values(text, own, 0));
}

// Every depth is redacted: a credential 65 levels down is as much a credential. The recursion
// is bounded by the reader, which builds no value deeper than 127 levels.
void redact_json(json::Value& value, int depth) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    std::string r = redact_values(s);
    if (r != s) s = std::move(r);
    return;
  }
  if (value.is_array()) {
    for (auto& item : value) redact_json(item, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto& member = it.value();
    if (member.is_structured()) {
      redact_json(member, depth + 1);
      continue;
    }
    if (member.is_null()) continue;
    const int rule = key_rule(it.key());
    if (rule == 1) {
      member = std::string(kRedacted);
    } else if (rule == 2 && member.is_string()) {
      member = std::string(kRedacted);
    } else if (rule == 3 && member.is_string() &&
               looks_secret(member.get_ref<const std::string&>())) {
      member = std::string(kRedacted);
    } else {
      redact_json(member, depth + 1);
    }
  }
}

RedactedBody redact_body(std::string_view text, std::size_t limit) {
  const std::string_view t = trim(text);
  std::string result;
  if (!t.empty() && (t.front() == '{' || t.front() == '[')) {
    // A body nested past the reader's limit is not JSON here: it is redacted as text, by its
    // name-value pairs, rather than built into a value that takes the stack to write.
    if (auto doc = json::parse(t)) {
      redact_json(*doc, 0);
      result = doc->dump(-1, ' ', false, json::Value::error_handler_t::replace);
    } else {
      result = redact_text(text);
    }
  } else if (t.empty() || std::any_of(t.begin(), t.end(), is_ascii_space) ||
             t.find('=') == std::string_view::npos || t.front() == '<') {
    result = redact_text(text);
  } else {
    ada::url_search_params params(t);
    ada::url_search_params rebuilt;
    for (const auto& [name, value] : params) {
      const int rule = key_rule(name);
      const bool hide = rule == 1 || rule == 2 || (rule == 3 && looks_secret(value));
      rebuilt.append(name, hide ? std::string(kRedacted) : redact_values(value));
    }
    result = rebuilt.to_string();
  }
  RedactedBody body;
  if (result.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80) --cut;
    result.resize(cut);
    body.truncated = true;
  }
  body.text = util::clip_text(result, limit, true);
  return body;
}

std::pair<std::string, std::string> url_query_pair_redactor(
    std::pair<std::string, std::string> pair) {
  if (is_sensitive_name(pair.first)) pair.second = std::string(kRedacted);
  return pair;
}

std::string redact_url(std::string_view url) {
  const std::string u = util::clip_text(url, 4096, false);
  if (u.starts_with("data:")) return util::clip_text(u, 64, false);
  auto parsed = ada::parse<ada::url_aggregator>(u);
  if (!parsed) return util::clip_text(u, 2048, false);
  if (parsed->has_credentials()) {
    parsed->set_username("");
    parsed->set_password("");
  }
  if (parsed->has_search()) {
    std::string_view search = parsed->get_search();
    if (!search.empty() && search.front() == '?') search.remove_prefix(1);
    ada::url_search_params params(search);
    ada::url_search_params rebuilt;
    for (const auto& [name, value] : params) {
      auto [n, v] = url_query_pair_redactor({std::string(name), std::string(value)});
      rebuilt.append(n, v);
    }
    const std::string query = rebuilt.to_string();
    // An empty query keeps its "?" so that the URL reads as it was given.
    if (query.empty())
      parsed->set_search("?");
    else
      parsed->set_search(query);
  }
  if (parsed->has_hash()) {
    const std::string_view hash = parsed->get_hash();
    if (hash.find("token") != std::string_view::npos || hash.find('=') != std::string_view::npos)
      parsed->set_hash(std::string(kRedacted));
  }
  return util::clip_text(parsed->get_href(), 2048, false);
}

std::vector<std::pair<std::string, std::string>> parse_header_pairs(const json::Value& object,
                                                                    std::string_view member) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!object.is_object()) return out;
  const auto it = object.find(std::string(member));
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    if (out.size() >= 64) break;
    if (!element.is_array() || element.empty() || !element[0].is_string()) continue;
    const std::string name = util::ascii_lower(trim(element[0].get_ref<const std::string&>()));
    if (name.empty() || name.size() > 128) continue;
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return c >= '!' && c <= '~' && c != ':'; }))
      continue;
    if (is_sensitive_header(name)) {
      out.emplace_back(name, std::string(kRedacted));
      continue;
    }
    if (element.size() < 2) continue;
    const std::string value =
        element[1].is_string() ? element[1].get<std::string>() : std::string();
    out.emplace_back(name, redact_values(util::clip_text(value, 1024, false)));
  }
  return out;
}

}  // namespace velkor::redact
