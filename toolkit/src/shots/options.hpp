#pragma once
// The options of one screenshot, read from a tool call's or a test operation's arguments, with
// one refusal sentence for every value of the wrong type, out of range or in conflict with
// another option. Nothing is clamped or corrected.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "shots/drawer.hpp"
#include "util/result.hpp"

namespace velkor::shots {

/// A region in document CSS px.
struct Clip {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Clip&) const = default;
};

struct ScreenshotOptions {
  // A constructor: the options are passed by value into coroutines (see tools/dispatch.hpp).
  ScreenshotOptions() = default;
  bool full_page = false;
  std::optional<std::string> selector;  ///< trimmed
  std::optional<Clip> clip;
  std::optional<double> scale;
  std::vector<std::string> mask;  ///< trimmed selectors, in order
  bool devtools = false;
  std::optional<DrawerRequest> drawer;
  /// Never read from the arguments: the caller that keeps the picture chooses it.
  host::PngEncoding encoding = host::PngEncoding::compact;
  bool operator==(const ScreenshotOptions&) const = default;

  /// Whether anything beyond a plain picture is asked for (the 8 MiB size check applies).
  bool asks_for_anything() const { return selector || clip || scale || drawer || !mask.empty(); }
};

inline constexpr std::size_t kMaxSelectorChars = 500;
inline constexpr std::size_t kMaxMaskSelectors = 50;
inline constexpr double kMaxClipSide = 16384;
inline constexpr std::uint32_t kMaxImageSide = 4096;

/// Reads fullPage, selector, clip, scale, mask, devtools, drawer, requestId and detail from the
/// argument object (other members are ignored; null counts as absent), then the combinations.
/// The first failure is the one sentence returned.
Result<ScreenshotOptions> parse_screenshot_options(const json::Value& args);

/// Accepts a region of w × h CSS px at `scale`, or "the image would be {W}x{H} px; the limit is
/// 4096 px a side: use a smaller region or a lower scale" (sides rounded up).
Result<void> check_image_size(double w, double h, double scale);

}  // namespace velkor::shots
