#pragma once
// Viewports as people write them in the configuration, in test headers and in tool arguments:
// the screen a saved test runs in or a layout check looks at.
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

using model::ViewportSpec;

/// Largest number of viewports in one list.
inline constexpr std::size_t viewport_list_limit = 8;

/// The preset of that exact (case-sensitive) name: mobile, tablet or desktop.
std::optional<ViewportSpec> viewport_preset(std::string_view name);

/// One viewport: a preset name or an object with width, height, dpr, touch, userAgent and
/// name. `label` names the value in messages.
Result<ViewportSpec> parse_viewport_spec(const json::Value& value, std::string_view label);

/// An array of 1 to 8 viewports in which no name repeats.
Result<std::vector<ViewportSpec>> parse_viewport_list(const json::Value& value,
                                                      std::string_view label);

}  // namespace velkor::project
