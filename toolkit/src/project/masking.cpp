#include "project/masking.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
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

// Where `needle` first stands in `text` from `from` on, or npos: memmem, which stays fast where
// the needle's first character is a common one.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
            : std::string_view::npos;
}

// The end of the first of `stops` in `text` from `from` on, or the text's end.
std::size_t first_of(std::string_view text, std::size_t from,
                     std::initializer_list<std::string_view> stops) {
  std::size_t end = text.size();
  for (const std::string_view stop : stops) end = std::min(end, find_from(text, stop, from));
  return end;
}

// The end of the quoted text that begins at `from` (after its opening quote), before `limit`.
std::size_t closing_quote(std::string_view text, std::size_t from, std::size_t limit) {
  while (from < limit && text[from] != '"') from += text[from] == '\\' ? 2 : 1;
  return std::min(from, limit);
}

// An expectation's message, as the prelude writes it: "expect.{kind} failed: {description}[ —
// expected {text}][, got …][ ({evidence})]". The texts the description quotes and the expected
// text are the test's own.
void add_expectation_places(std::string_view text, std::vector<util::SecretMatcher::Place>& out) {
  static constexpr std::string_view kFailed = " failed: ";
  static constexpr std::string_view kExpected = " \xE2\x80\x94 expected ";
  for (std::size_t failed = find_from(text, kFailed, 0); failed != std::string_view::npos;
       failed = find_from(text, kFailed, failed + 1)) {
    const std::size_t line = text.rfind('\n', failed);
    const std::size_t from = line == std::string_view::npos ? 0 : line + 1;
    const std::size_t at = find_from(text.substr(0, failed), "expect.", from);
    if (at == std::string_view::npos || failed - at > 40) continue;
    const std::size_t begin = failed + kFailed.size();
    const std::size_t end = first_of(text, begin, {kExpected, " (", "\n"});
    for (std::size_t quote = text.find('"', begin); quote < end;
         quote = text.find('"', quote + 1)) {
      const std::size_t close = closing_quote(text, quote + 1, end);
      out.push_back({quote + 1, close});
      quote = close;
    }
    if (text.substr(end).starts_with(kExpected)) {
      const std::size_t after = end + kExpected.size();
      out.push_back({after, first_of(text, after, {", got ", " (", "\n"})});
    }
  }
}

// The places where a message quotes a test's own locator text, as the page library and the
// prelude write it (`name~"…"`, `name="…"`, `text~"…"`, `text="…"`, `css="…"`, `text "…"`):
// the quoted text, up to its closing quote; and the texts an expectation's message quotes.
std::vector<util::SecretMatcher::Place> own_text_places(std::string_view text) {
  static constexpr std::string_view kForms[] = {"name~", "name=", "text~",
                                                "text=", "css=",  "text "};
  std::vector<util::SecretMatcher::Place> places;
  // Each form ends in a quote, which is rarer in a text than any letter of the forms.
  for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
       quote = text.find('"', quote + 1)) {
    const std::string_view before = text.substr(0, quote);
    for (const std::string_view form : kForms) {
      if (!before.ends_with(form)) continue;
      // The form's own word, not the end of a longer one ("username=").
      const std::size_t word = quote - form.size();
      if (word > 0) {
        const auto c = static_cast<unsigned char>(text[word - 1]);
        if (std::isalnum(c) || c == '_' || c == '-') continue;
      }
      const std::size_t close = closing_quote(text, quote + 1, text.size());
      places.push_back({quote + 1, close});
      break;
    }
  }
  if (find_from(text, " failed: ", 0) != std::string_view::npos)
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
