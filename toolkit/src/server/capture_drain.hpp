#pragma once
// The page capture drain: pulls everything one tab's page recorded since the last drain (the
// capture script's buffers, then the page library's resource timings and performance
// snapshot) into the capture stores, and maps new error locations through source maps. Run on
// demand only (before the tools that read captured data, by the screenshot and drawer tools and
// by the test executor), never on a timer. Trouble becomes a diagnostic and the drain goes on with
// what it has; only a tab or browser that is gone is answered, so that a wait on captured data
// ends with it.
#include <string>

#include "host/page_host.hpp"
#include "hub/hub.hpp"
#include "sourcemaps/resolve.hpp"

namespace velkor::server {

/// The capture stores a host session holds: the capture hub (with the DevTools feed) and the
/// source-map cache. Lives as long as the host.
struct CaptureState {
  hub::CaptureHub hub;
  sourcemaps::SourceMapCache source_maps;
};

/// Drains the tab's page into the stores. Fails only when the tab closed or crashed or the
/// browser went away (the error of kind `tab_gone`, `page_crashed` or `engine`).
Async<Result<void>> drain_page_capture(host::PageHost& host, CaptureState& state, std::string tab);

/// Merges the performance records of a later feed output into an earlier one (a record of the
/// same document replaces the earlier one).
void merge_feed_output(std::vector<model::PerfRecord>& into, std::vector<model::PerfRecord> more);

}  // namespace velkor::server
