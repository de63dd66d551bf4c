#pragma once
// The DevTools Emulation parameters that make a tab look like a device and speak a language,
// and the reading of what the page measures afterwards.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "json/value_fwd.hpp"
#include "model/viewport_run.hpp"

namespace velkor::cdp {

/// The page's user-agent query, run in the page library's world.
inline constexpr const char* kUserAgentQuery = "return navigator.userAgent;";

/// The page's own measurement of its viewport, run in the page library's world; answers JSON text.
inline constexpr const char* kViewportMeasurement =
    "return JSON.stringify({ width: innerWidth, height: innerHeight, dpr: devicePixelRatio });";

/// Touch points announced while touch is emulated.
inline constexpr int kMaxTouchPoints = 5;

/// Parameters of Emulation.setDeviceMetricsOverride: the viewport's size as the view and the
/// screen, its ratio (null when not finite), and `mobile` for touch.
json::Value device_metrics_params(const model::ViewportSpec& spec);

/// Parameters of Emulation.setTouchEmulationEnabled: enabled, with 5 touch points when on.
json::Value touch_emulation_params(bool touch);

/// A page's {width, height, dpr} measurement: width and height finite numbers from 0 to
/// 100000, rounded half away from zero (else none); a dpr that is missing, not a number, not
/// above 0 or above 10 reads as 1.
std::optional<model::Measured> parse_viewport_size(const json::Value& value);

/// The Accept-Language a language announces: "en" for exactly "en", else the language and
/// "en" as fallback ("pl,en"); empty without a language. The language is used unchanged.
std::string accept_language_for(const std::optional<std::string>& language);

/// Parameters of Emulation.setLocaleOverride: {locale} or, to withdraw it, an empty object.
json::Value locale_override_params(const std::optional<std::string>& language);

}  // namespace velkor::cdp
