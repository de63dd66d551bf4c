/*
 * Builds the parameters of a PNG capture, sends it and decodes the Base64 answer into image bytes.
 * Both capture paths first ask for the layout metrics when they need a clip: the whole page takes
 * its width from them, a region takes the page offset of the visual viewport. Answers from the
 * page arrive as text and are parsed strictly, with a fallback where one exists. The first failing
 * command or check ends a capture with its error.
 */
#include "cdp/screenshot.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <charconv>
#include <cmath>

#include "cdp/json_access.hpp"
#include "json/value_fwd.hpp"
#include "util/digest.hpp"
#include "util/trace.hpp"

namespace velkor::cdp {

namespace {

// Takes a null pointer, so a json_at look-up that found nothing can be passed straight in.
std::optional<double> finite_number(const json::Value* value) {
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// A page's answer that is a whole decimal number and finite.
std::optional<double> finite_decimal(const std::optional<std::string>& answer) {
  if (!answer || answer->empty()) return std::nullopt;
  double number = 0;
  const char* end = answer->data() + answer->size();
  const auto [stop, error] = std::from_chars(answer->data(), end, number);
  // std::from_chars also accepts "inf" and "nan" and stops quietly at trailing text, so all three
  // tests are needed: "12px" parses as 12 but leaves stop short of the end.
  if (error != std::errc() || stop != end || !std::isfinite(number)) return std::nullopt;
  return number;
}

// The engine's faster compression changes how the PNG is packed, never a pixel of it.
void add_encoding(json::Value& params, host::PngEncoding encoding) {
  if (encoding == host::PngEncoding::fast) params["optimizeForSpeed"] = true;
}

}  // namespace

json::Value screenshot_capture_params(std::optional<PageSize> size, host::PngEncoding encoding) {
  json::Value params = {{"format", "png"}, {"fromSurface", true}};
  add_encoding(params, encoding);
  // Without a size there is no clip, and the capture covers just the viewport.
  if (!size) return params;
  params["captureBeyondViewport"] = true;
  params["clip"] = {
      {"x", 0}, {"y", 0}, {"width", size->width}, {"height", size->height}, {"scale", 1}};
  return params;
}

Result<std::string> decode_screenshot_data(const json::Value& result) {
  util::TraceScope traced("phase", "picture-decode");
  const std::string* data = json_string(result, "data");
  if (!data) return fail("screenshot failed: no image");
  auto bytes = util::base64_decode(*data);
  if (!bytes) return fail("screenshot failed: the image is not base64");
  return std::move(*bytes);
}

// "20000" gives 16384 and "812.5" stays 812.5, while "0", "-3" and "abc" give no value.
std::optional<double> usable_page_height(const std::optional<std::string>& answer) {
  const auto height = finite_decimal(answer);
  if (!height || *height <= 0) return std::nullopt;
  return std::min(*height, kPageHeightLimit);
}

Result<double> layout_viewport_width(const json::Value& metrics) {
  const json::Value* width = json_at(metrics, "/cssLayoutViewport/clientWidth");
  // The second name is tried only when the first is absent. A CSS width that is present but
  // unusable ends in the error below.
  if (!width) width = json_at(metrics, "/layoutViewport/clientWidth");
  const auto number = finite_number(width);
  if (!number || *number <= 0) return fail("no layout viewport");
  return *number;
}

Async<Result<std::string>> capture_page_image(CdpChannel& channel,
                                              std::optional<double> page_height,
                                              host::PngEncoding encoding) {
  std::optional<PageSize> size;
  // The height is the caller's, already measured; only the width is asked for here. Without a
  // height the metrics command is not sent at all.
  if (page_height) {
    auto metrics = co_await cdp_command(channel, "Page.getLayoutMetrics", json::Value::object());
    if (!metrics) co_return fail(metrics.error());
    auto width = layout_viewport_width(*metrics);
    if (!width) co_return fail(width.error());
    size = PageSize{*width, *page_height};
  }
  auto shot = co_await cdp_command(channel, "Page.captureScreenshot",
                                   screenshot_capture_params(size, encoding));
  if (!shot) co_return fail(shot.error());
  co_return decode_screenshot_data(*shot);
}

std::pair<double, double> visual_viewport_offset(const json::Value& metrics) {
  // Unlike layout_viewport_width, this also goes on to the second name when the first holds
  // something other than a finite number. X and Y are resolved separately, so one can fall back to
  // 0 while the other is kept.
  auto member = [&](const char* css, const char* plain) {
    if (auto v = finite_number(json_at(metrics, css))) return *v;
    if (auto v = finite_number(json_at(metrics, plain))) return *v;
    return 0.0;
  };
  return {member("/cssVisualViewport/pageX", "/visualViewport/pageX"),
          member("/cssVisualViewport/pageY", "/visualViewport/pageY")};
}

double device_pixel_ratio_of(const std::optional<std::string>& answer) {
  const auto ratio = finite_decimal(answer);
  // Both bounds are themselves accepted. The fallback of 1 also keeps the result above zero, which
  // capture_region_image relies on when it divides by it.
  if (!ratio || *ratio < 0.25 || *ratio > 16) return 1;
  return *ratio;
}

Async<Result<std::string>> capture_region_image(CdpChannel& channel, host::ScreenshotRegion region,
                                                host::PngEncoding encoding) {
  auto metrics = co_await cdp_command(channel, "Page.getLayoutMetrics", json::Value::object());
  if (!metrics) co_return fail(metrics.error());
  const auto [page_x, page_y] = visual_viewport_offset(*metrics);
  // A failed ratio query is no error: the capture then assumes one device pixel per CSS pixel.
  auto answer = co_await call_in_library_world(channel, kDevicePixelRatioQuery, {});
  const double ratio = device_pixel_ratio_of(answer ? *answer : std::nullopt);
  // The clip is in page coordinates, so the scroll offset is added: with the viewport scrolled to
  // 500, a region at y 20 is clipped at 520. The browser multiplies the clip's scale by the device
  // pixel ratio, so dividing by the ratio cancels it: at ratio 2 and region scale 1 the clip scale
  // is 0.5, and a region 100 CSS px wide gives 100 output px.
  json::Value params = {{"format", "png"},
                        {"fromSurface", true},
                        {"captureBeyondViewport", true},
                        {"clip",
                         {{"x", page_x + region.x},
                          {"y", page_y + region.y},
                          {"width", region.width},
                          {"height", region.height},
                          {"scale", region.scale / ratio}}}};
  add_encoding(params, encoding);
  auto shot = co_await cdp_command(channel, "Page.captureScreenshot", std::move(params));
  if (!shot) co_return fail(shot.error());
  co_return decode_screenshot_data(*shot);
}

}  // namespace velkor::cdp
