#include "layout/viewport.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "saved/header.hpp"

namespace velkor::layout {

Result<TestViewports> resolve_test_viewports(const project::ProjectConfig& config,
                                             const saved::Meta& meta,
                                             const project::CollectionConfig* collection) {
  std::vector<model::ViewportSpec> own;
  // A broken header list fails the run even when another list wins: the test file is wrong
  // and would fail the moment that other list goes away.
  if (!meta.viewports.empty()) {
    auto read = project::parse_viewport_list(json::Value(meta.viewports),
                                             fmt::format("test {} viewports", meta.id));
    if (!read) return fail(read.error());
    own = std::move(*read);
  }
  const auto entry = config.tests.find(meta.id);
  const project::TestSettings* settings = entry == config.tests.end() ? nullptr : &entry->second;
  TestViewports out;
  if (collection && !collection->viewports.empty())
    out.viewports = collection->viewports;
  else if (settings && !settings->viewports.empty())
    out.viewports = settings->viewports;
  else
    out.viewports = std::move(own);
  const bool from_collection = collection && collection->layout_check;
  out.layout_check =
      meta.layout_check || (settings ? settings->layout_check || from_collection : from_collection);
  return out;
}

}  // namespace velkor::layout
