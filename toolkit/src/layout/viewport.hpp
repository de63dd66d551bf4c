#pragma once
// Viewports: the screen a saved test runs in or a layout check looks at, as people write
// them in the configuration, in test headers and in tool arguments.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velkor::layout {

struct ViewportSpec {
  std::string name;
  std::uint32_t width = 0;   ///< CSS pixels
  std::uint32_t height = 0;  ///< CSS pixels
  double dpr = 1.0;
  bool touch = false;
  std::optional<std::string> user_agent;
  bool operator==(const ViewportSpec&) const = default;
};

/// Largest number of viewports in one list.
inline constexpr std::size_t viewport_list_limit = 8;

/// The preset of that exact (case-sensitive) name: mobile, tablet or desktop.
std::optional<ViewportSpec> viewport_preset(std::string_view name);

/// One viewport: a preset name or an object with width, height, dpr, touch, userAgent and
/// name. `label` names the value in messages.
Result<ViewportSpec> parse_viewport_spec(const nlohmann::json& value, std::string_view label);

/// An array of 1 to 8 viewports in which no name repeats.
Result<std::vector<ViewportSpec>> parse_viewport_list(const nlohmann::json& value,
                                                      std::string_view label);

/// One line naming a viewport, such as "mobile 390x844 @3x touch".
std::string viewport_label(const ViewportSpec& spec);

}  // namespace velkor::layout
