#pragma once
// Which events the page's own scripts listen for on a set of elements the page library picks:
// the library's own listeners, in its isolated world, are left out, so that what is answered is
// only what the page may do with an event that reaches them.
#include <string>
#include <vector>

#include "cdp/channel.hpp"
#include "util/result.hpp"

namespace velkor::cdp {

/// The event types (each once, in the order first found) that the page's own world listens for
/// on the nodes of the array `body` (a function body) returns when run in the agent's isolated
/// world (`page_world`: in the page's own world, where the library's listeners count too), and
/// on the window of the array's last node. A body that gives no array, or a world that is gone
/// (a new document), gives none. Fails with the engine's error when it cannot tell.
Async<Result<std::vector<std::string>>> page_listener_types(CdpChannel& channel, std::string body,
                                                            bool page_world);

}  // namespace velkor::cdp
