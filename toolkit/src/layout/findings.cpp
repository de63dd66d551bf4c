/*
 * Turns the probe's JSON answer into a `LayoutCheck`, and a check back into the boxes that the
 * page is asked to draw. Small readers take one member each and replace a missing or mistyped
 * value with nothing, zero or a default, so that only an answer that is no object or has no
 * findings array fails as a whole. Findings are then sorted by severity, and the counts and status
 * are worked out from both the kept findings and the page's own numbers.
 */
#include "layout/findings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cdp/emulation.hpp"
#include "json/value_fwd.hpp"
#include "project/layout_config.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::layout {
namespace {

constexpr std::size_t kSelectorChars = 300;
constexpr std::size_t kMessageChars = 400;
constexpr std::size_t kOwnTextChars = 80;
constexpr std::size_t kUrlChars = 500;
constexpr std::size_t kInvalidIgnoreKept = 20;
constexpr std::size_t kInvalidIgnoreChars = 120;
// Bounds each coordinate before it is cast, since casting a double that does not fit the integer
// type is undefined behaviour.
constexpr double kCoordinateLimit = 1000000;

const json::Value* member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// None means missing or not a string; an empty string is still returned as a text. `present_text`
// is the variant that treats both alike.
std::optional<std::string> text_member(const json::Value& object, const char* key,
                                       std::size_t limit) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return util::clip_text(v->get_ref<const std::string&>(), limit, false);
}

/// A present, non-empty text after cleaning, or none.
std::optional<std::string> present_text(const json::Value& object, const char* key,
                                        std::size_t limit) {
  auto t = text_member(object, key, limit);
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// A missing, non-numeric or non-finite value gives 0. Others are clamped, then rounded with halves
// away from zero: 12.5 gives 13, -2.5 gives -3 and 5000000 gives 1000000.
std::int64_t coordinate(const json::Value& rect, const char* key) {
  const json::Value* v = member(rect, key);
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return 0;
  return static_cast<std::int64_t>(std::round(std::clamp(d, -kCoordinateLimit, kCoordinateLimit)));
}

// Negative sizes become 0, while x and y may stay negative, as for an element left of or above the
// origin.
model::Rect rect_of(const json::Value* value) {
  model::Rect r;
  if (!value || !value->is_object()) return r;
  r.x = coordinate(*value, "x");
  r.y = coordinate(*value, "y");
  r.w = std::max<std::int64_t>(0, coordinate(*value, "w"));
  r.h = std::max<std::int64_t>(0, coordinate(*value, "h"));
  return r;
}

/// A count the page reported: a JSON integer that is not negative.
std::optional<std::uint64_t> count_member(const json::Value& object, const char* key) {
  const json::Value* v = member(object, key);
  if (!v) return std::nullopt;
  // Tested first because `is_number_integer` is also true for unsigned values, and one above the
  // signed maximum must not be read as signed. A value such as -3 or 4.0 gives none.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// An item without a known rule is dropped; other faulty members only fall back to defaults. A
// severity that is not exactly "warning" counts as an error, so an unclear one can fail the check
// but not soften it.
std::optional<model::Finding> finding_of(const json::Value& item, const std::string& viewport) {
  if (!item.is_object()) return std::nullopt;
  const json::Value* rule = member(item, "rule");
  if (!rule || !rule->is_string() || !project::is_layout_rule(rule->get_ref<const std::string&>()))
    return std::nullopt;
  model::Finding f;
  f.rule = rule->get<std::string>();
  const json::Value* severity = member(item, "severity");
  f.severity = severity && severity->is_string() && *severity == "warning"
                   ? model::FindingSeverity::warning
                   : model::FindingSeverity::error;
  f.selector = present_text(item, "selector", kSelectorChars).value_or("(unknown element)");
  f.rect = rect_of(member(item, "rect"));
  f.viewport = viewport;
  f.message = text_member(item, "message", kMessageChars).value_or("");
  f.fix = text_member(item, "fix", kMessageChars).value_or("");
  f.related = present_text(item, "related", kSelectorChars);
  f.text = present_text(item, "text", kOwnTextChars);
  return f;
}

std::string label_of(const std::optional<std::string>& viewport_name,
                     const std::optional<model::Measured>& measured) {
  if (viewport_name) return *viewport_name;
  if (measured) return fmt::format("{}x{}", measured->width, measured->height);
  return "page";
}

}  // namespace

Result<model::LayoutCheck> layout_check_from_measure(
    const json::Value& answer, const std::optional<std::string>& viewport_name) {
  if (!answer.is_object()) return fail("the layout probe returned no result");
  model::LayoutCheck check;
  if (const json::Value* v = member(answer, "viewport"))
    check.measured = cdp::parse_viewport_size(*v);
  check.viewport = label_of(viewport_name, check.measured);
  const json::Value* findings = member(answer, "findings");
  if (!findings || !findings->is_array()) return fail("the layout probe returned no findings list");

  std::vector<model::Finding> errors;
  std::vector<model::Finding> warnings;
  // The cap is on items examined, not on items kept: of 250 items the first 200 are read, and if
  // 50 of those are unusable, 150 remain.
  const std::size_t looked_at = std::min(findings->size(), kMaxCheckFindings);
  for (std::size_t i = 0; i < looked_at; ++i) {
    auto f = finding_of((*findings)[i], check.viewport);
    if (!f) continue;
    (f->severity == model::FindingSeverity::error ? errors : warnings).push_back(std::move(*f));
  }
  // The page's numbers may raise the error count and total but not lower them. With 150 kept and a
  // reported total of 250, the total is 250 and the check is truncated; with 3 errors kept and 0
  // reported, `errors` is 3 and the status is failed.
  const std::uint64_t kept = errors.size() + warnings.size();
  check.errors = std::max<std::uint64_t>(count_member(answer, "errors").value_or(0), errors.size());
  check.warnings = warnings.size();
  check.total = std::max<std::uint64_t>(count_member(answer, "total").value_or(0), kept);
  const json::Value* truncated = member(answer, "truncated");
  check.truncated = (truncated && *truncated == true) || kept < check.total;
  // Errors go first, each group in the page's order. `layout_marks_args` takes findings from the
  // front, so warnings are the first to lose their outlines when there are too many.
  check.findings = std::move(errors);
  for (auto& w : warnings) check.findings.push_back(std::move(w));
  check.status = check.errors > 0 ? model::LayoutStatus::failed : model::LayoutStatus::passed;

  const json::Value* rules = member(answer, "rules");
  // A rules array is taken as it is, even if it is empty or holds only unknown names; the full
  // list of rules stands in only when there is no array.
  if (rules && rules->is_array()) {
    for (const json::Value& r : *rules)
      if (r.is_string() && project::is_layout_rule(r.get_ref<const std::string&>()))
        check.rules.push_back(r.get<std::string>());
  } else {
    check.rules.assign(project::layout_rule_names.begin(), project::layout_rule_names.end());
  }
  if (auto url = text_member(answer, "url", kUrlChars)) check.url = redact::redact_url(*url);
  if (const json::Value* invalid = member(answer, "invalidIgnore");
      invalid && invalid->is_array()) {
    for (const json::Value& s : *invalid) {
      // Counts the strings kept so far, so entries that are not strings do not use up the
      // allowance.
      if (check.invalidIgnore.size() == kInvalidIgnoreKept) break;
      if (s.is_string())
        check.invalidIgnore.push_back(
            util::clip_text(s.get_ref<const std::string&>(), kInvalidIgnoreChars, false));
    }
  }
  check.ts = util::now_unix_ms();
  return check;
}

model::LayoutCheck skipped_layout_check(std::string viewport, std::string reason) {
  model::LayoutCheck check;
  check.status = model::LayoutStatus::skipped;
  check.viewport = std::move(viewport);
  check.reason = std::move(reason);
  check.ts = util::now_unix_ms();
  return check;
}

json::Value layout_marks_args(const model::LayoutCheck& check) {
  struct Box {
    model::Rect rect;
    bool error = false;
    std::vector<std::string> rules;
  };
  std::vector<Box> boxes;
  const std::size_t n = std::min(check.findings.size(), kMaxOutlinedFindings);
  for (std::size_t i = 0; i < n; ++i) {
    const model::Finding& f = check.findings[i];
    const bool error = f.severity == model::FindingSeverity::error;
    // Findings share a box only when their rectangles are equal after rounding. An error of rule A
    // and a warning of rule B on one rectangle give a single box with severity "error" and label
    // "A, B". The search is linear, over at most 100 boxes.
    auto same =
        std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.rect == f.rect; });
    if (same == boxes.end()) {
      boxes.push_back({f.rect, error, {f.rule}});
      continue;
    }
    same->error = same->error || error;
    // Two findings of the same rule on one rectangle name it once in the label.
    if (std::find(same->rules.begin(), same->rules.end(), f.rule) == same->rules.end())
      same->rules.push_back(f.rule);
  }
  json::Value list = json::Value::array();
  for (const Box& b : boxes) {
    std::string label;
    for (const std::string& r : b.rules) label += (label.empty() ? "" : ", ") + r;
    list.push_back({{"x", b.rect.x},
                    {"y", b.rect.y},
                    {"w", b.rect.w},
                    {"h", b.rect.h},
                    {"severity", b.error ? "error" : "warning"},
                    {"label", std::move(label)}});
  }
  return json::Value{{"boxes", std::move(list)}};
}

}  // namespace velkor::layout
