#include "tools/targets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tools/args.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::tools {
namespace {

constexpr std::size_t kQuotedTargetChars = 20;
constexpr std::size_t kMaxRefDigits = 7;
constexpr std::size_t kMaxLocatorChars = 500;
constexpr std::size_t kMaxRoleBytes = 40;
constexpr std::uint64_t kMaxNth = 10000;

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_control_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = util::next_scalar(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// Checks one key of a locator; writes the accepted value into `out`. The error text, or "".
std::string check_locator_key(const std::string& key, const nlohmann::json& value,
                              nlohmann::json& out) {
  if (key == "css") {
    if (!value.is_string()) return "locator.css must be a string";
    const std::string& css = value.get_ref<const std::string&>();
    const std::string_view trimmed = util::trim_white_space(css);
    if (util::scalar_count(css) > kMaxLocatorChars || trimmed.empty() || has_control_char(css)) {
      return "locator.css must be a CSS selector of 1 to 500 characters, on one line";
    }
    out["css"] = std::string(trimmed);
    return {};
  }
  if (key == "exact") {
    if (!value.is_boolean()) return "locator.exact must be a boolean";
    out["exact"] = value;
    return {};
  }
  if (key == "name" || key == "text") {
    if (!value.is_string()) return fmt::format("locator.{} must be a string", key);
    if (util::scalar_count(value.get_ref<const std::string&>()) > kMaxLocatorChars) {
      return fmt::format("locator.{} is longer than 500 characters", key);
    }
    out[key] = value;
    return {};
  }
  if (key == "nth") {
    const nlohmann::json holder = nlohmann::json{{"nth", value}};
    const auto nth = arg_u64(holder, "nth");
    if (!nth || *nth > kMaxNth) return "locator.nth must be an integer from 0";
    out["nth"] = *nth;
    return {};
  }
  if (key == "role") {
    if (!value.is_string()) return "locator.role must be a string";
    const std::string& role = value.get_ref<const std::string&>();
    if (role.empty() || role.size() > kMaxRoleBytes ||
        !std::all_of(role.begin(), role.end(), is_ascii_letter)) {
      return "locator.role must be an ARIA role name such as button, link, textbox";
    }
    out["role"] = util::ascii_lower(role);
    return {};
  }
  return fmt::format("unknown locator key {}: use role, name, text, css, nth, exact",
                     util::first_scalars(key, kQuotedTargetChars));
}

}  // namespace

Result<std::string> parse_ref(std::string_view text) {
  const bool digits_ok =
      text.size() >= 2 && text.size() <= 1 + kMaxRefDigits &&
      std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (text.starts_with('e') && digits_ok) return std::string(text);
  return fail(fmt::format("not a ref: {} (refs look like e12)",
                          util::first_scalars(text, kQuotedTargetChars)));
}

Result<nlohmann::json> parse_locator(const nlohmann::json& value) {
  if (!value.is_object())
    return fail("locator must be an object {role, name, text, css, nth, exact}");
  nlohmann::json out = nlohmann::json::object();
  // Objects iterate in byte order of their keys, which is the order the checks report in.
  for (const auto& [key, item] : value.items()) {
    if (std::string error = check_locator_key(key, item, out); !error.empty()) return fail(error);
  }
  const bool names_something =
      out.contains("role") || out.contains("name") || out.contains("text") || out.contains("css");
  if (!names_something) return fail("a locator needs at least one of role, name, text, css");
  return out;
}

Result<nlohmann::json> parse_find_locator(const nlohmann::json& args) {
  static constexpr std::array<std::string_view, 6> kKeys = {"role", "name", "text",
                                                            "css",  "nth",  "exact"};
  nlohmann::json locator = nlohmann::json::object();
  if (args.is_object()) {
    for (std::string_view key : kKeys) {
      if (auto it = args.find(key); it != args.end()) locator[std::string(key)] = *it;
    }
  }
  return parse_locator(locator);
}

Result<nlohmann::json> parse_target_arg(const nlohmann::json& args, bool required) {
  if (auto ref = arg_str(args, "ref")) {
    auto checked = parse_ref(*ref);
    if (!checked) return fail(checked.error());
    return nlohmann::json{{"ref", std::move(*checked)}};
  }
  if (args.is_object()) {
    if (auto it = args.find("locator"); it != args.end()) {
      auto locator = parse_locator(*it);
      if (!locator) return fail(locator.error());
      return nlohmann::json{{"locator", std::move(*locator)}};
    }
  }
  if (!required) return nlohmann::json::object();
  return fail("pass ref (from snapshot or find) or locator {role, name}");
}

}  // namespace velkor::tools
