#pragma once
// The project's settings for layout checks: selectors every check skips and the thresholds
// of the rules, as the `layout` entry of the configuration holds them.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/viewport_run.hpp"
#include "util/result.hpp"

namespace velkor::project {

struct LayoutConfig {
  std::vector<std::string> ignore;  ///< CSS selectors, trimmed
  double overlap_px = 1;
  double tap_target_min_px = 24;
  double tap_target_warn_px = 44;
  double min_font_px = 12;
  bool operator==(const LayoutConfig&) const = default;
};

/// The rules of a layout check, in the order every list of them follows.
inline constexpr std::array<std::string_view, 6> layout_rule_names = {
    "horizontal-overflow", "overlap", "text-clipped", "offscreen", "tap-target", "small-text"};

/// Whether `name` is exactly one of the six rule names.
bool is_layout_rule(std::string_view name);

/// What one call of a layout check asks for.
struct LayoutOptions {
  std::vector<std::string> rules;            ///< each once, in the order given; empty: all six
  std::vector<std::string> ignore;           ///< trimmed selectors, on top of the project's
  std::optional<std::uint32_t> maxFindings;  ///< 1 to 200; none: 50
  bool operator==(const LayoutOptions&) const = default;
};

/// Largest number of ignore selectors, and of characters in one.
inline constexpr std::size_t ignore_list_limit = 100;
inline constexpr std::size_t selector_char_limit = 300;

/// An array of at most 100 selectors, each 1 to 300 characters after trimming.
Result<std::vector<std::string>> parse_ignore_list(const json::Value& value,
                                                   std::string_view label);

/// The project's `layout` entry; warnings for unknown keys are appended to `warnings`
/// (also those met before a failure).
Result<LayoutConfig> parse_layout_config(const json::Value& value,
                                         std::vector<std::string>& warnings);

/// The call's `rules`, `ignore` and `maxFindings` (other keys are not looked at); a value that
/// is not an object gives the defaults. Fails with the rules' message before the ignore list's.
Result<LayoutOptions> parse_layout_options(const json::Value& args);

/// The probe's argument object: the project's selectors then the call's (the first 100), the
/// thresholds, the rules, and touch and small-screen decisions from the viewport (null without
/// one: the page decides).
json::Value layout_probe_args(const LayoutOptions& options, const LayoutConfig& config,
                              const std::optional<model::ViewportSpec>& viewport);

}  // namespace velkor::project
