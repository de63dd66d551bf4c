#include "cdp/emulation.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"

namespace velkor::cdp {

json::Value device_metrics_params(const model::ViewportSpec& spec) {
  json::Value ratio = std::isfinite(spec.dpr) ? json::Value(spec.dpr) : json::Value(nullptr);
  return {{"width", spec.width},  {"height", spec.height},     {"deviceScaleFactor", ratio},
          {"mobile", spec.touch}, {"screenWidth", spec.width}, {"screenHeight", spec.height}};
}

json::Value touch_emulation_params(bool touch) {
  if (!touch) return {{"enabled", false}};
  return {{"enabled", true}, {"maxTouchPoints", kMaxTouchPoints}};
}

std::optional<model::Measured> parse_viewport_size(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto side = [&](const char* key) -> std::optional<std::uint32_t> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    const double number = it->get<double>();
    if (!std::isfinite(number) || number < 0 || number > 100000) return std::nullopt;
    return static_cast<std::uint32_t>(std::round(number));
  };
  const auto width = side("width");
  const auto height = side("height");
  if (!width || !height) return std::nullopt;
  double dpr = 1;
  const auto it = value.find("dpr");
  if (it != value.end() && it->is_number()) {
    const double number = it->get<double>();
    if (number > 0 && number <= 10) dpr = number;
  }
  return model::Measured{*width, *height, dpr};
}

std::string accept_language_for(const std::optional<std::string>& language) {
  if (!language) return {};
  if (*language == "en") return "en";
  return *language + ",en";
}

json::Value locale_override_params(const std::optional<std::string>& language) {
  if (!language) return json::Value::object();
  return {{"locale", *language}};
}

}  // namespace velkor::cdp
