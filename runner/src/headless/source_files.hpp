#pragma once
// Source files for source maps, loaded by the browser itself (Network.loadNetworkResource, the
// loader the browser's own developer tools use for maps) on behalf of a tab of the same origin,
// so that nothing is fetched that the page's origin could not fetch and no local file is read.
#include <cstddef>
#include <string>

#include "headless/host_tab.hpp"
#include "util/async.hpp"
#include "util/result.hpp"

namespace velkor::headless {

/// Loads the URL through the tab's session as its frame `frame_id` would, with its cookies, and
/// reads it whole, at most 2 s in all; fails on a failed load, an HTTP status outside 2xx, bad
/// base64 and past `limit` bytes.
Async<Result<std::string>> load_source_file(CdpSession session, std::string frame_id,
                                            std::string url, std::size_t limit);

}  // namespace velkor::headless
