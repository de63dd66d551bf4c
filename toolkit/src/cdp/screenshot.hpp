#pragma once
// PNG images of a tab over the DevTools protocol: the viewport, the whole page from its top
// (as wide as the layout viewport, at most 16384 CSS px tall), or a region of the viewport.
// Nothing in the tab is changed: the whole page is taken with a clip beyond the viewport, not
// by resizing it. Time limits are the caller's.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "cdp/channel.hpp"
#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::cdp {

/// The browser switch under which Page.captureScreenshot copies the surface the page is drawing
/// now instead of first asking the renderer for one more frame: the same pixels, taken about a
/// third sooner (a 1280×720 textured page: 50 → 32 ms before encoding). Every browser the
/// program starts, and the tests' browsers, carry it; a browser without the feature ignores it.
inline constexpr const char* kScreenshotFromCurrentSurface =
    "--enable-features=CDPScreenshotNewSurface";

/// The tallest whole-page capture, in CSS pixels.
inline constexpr double kPageHeightLimit = 16384;

/// The page-height query, run in the page library's world; answers the height as a decimal text.
inline constexpr const char* kPageHeightQuery =
    "return String(Math.max(document.documentElement.scrollHeight, document.body ? "
    "document.body.scrollHeight : 0));";

/// The size of a whole page in CSS pixels.
struct PageSize {
  double width = 0;
  double height = 0;
};

/// Parameters of Page.captureScreenshot: format "png" and fromSurface; with a page size also
/// captureBeyondViewport and a clip of that size at (0, 0) with scale 1; with the fast encoding
/// also optimizeForSpeed.
json::Value screenshot_capture_params(std::optional<PageSize> size,
                                      host::PngEncoding encoding = host::PngEncoding::compact);

/// The image bytes of a Page.captureScreenshot result. Fails with "screenshot failed: no image"
/// without a `data` text, "screenshot failed: the image is not base64" when it is not strict
/// canonical Base64.
Result<std::string> decode_screenshot_data(const json::Value& result);

/// The height the page answered when it is a finite decimal number above 0, at most
/// kPageHeightLimit; no value otherwise (the capture falls back to the viewport).
std::optional<double> usable_page_height(const std::optional<std::string>& answer);

/// The layout viewport's client width of a Page.getLayoutMetrics result (the CSS one first);
/// "no layout viewport" unless it is a finite number above 0.
Result<double> layout_viewport_width(const json::Value& metrics);

/// The viewport's image, or with a page height the whole page's (the width from the layout
/// metrics). Command failures are returned unchanged.
Async<Result<std::string>> capture_page_image(
    CdpChannel& channel, std::optional<double> page_height,
    host::PngEncoding encoding = host::PngEncoding::compact);

/// The visual viewport's page offset of a Page.getLayoutMetrics result (CSS one first; 0 for
/// a member that is not a finite number).
std::pair<double, double> visual_viewport_offset(const json::Value& metrics);

/// The device-pixel-ratio query, run in the page library's world: the page can redefine
/// devicePixelRatio in its own world, not there. Answers the ratio as a decimal text.
inline constexpr const char* kDevicePixelRatioQuery = "return String(devicePixelRatio);";

/// The device pixel ratio the query answered: a finite value from 0.25 to 16, else 1.
double device_pixel_ratio_of(const std::optional<std::string>& answer);

/// The image of a region of the viewport at the region's scale (output px per CSS px). The
/// ratio comes from the page library's world; when that cannot answer, one device pixel per CSS
/// pixel is assumed.
Async<Result<std::string>> capture_region_image(
    CdpChannel& channel, host::ScreenshotRegion region,
    host::PngEncoding encoding = host::PngEncoding::compact);

}  // namespace velkor::cdp
