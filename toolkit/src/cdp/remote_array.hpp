#pragma once
// A JavaScript array of the page's nodes, held as a remote object between DevTools commands: how
// the program asks the browser about elements the page library picked, without the library
// naming them in any other way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/channel.hpp"
#include "util/result.hpp"

namespace velkor::cdp {

/// The handle of the array `body` (a function body) returns, run in the page library's isolated
/// world or, with `page_world`, in the page's own, held in `object_group` until the caller
/// releases it. None when the body gives no array or throws, or when its world is gone (the
/// document the library noted the elements in went, and its round with it). Fails with the
/// engine's error otherwise.
Async<Result<std::optional<std::string>>> remote_array(CdpChannel& channel, const std::string& body,
                                                       bool page_world,
                                                       std::string_view object_group);

/// The handles of the array's entries, by index: an entry that is no object stays empty. Indexes
/// past 100,000 are not read.
Async<Result<std::vector<std::string>>> remote_array_items(CdpChannel& channel, std::string array);

}  // namespace velkor::cdp
