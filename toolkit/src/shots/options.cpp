/*
 * Reads untyped JSON arguments into a ScreenshotOptions, or returns the first refusal met.
 * parse_screenshot_options works in two stages: it checks each argument by itself through the
 * small readers above it, then tests the combinations once all values are known. drawer, requestId
 * and detail stay in locals until the end, because they form one DrawerRequest only after those
 * tests pass. Callers can rely on a returned object having no conflicting options and, for a clip,
 * an image within the size limit.
 */
#include "shots/options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "util/unicode.hpp"

namespace velkor::shots {

namespace {

constexpr std::size_t kMaxRequestIdChars = 200;

// The pointer refers into args, so it is valid only while args lives unchanged. Treating null as
// absent here spares the callers a null case of their own.
const json::Value* member(const json::Value& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// A selector text: not blank once trimmed, at most 500 characters counted before trimming.
std::optional<std::string> selector_text(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // Surrounding blanks count towards the limit: 498 characters with two spaces on either side make
  // 502 and are refused.
  if (util::scalar_count(text) > kMaxSelectorChars) return std::nullopt;
  const std::string_view trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<double> number(const json::Value& value) {
  // Integers and fractions both pass, but a numeric string such as "2" does not.
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

Result<Clip> read_clip(const json::Value& value) {
  if (!value.is_object()) return fail("clip must be an object {x, y, w, h} in CSS px");
  Clip clip;
  // Each key is paired with the field it fills, so the checks are written once. The table's order
  // also decides which part is named when several are missing: x, y, w, then h.
  const std::pair<const char*, double*> parts[] = {
      {"x", &clip.x}, {"y", &clip.y}, {"w", &clip.w}, {"h", &clip.h}};
  for (const auto& [key, into] : parts) {
    const auto it = value.find(key);
    auto n = it == value.end() ? std::nullopt : number(*it);
    // A missing part and one of the wrong type end in the same refusal; the zero defaults of Clip
    // are never used for a part left out.
    if (!n) return fail(fmt::format("clip.{} must be a number", key));
    *into = *n;
  }
  if (clip.x < 0 || clip.y < 0) {
    return fail("clip.x and clip.y are document coordinates in CSS px and cannot be negative");
  }
  // Both ends are allowed, so 1 and 16384 pass here while 0.5 does not. This bounds the region
  // alone; check_image_size later applies the tighter limit on pixels.
  if (clip.w < 1 || clip.h < 1 || clip.w > kMaxClipSide || clip.h > kMaxClipSide) {
    return fail(fmt::format("clip.w and clip.h must be between 1 and {} CSS px", kMaxClipSide));
  }
  return clip;
}

// A decimal seq: an optional "+", then digits only, within 64 bits, at least 1.
std::optional<std::uint64_t> seq_text(std::string_view text) {
  // std::from_chars does not accept a leading plus, so it is removed by hand. Only one is removed:
  // "++5" fails the digit test below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits sets ec, and zero is not a seq. "007" gives 7.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

Result<std::variant<std::uint64_t, std::string>> read_request_id(const json::Value& value) {
  constexpr const char* refusal = "requestId must be a request id or a positive seq";
  // The JSON library stores non-negative literals as unsigned, so this is the usual path for a
  // numeric seq.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() >= 1) {
    return value.get<std::uint64_t>();
  }
  // is_number_integer is also true for unsigned values, hence the exclusion. This branch serves
  // positive values held as signed, which code building the JSON can produce. A fraction such as
  // 5.0 matches neither branch and is refused.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 1) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (!value.is_string()) return fail(refusal);
  const std::string& text = value.get_ref<const std::string&>();
  if (util::scalar_count(text) > kMaxRequestIdChars) return fail(refusal);
  const std::string_view trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return fail(refusal);
  // Text that reads as a seq is taken as one, so "+12" means seq 12. Other text becomes a feed id,
  // including "0" and digits too large for 64 bits, whereas the number 0 is refused.
  if (auto seq = seq_text(trimmed)) return *seq;
  return std::string(trimmed);
}

}  // namespace

Result<void> check_image_size(double w, double h, double scale) {
  // Rounded up because a partly covered pixel still needs a whole one: 1000.2 px at scale 2 is
  // 2000.4, which counts as 2001. Exactly 4096 passes, so at scale 2 a side may be at most 2048
  // CSS px.
  const double width = std::ceil(w * scale);
  const double height = std::ceil(h * scale);
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return fail(fmt::format(
        "the image would be {}x{} px; the limit is {} px a side: use a smaller region or a lower "
        "scale",
        static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), kMaxImageSide));
  }
  return {};
}

Result<ScreenshotOptions> parse_screenshot_options(const json::Value& args) {
  ScreenshotOptions out;
  if (const json::Value* v = member(args, "fullPage")) {
    if (!v->is_boolean()) return fail("fullPage must be a boolean");
    out.full_page = v->get<bool>();
  }
  if (const json::Value* v = member(args, "selector")) {
    // The result goes straight into the option, and an empty optional then means refusal. It is
    // never returned to the caller in that state, as the function fails right away.
    out.selector = selector_text(*v);
    if (!out.selector) {
      return fail(fmt::format("selector must be a CSS selector of at most {} characters",
                              kMaxSelectorChars));
    }
  }
  if (const json::Value* v = member(args, "clip")) {
    auto clip = read_clip(*v);
    if (!clip) return fail(clip.error());
    out.clip = *clip;
  }
  if (const json::Value* v = member(args, "scale")) {
    const auto scale = number(*v);
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!scale || !(*scale >= 1 && *scale <= 3)) return fail("scale must be a number from 1 to 3");
    out.scale = *scale;
  }
  if (const json::Value* v = member(args, "mask")) {
    if (!v->is_array()) return fail("mask must be a list of CSS selectors");
    // The count is checked before any element is read, so an overlong list is refused for its
    // length even if its elements are bad. An empty list is accepted and masks nothing.
    if (v->size() > kMaxMaskSelectors) {
      return fail(fmt::format("mask takes at most {} selectors", kMaxMaskSelectors));
    }
    for (const json::Value& element : *v) {
      auto selector = selector_text(element);
      if (!selector) {
        return fail(fmt::format("mask must be a list of CSS selectors of at most {} characters",
                                kMaxSelectorChars));
      }
      out.mask.push_back(std::move(*selector));
    }
  }
  if (const json::Value* v = member(args, "devtools")) {
    if (!v->is_boolean()) return fail("devtools must be a boolean");
    out.devtools = v->get<bool>();
  }
  bool drawer = false;
  if (const json::Value* v = member(args, "drawer")) {
    if (!v->is_boolean()) return fail("drawer must be a boolean");
    drawer = v->get<bool>();
  }
  std::optional<std::variant<std::uint64_t, std::string>> request;
  if (const json::Value* v = member(args, "requestId")) {
    auto id = read_request_id(*v);
    if (!id) return fail(id.error());
    request = std::move(*id);
  }
  std::optional<DrawerDetail> detail;
  if (const json::Value* v = member(args, "detail")) {
    if (!v->is_string()) return fail("detail must be response, preview or timing");
    const std::string& text = v->get_ref<const std::string&>();
    if (text == "response") {
      detail = DrawerDetail::Response;
    } else if (text == "preview") {
      detail = DrawerDetail::Preview;
    } else if (text == "timing") {
      detail = DrawerDetail::Timing;
    } else {
      return fail("detail must be response, preview or timing (headers are never shown)");
    }
  }

  // From here on only combinations are tested. detail stays optional until the end so that an
  // explicit "response" without a requestId can be told from no detail at all.
  if (drawer && detail && !request)
    return fail("detail needs the requestId of the request to open");
  // A drawer given as false counts the same as an absent one here.
  if (!drawer && (request || detail)) return fail("requestId and detail go with drawer: true");
  if (out.selector && out.clip) return fail("pass selector or clip, not both");
  // The optionals are tested for presence, not value: fullPage with scale 1 is refused although 1
  // is the default. mask is missing from the list because it goes with any kind of picture.
  if (out.full_page && (out.selector || out.clip || out.scale || drawer)) {
    return fail("fullPage cannot be combined with selector, clip, scale or drawer");
  }
  if (drawer && (out.selector || out.clip)) {
    return fail("the drawer is drawn over the viewport: leave out selector and clip");
  }
  if (out.devtools && (out.full_page || out.selector || out.clip || out.scale || drawer)) {
    return fail(
        "devtools: true takes the viewport and the drawer as they are: leave out fullPage, "
        "selector, clip, scale and drawer (mask is fine)");
  }
  // Only a clip has a size known from the arguments; that of a selector's element is not available
  // here. The check runs after the conflicts, so those are reported first.
  if (out.clip) {
    if (auto size = check_image_size(out.clip->w, out.clip->h, out.scale.value_or(1)); !size) {
      return fail(size.error());
    }
  }
  // An empty request is valid and means the list alone; the default detail then has no effect.
  if (drawer)
    out.drawer = DrawerRequest{std::move(request), detail.value_or(DrawerDetail::Response)};
  return out;
}

}  // namespace velkor::shots
