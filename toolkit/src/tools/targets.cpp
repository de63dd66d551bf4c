#include "tools/targets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <vector>

#include "json/value_fwd.hpp"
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

std::string unknown_locator_key(std::string_view key) {
  return fmt::format("unknown locator key {}: use role, name, text, css, nth, exact",
                     util::first_scalars(key, kQuotedTargetChars));
}

// Checks one key of a locator; writes the accepted value into `out`. The error text, or "".
std::string check_locator_key(const std::string& key, const json::Value& value, json::Value& out) {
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
    const json::Value holder = json::Value{{"nth", value}};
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
  return unknown_locator_key(key);
}

constexpr std::array<std::string_view, 6> kLocatorKeys = {"role", "name", "text",
                                                          "css",  "nth",  "exact"};

bool is_locator_key(std::string_view key) {
  return std::find(kLocatorKeys.begin(), kLocatorKeys.end(), key) != kLocatorKeys.end();
}

// How far a key reads from `name`: 0 for the same letters in another case or for one that
// begins the other with at least four letters ("timeout" for "timeoutMs"), else the number of
// letters off, when that is at most two; kFar otherwise.
constexpr std::size_t kFar = 3;

std::size_t distance_from(std::string_view key, std::string_view name) {
  constexpr std::size_t kLongest = 40;
  const std::string a = util::ascii_lower(key);
  const std::string b = util::ascii_lower(name);
  if (a == b) return 0;
  const std::size_t shorter = std::min(a.size(), b.size());
  if (shorter >= 4 && a.compare(0, shorter, b, 0, shorter) == 0) return 0;
  if (a.size() > kLongest || shorter < 3) return kFar;
  // Edit distance, one row at a time.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return std::min(row[b.size()], kFar);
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

Result<json::Value> parse_locator(const json::Value& value) {
  if (!value.is_object())
    return fail("locator must be an object {role, name, text, css, nth, exact}");
  json::Value out = json::Value::object();
  // Objects iterate in byte order of their keys, which is the order the checks report in.
  for (const auto& [key, item] : value.items()) {
    if (std::string error = check_locator_key(key, item, out); !error.empty()) return fail(error);
  }
  const bool names_something =
      out.contains("role") || out.contains("name") || out.contains("text") || out.contains("css");
  if (!names_something) return fail("a locator needs at least one of role, name, text, css");
  return out;
}

Result<json::Value> parse_find_locator(const json::Value& args) {
  static constexpr std::array<std::string_view, 6> kKeys = {"role", "name", "text",
                                                            "css",  "nth",  "exact"};
  json::Value locator = json::Value::object();
  if (args.is_object()) {
    for (std::string_view key : kKeys) {
      if (auto it = args.find(key); it != args.end()) locator[std::string(key)] = *it;
    }
  }
  return parse_locator(locator);
}

Result<json::Value> parse_target_arg(const json::Value& args, bool required) {
  if (auto ref = arg_str(args, "ref")) {
    auto checked = parse_ref(*ref);
    if (!checked) return fail(checked.error());
    return json::Value{{"ref", std::move(*checked)}};
  }
  if (args.is_object()) {
    if (auto it = args.find("locator"); it != args.end()) {
      auto locator = parse_locator(*it);
      if (!locator) return fail(locator.error());
      return json::Value{{"locator", std::move(*locator)}};
    }
  }
  if (!required) return json::Value::object();
  return fail("pass ref (from snapshot or find) or locator {role, name}");
}

Result<void> check_script_arg_keys(const catalog::ToolSpec& spec, const json::Value& args) {
  if (!spec.traits.closed_keys || !args.is_object()) return {};
  bool locator_at_top = false;
  for (const catalog::ToolParam& param : spec.params)
    locator_at_top = locator_at_top || param.name == "role";
  for (const auto& [key, value] : args.items()) {
    bool known = std::find(spec.traits.script_keys.begin(), spec.traits.script_keys.end(), key) !=
                 spec.traits.script_keys.end();
    for (const catalog::ToolParam& param : spec.params) known = known || param.name == key;
    if (known && key == "locator" && value.is_object()) {
      // The locator's own keys are read by the same rules wherever it is given.
      if (auto locator = parse_locator(value); !locator) return fail(locator.error());
    }
    if (known || (locator_at_top && is_locator_key(key))) continue;
    std::vector<std::string_view> options;
    std::size_t to_option = kFar;
    for (const catalog::ToolParam& param : spec.params) {
      if (locator_at_top && is_locator_key(param.name)) continue;
      options.push_back(param.name);
      to_option = std::min(to_option, distance_from(key, param.name));
    }
    for (std::string_view extra : spec.traits.script_keys) {
      if (locator_at_top && is_locator_key(extra)) continue;
      options.push_back(extra);
      to_option = std::min(to_option, distance_from(key, extra));
    }
    // Beside a locator, a key is taken for a mistyped option only when it reads closer to one.
    std::size_t to_locator = kFar;
    for (std::string_view name : kLocatorKeys)
      to_locator = std::min(to_locator, distance_from(key, name));
    if (locator_at_top && to_option >= to_locator) return fail(unknown_locator_key(key));
    return fail(fmt::format("unknown option key {}: use {}",
                            util::first_scalars(key, kQuotedTargetChars),
                            fmt::join(options, ", ")));
  }
  return {};
}

}  // namespace velkor::tools
