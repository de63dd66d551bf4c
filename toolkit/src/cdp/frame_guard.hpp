#pragma once
// The guard of a tab's frames while a secret is typed into its top document: the frames' part of
// the page library, in the library's isolated world of each frame document below the top one,
// turned on before the first key and off after the last.
#include <string>
#include <vector>

#include "cdp/channel.hpp"
#include "util/result.hpp"

namespace velkor::cdp {

/// Turns the guard on or off in every frame document below the tab's top one (a frame that went
/// meanwhile is left as it is); while it is on, the tab counts as focused, so that its documents
/// see the focus move even when another tab was opened after it. A frame the browser runs in
/// another process is attached to as the guard goes on, made inert until it goes off, and let go
/// then; a page without one costs no round trip more. Answers the origins of the documents that
/// held back a key since the guard was last turned on, each once. Fails only when the frame tree
/// cannot be read.
Async<Result<std::vector<std::string>>> set_frame_guards(CdpChannel& channel, bool on);

}  // namespace velkor::cdp
