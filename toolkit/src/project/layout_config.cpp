/*
 * Turns a project's layout settings and the arguments of one layout check into checked values,
 * then merges the two into a single JSON object for the probe. parse_layout_config and
 * parse_layout_options both hand their selectors to parse_ignore_list, so the same limits hold for
 * either source. layout_probe_args checks no values itself and relies on both structs having come
 * through those parsers or their defaults. Bad values end a parse with a failed Result, while
 * unknown configuration keys only add a warning. Nothing is kept between calls.
 */
#include "project/layout_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace {

// Ties a configuration key to the LayoutConfig member it sets and to its allowed range, both ends
// included. The member pointer lets one loop in parse_layout_config handle every threshold.
struct Threshold {
  const char* key;
  double LayoutConfig::*field;
  double low;
  double high;
};

// A key missing from this table is reported as unknown. The defaults live in LayoutConfig and are
// not checked against these ranges.
constexpr Threshold thresholds[] = {
    {"minFontPx", &LayoutConfig::min_font_px, 1, 100},
    {"overlapPx", &LayoutConfig::overlap_px, 0, 50},
    {"tapTargetMinPx", &LayoutConfig::tap_target_min_px, 1, 200},
    {"tapTargetWarnPx", &LayoutConfig::tap_target_warn_px, 1, 200},
};

// 64 bits wide so that the clamp compares the full requested number before it is narrowed.
constexpr std::uint64_t kMaxFindingsLimit = 200;
constexpr std::uint32_t kDefaultMaxFindings = 50;
constexpr std::size_t kQuotedRuleChars = 40;
constexpr std::uint32_t kSmallScreenWidth = 600;

std::string rule_names_joined() {
  std::string out;
  for (std::string_view name : layout_rule_names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

bool is_layout_rule(std::string_view name) {
  for (std::string_view known : layout_rule_names)
    if (known == name) return true;
  return false;
}

Result<LayoutOptions> parse_layout_options(const json::Value& args) {
  LayoutOptions options;
  if (!args.is_object()) return options;
  if (auto it = args.find("rules"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) return fail("rules must be an array of rule names");
    for (const auto& item : *it) {
      // A non-string item becomes an empty name, so the error below can quote it without a type
      // exception from get.
      const std::string name = item.is_string() ? item.get<std::string>() : std::string();
      if (!item.is_string() || !is_layout_rule(name)) {
        return fail(fmt::format("unknown layout rule {}: use {}",
                                util::quote_name(util::first_scalars(name, kQuotedRuleChars)),
                                rule_names_joined()));
      }
      // Repeats are dropped while first-seen order stays: overlap, offscreen, overlap gives
      // overlap, offscreen.
      if (std::find(options.rules.begin(), options.rules.end(), name) == options.rules.end())
        options.rules.push_back(name);
    }
  }
  if (auto it = args.find("ignore"); it != args.end() && !it->is_null()) {
    auto list = parse_ignore_list(*it, "ignore");
    if (!list) return fail(list.error());
    options.ignore = std::move(*list);
  }
  if (auto it = args.find("maxFindings");
      it != args.end() && (it->is_number_unsigned() || it->is_number_integer())) {
    // A negative integer is ignored like any other odd value.
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return options;
    const std::uint64_t n = it->is_number_unsigned()
                                ? it->get<std::uint64_t>()
                                : static_cast<std::uint64_t>(it->get<std::int64_t>());
    // Clamping comes before the cast: 0 becomes 1 and 500 becomes 200, while 4294967301 also gives
    // 200 instead of wrapping to 5.
    options.maxFindings =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 1, kMaxFindingsLimit));
  }
  return options;
}

json::Value layout_probe_args(const LayoutOptions& options, const LayoutConfig& config,
                              const std::optional<model::ViewportSpec>& viewport) {
  json::Value ignore = json::Value::array();
  // The project's selectors first: a cut at the limit drops the call's last ones.
  for (const auto* list : {&config.ignore, &options.ignore}) {
    for (const std::string& s : *list) {
      // Leaves only the inner loop, but a full array stops the second list at its first item. With
      // 70 project selectors and 50 from the call, the call's first 30 are kept.
      if (ignore.size() == ignore_list_limit) break;
      ignore.push_back(s);
    }
  }
  json::Value args = json::Value::object();
  args["ignore"] = std::move(ignore);
  // The default is applied here, not while parsing, so LayoutOptions can still tell an absent
  // limit from an explicit 50.
  args["max"] = options.maxFindings.value_or(kDefaultMaxFindings);
  args["minFont"] = config.min_font_px;
  args["overlapPx"] = config.overlap_px;
  args["rules"] = options.rules;
  // The width limit is inclusive: 600 counts as small, 601 does not.
  args["smallText"] =
      viewport ? json::Value(viewport->width <= kSmallScreenWidth) : json::Value(nullptr);
  args["tapMin"] = config.tap_target_min_px;
  args["tapWarn"] = config.tap_target_warn_px;
  args["touch"] = viewport ? json::Value(viewport->touch) : json::Value(nullptr);
  return args;
}

Result<std::vector<std::string>> parse_ignore_list(const json::Value& value,
                                                   std::string_view label) {
  if (!value.is_array()) return fail(fmt::format("{} must be an array of CSS selectors", label));
  if (value.size() > ignore_list_limit)
    return fail(fmt::format("{} lists more than {} selectors", label, ignore_list_limit));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& item = value[i];
    // Stays empty for a non-string item, and views the string inside `value` otherwise;
    // emplace_back below makes the owned copy.
    std::string_view trimmed;
    if (item.is_string()) trimmed = util::trim_white_space(item.get_ref<const std::string&>());
    // Counts Unicode scalars, not bytes, so accented text is not charged extra.
    const std::size_t n = util::scalar_count(trimmed);
    if (!item.is_string() || n == 0 || n > selector_char_limit)
      return fail(fmt::format("{}[{}] must be a CSS selector string (1-300 characters)", label, i));
    out.emplace_back(trimmed);
  }
  return out;
}

Result<LayoutConfig> parse_layout_config(const json::Value& value,
                                         std::vector<std::string>& warnings) {
  if (!value.is_object())
    return fail("layout must be an object: {\"ignore\": [\"<selector>\"], \"thresholds\": {…}}");
  LayoutConfig config;
  for (const auto& [key, item] : value.items()) {
    if (key == "ignore") {
      auto list = parse_ignore_list(item, "layout.ignore");
      if (!list) return fail(list.error());
      config.ignore = std::move(*list);
    } else if (key == "thresholds") {
      if (!item.is_object()) return fail("layout.thresholds must be an object");
      for (const auto& [name, number] : item.items()) {
        const Threshold* known = nullptr;
        for (const auto& t : thresholds)
          if (name == t.key) known = &t;
        if (!known) {
          warnings.push_back(
              fmt::format("layout.thresholds: unknown key {} ignored", util::quote_name(name)));
          continue;
        }
        // NAN stands for any non-number, so the finite check below rejects it; the range
        // comparisons alone would let NaN through.
        const double v = number.is_number() ? number.get<double>() : NAN;
        if (!std::isfinite(v) || v < known->low || v > known->high)
          return fail(fmt::format("layout.thresholds.{} must be a number from {} to {}", name,
                                  known->low, known->high));
        config.*(known->field) = v;
      }
      // Compared after the whole object is read, so key order does not matter and defaults take
      // part: tapTargetMinPx 50 alone fails against the default warning size of 44. Equal values
      // pass.
      if (config.tap_target_min_px > config.tap_target_warn_px)
        return fail("layout.thresholds.tapTargetWarnPx must not be under tapTargetMinPx");
    } else {
      warnings.push_back(fmt::format("layout: unknown key {} ignored", util::quote_name(key)));
    }
  }
  return config;
}

}  // namespace velkor::project
