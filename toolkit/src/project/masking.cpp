#include "project/masking.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "redact.hpp"

namespace velkor::project {
namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool replace_all(std::string& text, std::string_view needle, std::string_view with) {
  bool changed = false;
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    text.replace(pos, needle.size(), with);
    pos += with.size();
    changed = true;
  }
  return changed;
}

std::string lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      out += text[i];
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(n);
    utf8proc_uint8_t buf[8];
    if (cp == 0x130) {  // the one full mapping that differs from the simple one: İ → i̇
      out += "i\xCC\x87";
      continue;
    }
    const auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

void mask_strings(nlohmann::json& value, const std::vector<std::string>& known) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    std::string masked = mask_and_redact_text(s, known);
    if (masked != s) s = std::move(masked);
    return;
  }
  if (value.is_array()) {
    for (auto& item : value) mask_strings(item, known);
    return;
  }
  if (!value.is_object()) return;
  nlohmann::json rebuilt = nlohmann::json::object();
  for (auto& [key, member] : value.items()) {
    mask_strings(member, known);
    std::string name = mask_and_redact_text(key, known);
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

}  // namespace

std::string mask_and_redact_text(std::string_view text, const std::vector<std::string>& known) {
  std::string out(text);
  std::vector<const std::string*> order;
  for (const auto& v : known)
    if (char_count(v) >= 3) order.push_back(&v);
  std::stable_sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) {
    return char_count(*a) > char_count(*b);
  });
  for (const auto* v : order) replace_all(out, *v, secret_mask);
  return redact::redact_values(out);
}

void mask_and_redact_json(nlohmann::json& value, const std::vector<std::string>& known) {
  mask_strings(value, known);
}

void mask_secret_in_json(nlohmann::json& value, std::string_view secret) {
  if (secret.empty()) return;
  if (value.is_string()) {
    replace_all(value.get_ref<std::string&>(), secret, secret_mask);
  } else if (value.is_structured()) {
    for (auto& item : value) mask_secret_in_json(item, secret);
  }
}

bool is_sensitive_field_name(std::string_view name) {
  static constexpr std::string_view stems[] = {
      "pass", "contrase\xC3\xB1", "clave", "secret", "token", "pin", "otp", "cvv", "cvc",
      "card number", "tarjeta", "c\xC3\xB3" "digo de verificaci\xC3\xB3n", "one-time",
      "has\xC5\x82", "haslo", "kod", "jednorazow", "numer karty", "sekret"};
  const std::string lower = lower_full(name);
  return std::any_of(std::begin(stems), std::end(stems),
                     [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

}  // namespace velkor::project
