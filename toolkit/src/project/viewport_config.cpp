/*
 * Reads viewports from configuration JSON into ViewportSpec values. A preset's name becomes a
 * fixed spec, an object is checked member by member, and a list runs each element through that
 * same reader and then refuses repeated names. Reading stops at the first problem, and its message
 * begins with the caller's label, extended by an index for a list element, such as viewports[1].
 */
#include "project/viewport_config.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "json/value_fwd.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace {

constexpr std::uint32_t min_side = 200;
constexpr std::uint32_t max_side = 4096;
constexpr std::size_t user_agent_limit = 400;
constexpr std::string_view mobile_user_agent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.5 Mobile/15E148 Safari/604.1";

bool is_viewport_name(std::string_view s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The first control character of the text, if any.
std::optional<char32_t> first_control(std::string_view s) {
  // There is no increment because next_scalar moves `pos` on. Whole characters are tested, not
  // bytes: the UTF-8 form of "À" is C3 80, and its second byte alone would look like a control
  // character from the range 80 to 9F.
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = util::next_scalar(s, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return c;
  }
  return std::nullopt;
}

// Why a user agent that holds a control character is refused: it is sent as one header line,
// and a line break would end that line.
std::string user_agent_control_message(std::string_view label, char32_t c) {
  // The two line breaks are named in words; any other control character is shown by its code, so a
  // tab reads as U+0009.
  const std::string what =
      c == '\n'   ? std::string("a line break (LF)")
      : c == '\r' ? std::string("a line break (CR)")
                  : fmt::format("a control character (U+{:04X})", static_cast<std::uint32_t>(c));
  return fmt::format("{}.userAgent holds {}: a user agent is one line of at most 400 characters",
                     label, what);
}

Result<std::uint32_t> read_side(const json::Value& obj, const char* key, std::string_view label) {
  const auto it = obj.find(key);
  // A negative number, a fraction or 390.0 is not held as an unsigned integer, so it gets this
  // message and not the one about the range.
  if (it == obj.end() || !it->is_number_unsigned())
    return fail(fmt::format("{}.{} must be an integer number of CSS pixels", label, key));
  const std::uint64_t v = it->get<std::uint64_t>();
  // The range is tested on 64 bits, before narrowing: 4294967686 would otherwise wrap to 390 and
  // pass.
  if (v < min_side || v > max_side)
    return fail(fmt::format("{}.{} must be between {} and {}", label, key, min_side, max_side));
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Names are matched exactly, so "Mobile" is unknown. Only the mobile preset brings a user agent;
// the other two leave it unset.
std::optional<ViewportSpec> viewport_preset(std::string_view name) {
  if (name == "mobile")
    return ViewportSpec{"mobile", 390, 844, 3.0, true, std::string(mobile_user_agent)};
  if (name == "tablet") return ViewportSpec{"tablet", 820, 1180, 2.0, true, std::nullopt};
  if (name == "desktop") return ViewportSpec{"desktop", 1440, 900, 1.0, false, std::nullopt};
  return std::nullopt;
}

Result<ViewportSpec> parse_viewport_spec(const json::Value& value, std::string_view label) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto preset = viewport_preset(text)) return *preset;
    // At most 40 characters of the given text are quoted, so a long string cannot flood the
    // message.
    return fail(fmt::format(
        "{}: unknown viewport preset {} (presets: mobile, tablet, desktop; or {{\"width\": …, "
        "\"height\": …}})",
        label, util::quote_name(util::first_scalars(text, 40))));
  }
  if (!value.is_object())
    return fail(fmt::format(
        "{} must be a preset name (mobile, tablet, desktop) or {{\"width\": …, \"height\": …}}",
        label));
  // Runs before any member is read. Without it a misspelt optional key such as "tuoch" would be
  // ignored and the default used unnoticed.
  for (const auto& [key, _] : value.items()) {
    if (key != "width" && key != "height" && key != "dpr" && key != "touch" && key != "userAgent" &&
        key != "name")
      return fail(fmt::format(
          "{}: unknown key {} (a viewport has width, height, dpr, touch, userAgent, name)", label,
          util::quote_name(key)));
  }
  ViewportSpec spec;
  auto width = read_side(value, "width", label);
  if (!width) return fail(width.error());
  auto height = read_side(value, "height", label);
  if (!height) return fail(height.error());
  spec.width = *width;
  spec.height = *height;

  // For the optional members null means the same as absent and keeps the default. Width and height
  // have no such rule, so null is refused there.
  if (auto it = value.find("dpr"); it != value.end() && !it->is_null()) {
    // NaN stands for "not a number type", which lets wrong types and wrong values share one
    // message. The isfinite test is needed for it, since NaN is neither below 0.5 nor above 4.
    const double d = it->is_number() ? it->get<double>() : std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(d) || d < 0.5 || d > 4.0)
      return fail(fmt::format("{}.dpr must be a number from 0.5 to 4", label));
    spec.dpr = d;
  }
  if (auto it = value.find("touch"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(fmt::format("{}.touch must be true or false", label));
    spec.touch = it->get<bool>();
  }
  if (auto it = value.find("userAgent"); it != value.end() && !it->is_null()) {
    const std::string* text = it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    // The length is counted before trimming, so surrounding white space uses up part of the 400
    // characters.
    const bool ok = text && !util::trim_white_space(*text).empty() &&
                    util::scalar_count(*text) <= user_agent_limit;
    if (!ok)
      return fail(
          fmt::format("{}.userAgent must be a non-empty string of at most 400 characters", label));
    // Tests the untrimmed text, so a line break at the very end is refused too, not quietly
    // trimmed away.
    if (const auto control = first_control(*text))
      return fail(user_agent_control_message(label, *control));
    spec.userAgent = std::string(util::trim_white_space(*text));
  }
  if (auto it = value.find("name"); it != value.end() && !it->is_null()) {
    if (!it->is_string() || !is_viewport_name(it->get_ref<const std::string&>()))
      return fail(fmt::format("{}.name must be 1-40 letters, digits, . _ -", label));
    spec.name = it->get<std::string>();
  } else {
    // 390 by 844 becomes "390x844". The name leaves out dpr and touch, so two unnamed viewports of
    // one size clash in a list even when those differ.
    spec.name = fmt::format("{}x{}", spec.width, spec.height);
  }
  return spec;
}

Result<std::vector<ViewportSpec>> parse_viewport_list(const json::Value& value,
                                                      std::string_view label) {
  if (!value.is_array())
    return fail(
        fmt::format("{} must be an array of viewports, e.g. [\"mobile\", \"desktop\"]", label));
  if (value.empty() || value.size() > viewport_list_limit)
    return fail(fmt::format("{} must list 1 to {} viewports", label, viewport_list_limit));
  std::vector<ViewportSpec> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto spec = parse_viewport_spec(value[i], fmt::format("{}[{}]", label, i));
    if (!spec) return fail(spec.error());
    // Compares final names, whatever they came from: the preset "mobile" and an object named
    // "mobile" cannot share a list. One bad or repeated element refuses the whole list.
    for (const auto& earlier : out) {
      if (earlier.name == spec->name)
        return fail(fmt::format("{} lists viewport {} twice", label, spec->name));
    }
    out.push_back(std::move(*spec));
  }
  return out;
}

}  // namespace velkor::project
