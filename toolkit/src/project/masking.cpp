#include "project/masking.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "redact.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace {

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
    if (util::scalar_count(v) >= 3) order.push_back(&v);
  std::stable_sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) {
    return util::scalar_count(*a) > util::scalar_count(*b);
  });
  for (const auto* v : order) util::replace_all(out, *v, secret_mask);
  return redact::redact_values(out);
}

void mask_and_redact_json(nlohmann::json& value, const std::vector<std::string>& known) {
  mask_strings(value, known);
}

void mask_secret_in_json(nlohmann::json& value, std::string_view secret) {
  if (secret.empty()) return;
  if (value.is_string()) {
    util::replace_all(value.get_ref<std::string&>(), secret, secret_mask);
  } else if (value.is_structured()) {
    for (auto& item : value) mask_secret_in_json(item, secret);
  }
}

bool is_sensitive_field_name(std::string_view name) {
  static constexpr std::string_view stems[] = {
      "pass", "contrase\xC3\xB1", "clave", "secret", "token", "pin", "otp", "cvv", "cvc",
      "card number", "tarjeta", "c\xC3\xB3" "digo de verificaci\xC3\xB3n", "one-time",
      "has\xC5\x82", "haslo", "kod", "jednorazow", "numer karty", "sekret"};
  const std::string lower = util::lowercase_full(name);
  return std::any_of(std::begin(stems), std::end(stems),
                     [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

}  // namespace velkor::project
