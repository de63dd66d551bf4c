/*
 * Reads the `layout` settings from JSON, starting from the defaults in `LayoutConfig` and
 * replacing what the entry names. Values of the wrong type or out of range fail the whole parse,
 * while unknown keys only add a warning. Thresholds are driven by a table that ties each key to
 * its field and range.
 */
#include "layout/layout_config.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "util/unicode.hpp"

namespace velkor::layout {
namespace {

struct Threshold {
  const char* key;
  double LayoutConfig::*field;
  double low;
  double high;
};

// The parser looks keys up here and takes the bounds, both inclusive, for its check and its error
// message. A threshold missing from this table is reported as an unknown key.
constexpr Threshold thresholds[] = {
    {"minFontPx", &LayoutConfig::min_font_px, 1, 100},
    {"overlapPx", &LayoutConfig::overlap_px, 0, 50},
    {"tapTargetMinPx", &LayoutConfig::tap_target_min_px, 1, 200},
    {"tapTargetWarnPx", &LayoutConfig::tap_target_warn_px, 1, 200},
};

}  // namespace

Result<std::vector<std::string>> parse_ignore_list(const nlohmann::json& value,
                                                   std::string_view label) {
  if (!value.is_array()) return fail(fmt::format("{} must be an array of CSS selectors", label));
  if (value.size() > ignore_list_limit)
    return fail(fmt::format("{} lists more than {} selectors", label, ignore_list_limit));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& item = value[i];
    // Stays empty for an item that is not a string, which is then refused below. It only views the
    // item's text, so `emplace_back` makes the copy that outlives `value`.
    std::string_view trimmed;
    if (item.is_string()) trimmed = util::trim_white_space(item.get_ref<const std::string&>());
    const std::size_t n = util::scalar_count(trimmed);
    if (!item.is_string() || n == 0 || n > selector_char_limit)
      return fail(fmt::format("{}[{}] must be a CSS selector string (1-300 characters)", label, i));
    out.emplace_back(trimmed);
  }
  return out;
}

Result<LayoutConfig> parse_layout_config(const nlohmann::json& value,
                                         std::vector<std::string>& warnings) {
  if (!value.is_object())
    return fail("layout must be an object: {\"ignore\": [\"<selector>\"], \"thresholds\": {…}}");
  LayoutConfig config;
  for (const auto& [key, item] : value.items()) {
    if (key == "ignore") {
      auto list = parse_ignore_list(item, "layout.ignore");
      if (!list) return fail(list.error());
      config.ignore = std::move(*list);
    } else if (key == "thresholds") {
      if (!item.is_object()) return fail("layout.thresholds must be an object");
      for (const auto& [name, number] : item.items()) {
        const Threshold* known = nullptr;
        for (const auto& t : thresholds)
          if (name == t.key) known = &t;
        if (!known) {
          warnings.push_back(
              fmt::format("layout.thresholds: unknown key {} ignored", util::quote_name(name)));
          continue;
        }
        // NAN sends a non-number into the same range error as a number out of bounds.
        const double v = number.is_number() ? number.get<double>() : NAN;
        if (!std::isfinite(v) || v < known->low || v > known->high)
          return fail(fmt::format("layout.thresholds.{} must be a number from {} to {}", name,
                                  known->low, known->high));
        config.*(known->field) = v;
      }
      // Compared after the loop, so the order of the keys does not matter, and defaults take part:
      // `tapTargetMinPx` 50 alone fails against the default 44, while 44 passes because equal
      // values are allowed.
      if (config.tap_target_min_px > config.tap_target_warn_px)
        return fail("layout.thresholds.tapTargetWarnPx must not be under tapTargetMinPx");
    } else {
      warnings.push_back(fmt::format("layout: unknown key {} ignored", util::quote_name(key)));
    }
  }
  return config;
}

}  // namespace velkor::layout
