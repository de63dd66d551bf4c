#pragma once
// The project's settings for layout checks: selectors every check skips and the thresholds
// of the rules, as the `layout` entry of the configuration holds them.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velkor::layout {

struct LayoutConfig {
  std::vector<std::string> ignore;  ///< CSS selectors, trimmed
  double overlap_px = 1;
  double tap_target_min_px = 24;
  double tap_target_warn_px = 44;
  double min_font_px = 12;
  bool operator==(const LayoutConfig&) const = default;
};

/// Largest number of ignore selectors, and of characters in one.
inline constexpr std::size_t ignore_list_limit = 100;
inline constexpr std::size_t selector_char_limit = 300;

/// An array of at most 100 selectors, each 1 to 300 characters after trimming.
Result<std::vector<std::string>> parse_ignore_list(const nlohmann::json& value,
                                                   std::string_view label);

/// The project's `layout` entry; warnings for unknown keys are appended to `warnings`
/// (also those met before a failure).
Result<LayoutConfig> parse_layout_config(const nlohmann::json& value,
                                         std::vector<std::string>& warnings);

}  // namespace velkor::layout
