#pragma once
// Which viewports a saved test runs in: its header's, its configuration entry's or its
// collection's list.
#include <vector>

#include "project/viewport_config.hpp"
#include "util/result.hpp"

namespace velkor::project {
struct ProjectConfig;
struct CollectionConfig;
}  // namespace velkor::project

namespace velkor::saved {
struct Meta;
}

namespace velkor::layout {

using model::viewport_label;

/// The viewports a saved test runs in and whether it checks its layout at the end.
struct TestViewports {
  std::vector<model::ViewportSpec> viewports;  ///< possibly empty: the engine's own viewport
  bool layout_check = false;
};

/// The first non-empty list of the collection's, the configuration's `tests.<id>` entry's and
/// the header's viewports; the header's list is read (and must read) even when another wins.
/// The layout check is on when the header, the entry or the collection asks for it.
Result<TestViewports> resolve_test_viewports(const project::ProjectConfig& config,
                                             const saved::Meta& meta,
                                             const project::CollectionConfig* collection);

}  // namespace velkor::layout
