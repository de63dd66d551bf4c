#include "project/masking.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "project/answer_names.hpp"
#include "redact/redact.hpp"
#include "util/secret_match.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace {

// The texts of one report or one run are masked one after the other with the same values, so
// each thread keeps the search it built for the last list it was given.
const util::SecretMatcher& matcher_for(const std::vector<std::string>& known) {
  struct Cache {
    std::vector<std::string> values;
    util::SecretMatcher matcher;
    bool built = false;
  };
  thread_local Cache cache;
  if (cache.built && cache.values == known) return cache.matcher;
  std::vector<std::string> kept;
  for (const auto& v : known)
    if (util::scalar_count(v) >= util::kSecretMinChars) kept.push_back(v);
  cache.matcher = util::SecretMatcher(kept);
  cache.values = known;
  cache.built = true;
  return cache.matcher;
}

// How member names are masked: as values are, or, for a name the program itself writes in its
// answers, only where it holds a whole secret.
enum class NameMasking { like_values, own_names_whole };

std::string masked_name(const std::string& name, const std::vector<std::string>& known,
                        NameMasking names) {
  if (names == NameMasking::like_values || !is_answer_member_name(name))
    return mask_and_redact_text(name, known);
  std::string out = name;
  matcher_for(known).mask(out, secret_mask, util::SecretMatcher::Reach::whole_values);
  return out;
}

void mask_strings(json::Value& value, const std::vector<std::string>& known, NameMasking names) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    std::string masked = mask_and_redact_text(s, known);
    if (masked != s) s = std::move(masked);
    return;
  }
  if (value.is_array()) {
    for (auto& item : value) mask_strings(item, known, names);
    return;
  }
  if (!value.is_object()) return;
  json::Value rebuilt = json::Value::object();
  for (auto& [key, member] : value.items()) {
    mask_strings(member, known, names);
    std::string name = masked_name(key, known, names);
    // Two names masked alike must not overwrite each other's values.
    if (rebuilt.contains(name)) {
      int n = 2;
      while (rebuilt.contains(name + " (" + std::to_string(n) + ")")) ++n;
      name += " (" + std::to_string(n) + ")";
    }
    rebuilt[name] = std::move(member);
  }
  value = std::move(rebuilt);
}

// The end of the first of `stops` in `text` from `from` on, or the text's end.
std::size_t first_of(std::string_view text, std::size_t from,
                     std::initializer_list<std::string_view> stops) {
  std::size_t end = text.size();
  for (const std::string_view stop : stops) end = std::min(end, text.find(stop, from));
  return end;
}

// An expectation's message, as the prelude writes it: "expect.{kind} failed: {description}[ —
// expected {text}][, got …][ ({evidence})]". The texts the description quotes and the expected
// text are the test's own.
void add_expectation_places(std::string_view text, std::vector<util::SecretMatcher::Place>& out) {
  static constexpr std::string_view kFailed = " failed: ";
  static constexpr std::string_view kExpected = " \xE2\x80\x94 expected ";
  for (std::size_t at = text.find("expect."); at != std::string_view::npos;
       at = text.find("expect.", at + 1)) {
    const std::size_t failed = text.find(kFailed, at);
    if (failed == std::string_view::npos || failed - at > 40) continue;
    const std::size_t begin = failed + kFailed.size();
    const std::size_t end = first_of(text, begin, {kExpected, " (", "\n"});
    for (std::size_t quote = text.find('"', begin); quote < end;) {
      std::size_t close = quote + 1;
      while (close < end && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
      out.push_back({quote + 1, std::min(close, end)});
      quote = close + 1 < end ? text.find('"', close + 1) : end;
    }
    if (text.substr(end).starts_with(kExpected)) {
      const std::size_t from = end + kExpected.size();
      out.push_back({from, first_of(text, from, {", got ", " (", "\n"})});
    }
  }
}

// The places where a message quotes a test's own locator text, as the page library and the
// prelude write it (`name~"…"`, `name="…"`, `text~"…"`, `text="…"`, `css="…"`, `text "…"`):
// the quoted text, up to its closing quote; and the texts an expectation's message quotes.
std::vector<util::SecretMatcher::Place> own_text_places(std::string_view text) {
  static constexpr std::string_view kForms[] = {"name~\"", "name=\"", "text~\"",
                                                "text=\"", "css=\"",  "text \""};
  std::vector<util::SecretMatcher::Place> places;
  for (const std::string_view form : kForms) {
    for (std::size_t at = text.find(form); at != std::string_view::npos;
         at = text.find(form, at + 1)) {
      // The form's own word, not the end of a longer one ("username=").
      if (at > 0) {
        const auto before = static_cast<unsigned char>(text[at - 1]);
        if (std::isalnum(before) || before == '_' || before == '-') continue;
      }
      std::size_t end = at + form.size();
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      places.push_back({at + form.size(), std::min(end, text.size())});
    }
  }
  add_expectation_places(text, places);
  return places;
}

}  // namespace

std::string mask_and_redact_text(std::string_view text, const std::vector<std::string>& known) {
  if (known.empty()) return redact::redact_values(text);
  std::string out(text);
  matcher_for(known).mask(out, secret_mask, util::SecretMatcher::Reach::beginnings,
                          own_text_places(out));
  return redact::redact_values(out);
}

std::string mask_known_secrets(std::string_view text, const std::vector<std::string>& known) {
  std::string out(text);
  if (!known.empty())
    matcher_for(known).mask(out, secret_mask, util::SecretMatcher::Reach::cut_beginnings);
  return out;
}

json::Value page_mask_spellings(const std::vector<std::string>& known) {
  json::Value beginnings = json::Value::array();
  json::Value whole = json::Value::array();
  for (const std::string& value : known) {
    const std::size_t chars = util::scalar_count(value);
    if (chars < util::kSecretMinChars) continue;
    json::Value& list = chars >= util::kSecretPrefixMinValueChars ? beginnings : whole;
    for (std::string& spelling : util::secret_spellings(value)) list.push_back(std::move(spelling));
  }
  if (beginnings.empty() && whole.empty()) return nullptr;
  return json::Value{{"beginningChars", util::kSecretPrefixChars},
                     {"beginnings", std::move(beginnings)},
                     {"whole", std::move(whole)}};
}

std::string mask_then_clip(std::string_view text, const std::vector<std::string>& known,
                           std::size_t max_chars, bool keep_line_breaks) {
  return util::clip_text(mask_and_redact_text(text, known), max_chars, keep_line_breaks);
}

std::string mask_secret_value(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  return util::SecretMatcher({std::string(secret)}).masked(text, secret_mask);
}

void mask_and_redact_json(json::Value& value, const std::vector<std::string>& known) {
  mask_strings(value, known, NameMasking::like_values);
}

void mask_script_answer(json::Value& value, const std::vector<std::string>& known) {
  if (known.empty()) return;
  mask_strings(value, known, NameMasking::own_names_whole);
}

namespace {

void mask_value_in_json(json::Value& value, const util::SecretMatcher& matcher) {
  if (value.is_string()) {
    matcher.mask(value.get_ref<std::string&>(), secret_mask);
  } else if (value.is_structured()) {
    for (auto& item : value) mask_value_in_json(item, matcher);
  }
}

}  // namespace

void mask_secret_in_json(json::Value& value, std::string_view secret) {
  if (secret.empty()) return;
  mask_value_in_json(value, util::SecretMatcher({std::string(secret)}));
}

bool is_sensitive_field_name(std::string_view name) {
  static constexpr std::string_view stems[] = {"pass",
                                               "contrase\xC3\xB1",
                                               "clave",
                                               "secret",
                                               "token",
                                               "pin",
                                               "otp",
                                               "cvv",
                                               "cvc",
                                               "card number",
                                               "tarjeta",
                                               "c\xC3\xB3"
                                               "digo de verificaci\xC3\xB3n",
                                               "one-time",
                                               "has\xC5\x82",
                                               "haslo",
                                               "kod",
                                               "jednorazow",
                                               "numer karty",
                                               "sekret"};
  const std::string lower = util::lowercase_full(name);
  return std::any_of(std::begin(stems), std::end(stems),
                     [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

}  // namespace velkor::project
