#pragma once
// The browser's accessibility tree, read for the elements a function run in the tab picks: the
// page library names the elements it wants the browser's own answer for (a custom element's
// role, name and states), and only those are read, so a page with none costs no question at all.
// A few are asked one by one; many are looked up in one reading of the whole tree, since the
// engine answers any one element by building the tree of the whole document.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "cdp/channel.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::cdp {

/// The accessibility node of each element of the array that `body` (a function body) returns
/// when run in the library's isolated world (`page_world`: in the page's own world), in the array's
/// order: the `AXNode` the engine gives for the element (as Accessibility.getPartialAXTree without
/// relatives gives it, or its entry in Accessibility.getFullAXTree), null where it gives none. A
/// body that gives no array, or a world that is gone (a new document), gives an empty array. Fails
/// with the engine's error when it has no Accessibility domain (kind `unsupported`).
Async<Result<json::Value>> element_accessibility_nodes(CdpChannel& channel, std::string body,
                                                       bool page_world);

}  // namespace velkor::cdp
