#pragma once
// Viewports: the screen a saved test runs in or a layout check looks at, as people write
// them in the configuration, in test headers and in tool arguments.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/viewport_run.hpp"
#include "util/result.hpp"

namespace velkor::project {
struct ProjectConfig;
struct CollectionConfig;
}  // namespace velkor::project

namespace velkor::saved {
struct Meta;
}

namespace velkor::layout {

using model::ViewportSpec;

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

using model::viewport_label;

/// The viewports a saved test runs in and whether it checks its layout at the end.
struct TestViewports {
  std::vector<ViewportSpec> viewports;  ///< possibly empty: the engine's own viewport
  bool layout_check = false;
};

/// The first non-empty list of the collection's, the configuration's `tests.<id>` entry's and
/// the header's viewports; the header's list is read (and must read) even when another wins.
/// The layout check is on when the header, the entry or the collection asks for it.
Result<TestViewports> resolve_test_viewports(const project::ProjectConfig& config,
                                             const saved::Meta& meta,
                                             const project::CollectionConfig* collection);

}  // namespace velkor::layout
