#pragma once
// Trusted input over the DevTools Input domain: events the page sees with isTrusted true,
// unlike events raised by script inside the page. Time limits are the caller's.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cdp/channel.hpp"
#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::cdp {

/// Refusal of a click point that is negative or not finite.
inline constexpr const char* kClickOutsideView = "the point to click is outside the tab's view";

/// The point lies at or right of and below the view's origin and is finite (no upper bound).
bool click_point_allowed(double x, double y);

/// The Input.dispatchMouseEvent command that moves the mouse to the point with no button down.
std::pair<std::string, json::Value> mouse_move_event(double x, double y);

/// The Input.dispatchMouseEvent commands of a left click at the point, `clicks` times (0
/// counts as 1): one move, then a press and a release per click with rising click counts.
std::vector<std::pair<std::string, json::Value>> mouse_click_events(double x, double y,
                                                                    std::uint8_t clicks);

/// Sends the click (without its move when the click says the mouse is there already), the move
/// or the key presses (a move's point is held to the click's rule): the move alone, each press
/// with its release and each key's down with its up together (send_commands), the next only
/// after their answers; the first failure ends it with its text, and what was sent before stays
/// delivered.
Async<Result<Done>> send_trusted_input(CdpChannel& channel, host::TrustedInput input);

}  // namespace velkor::cdp
