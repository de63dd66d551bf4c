#pragma once
// Screenshots of the command line's page host's tabs: the viewport, the whole page or one
// region, each image command limited to 15 s. A tab whose page opened a window is put in front
// first, since a hidden tab draws no frame to take.
#include <string>

#include "host/page_host.hpp"
#include "util/async.hpp"
#include "util/result.hpp"

namespace velkor::headless {

class HeadlessHost;

/// The tab's viewport, or its whole page (its height asked of the page, which must answer
/// within the same 15 s); fails on an engine that renders no pages, and on "no tab {id}".
Async<Result<std::string>> screenshot_tab(HeadlessHost& host, std::string tab_id, bool full_page,
                                          host::PngEncoding encoding);

/// One region of the tab's viewport; fails as `screenshot_tab` does.
Async<Result<std::string>> screenshot_tab_region(HeadlessHost& host, std::string tab_id,
                                                 host::ScreenshotRegion region,
                                                 host::PngEncoding encoding);

}  // namespace velkor::headless
