#pragma once
// Taking a screenshot of a tab. The page library prepares the page (the region, opaque boxes
// over every sensitive input, every field a secret was typed into and the elements asked for,
// the drawn drawer, all above the page's dialogs and popovers; the animations that could move a
// covered field held still), the page host captures, and the page undoes its preparation; a
// picture taken while the page removed or hid the cover is thrown away, and one taken while a
// field the cover must hide moved, came back or appeared, an animation that could move it ran,
// or a dialog or popover opened above the cover, is taken again (three pictures in all) before
// it is thrown away. A field counts as moved when its box stood outside its cover in any frame
// drawn while the picture was taken (the page's own script may move it and bring it back), and a
// picture taken while a view transition runs (whose old look the engine paints above every
// cover) counts like one; a picture begun during a transition waits for it to end first. The
// boxes are the page's own pixels, so the image leaves the engine already covered.
//
// Screenshots of one tab never overlap: each takes the tab's screenshot lock from the server
// state, in arrival order, and a screenshot cut off by its caller's time limit releases the
// lock as it is dropped (the cover it left is removed by `end_screenshot_overlay`).
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "catalog/table.hpp"
#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "shots/options.hpp"
#include "util/result.hpp"

namespace velkor::server {
class ServerState;
}

namespace velkor::tools {
struct ToolContext;
}

namespace velkor::shots {

/// Each page call of a screenshot.
inline constexpr std::chrono::milliseconds kShotPageCallLimit{10000};
/// The largest image when the options ask for anything beyond a plain picture.
inline constexpr std::size_t kMaxOptionImageBytes = 8388608;

/// Accepts the answer of shotEnd when its `intact` is true; otherwise the discard message
/// ("… could not be verified ({error})" for a failed call, "… a field it must cover kept
/// moving …" for a connected cover whose `covering` is false, "… removed or hid Velkor's mask
/// overlay …" for any other answer).
Result<void> verify_mask_overlay(const Result<json::Value>& shot_end);

/// A picture and what it leaves out.
struct Screenshot {
  std::string png;
  /// For a whole page taller than the engine takes: "the page is {H} CSS px tall: the picture
  /// shows its first 16384 px".
  std::optional<std::string> cut;
};

/// A read of the caller's that waits for nothing of a screenshot but its capture: it goes out
/// beside the page's undo of the first picture captured, at most once, and the screenshot
/// answers when both have. Not called when no picture was captured.
using BesideUndo = std::function<Async<Result<void>>()>;

/// PNG bytes of the tab: the viewport, the whole page, an element or a clip, with masks and the
/// drawn drawer. Refuses `devtools` (the tool alone shows the user's own drawer). No overall time
/// limit: a caller that sets one calls `end_screenshot_overlay` when it passes.
/// The selector and the masks are the caller's: in a run that holds secrets (the context's) one
/// that compares an attribute holding a secret is refused, as a locator's CSS is
/// (`tools::run_page_op`).
Async<Result<Screenshot>> take_screenshot_with_cut(tools::ToolContext context, std::string tab_id,
                                                   catalog::ToolSwitches switches,
                                                   ScreenshotOptions options,
                                                   BesideUndo beside = {});

/// The same, the picture alone.
Async<Result<std::string>> take_screenshot(tools::ToolContext context, std::string tab_id,
                                           catalog::ToolSwitches switches,
                                           ScreenshotOptions options);

/// The viewport or the whole page with every sensitive input covered, under `limit` counted from
/// the call (waiting for the tab's lock included). Past it the work is abandoned, the cover
/// removed, and the answer is "the screenshot timed out" (kind `timed_out`).
Async<Result<Screenshot>> take_masked_screenshot_with_cut(
    server::ServerState& state, std::string tab_id, bool full_page, std::chrono::milliseconds limit,
    host::PngEncoding encoding = host::PngEncoding::compact);

/// The same, the picture alone.
Async<Result<std::string>> take_masked_screenshot(
    server::ServerState& state, std::string tab_id, bool full_page, std::chrono::milliseconds limit,
    host::PngEncoding encoding = host::PngEncoding::compact);

/// Removes whatever screenshot cover the tab's document still carries, once the screenshot of
/// the tab that may be running has finished. Never fails.
Async<void> end_screenshot_overlay(server::ServerState& state, std::string tab_id);

}  // namespace velkor::shots
