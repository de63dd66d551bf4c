/*
 * Holds the JSON tables for layout checks and renders a check as text for people to read.
 * layout_check_text builds a head line, then calls finding_line for each finding it shows, and
 * both take their status and severity words from the same enum names that the JSON uses. Changing
 * such a name therefore changes stored records and printed text together.
 */
#include "model/layout_check.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "json/record.hpp"

namespace velkor::model {

namespace {

constexpr auto rect_json =
    json::record<Rect>("Rect", json::field("x", &Rect::x), json::field("y", &Rect::y),
                       json::field("w", &Rect::w), json::field("h", &Rect::h));

constexpr auto finding_json = json::record<Finding>(
    "Finding", json::field("rule", &Finding::rule), json::field("severity", &Finding::severity),
    json::field("selector", &Finding::selector), json::field("rect", &Finding::rect),
    json::field("viewport", &Finding::viewport), json::field("message", &Finding::message),
    json::field("fix", &Finding::fix), json::field("related", &Finding::related).defaulted(),
    json::field("text", &Finding::text).defaulted());

// The counts are required but "step" is not: a record without it reads as step 0.
constexpr auto layout_check_json = json::record<LayoutCheck>(
    "LayoutCheck", json::field("status", &LayoutCheck::status),
    json::field("viewport", &LayoutCheck::viewport),
    json::field("reason", &LayoutCheck::reason).defaulted(),
    json::field("rules", &LayoutCheck::rules).defaulted(),
    json::field<json::Usize>("errors", &LayoutCheck::errors),
    json::field<json::Usize>("warnings", &LayoutCheck::warnings),
    json::field<json::Usize>("total", &LayoutCheck::total),
    json::field("truncated", &LayoutCheck::truncated).defaulted(),
    json::field("findings", &LayoutCheck::findings),
    json::field("measured", &LayoutCheck::measured).defaulted(),
    json::field("url", &LayoutCheck::url).defaulted(),
    json::field("screenshot", &LayoutCheck::screenshot).defaulted(),
    json::field("invalidIgnore", &LayoutCheck::invalidIgnore).defaulted().omit_empty(),
    json::field<json::Usize>("step", &LayoutCheck::step).defaulted(),
    json::field("ts", &LayoutCheck::ts));

}  // namespace

// Names pair with enumerators by position, so they must follow the declaration order in the
// header.
VELKOR_JSON_ENUM_DEFINE(LayoutStatus, "passed", "failed", "skipped")
VELKOR_JSON_ENUM_DEFINE(FindingSeverity, "error", "warning")
VELKOR_JSON_RECORD_DEFINE(Rect, rect_json)
VELKOR_JSON_RECORD_DEFINE(Finding, finding_json)
VELKOR_JSON_RECORD_DEFINE(LayoutCheck, layout_check_json)

std::string_view layout_status_name(LayoutStatus status) {
  return json::enum_name(status);
}
std::string_view finding_severity_name(FindingSeverity severity) {
  return json::enum_name(severity);
}

// The escaped bytes are an em dash in UTF-8. A rect of x 10, y 20, w 300, h 40 prints as "at 10,20
// 300x40".
std::string finding_line(const Finding& f) {
  return fmt::format("{} {} {} at {},{} {}x{} [{}]: {} \xE2\x80\x94 fix: {}",
                     finding_severity_name(f.severity), f.rule, f.selector, f.rect.x, f.rect.y,
                     f.rect.w, f.rect.h, f.viewport, f.message, f.fix);
}

std::string layout_check_text(const LayoutCheck& check, std::size_t max_findings) {
  std::string text =
      fmt::format("layout [{}]: {}", check.viewport, layout_status_name(check.status));
  // A skipped check prints its reason in place of the counts, with "not checked" standing in when
  // no reason was stored.
  if (check.status == LayoutStatus::skipped) {
    text += fmt::format(" \xE2\x80\x94 {}", check.reason ? *check.reason : "not checked");
  } else {
    text +=
        fmt::format(" \xE2\x80\x94 {} error{}, {} warning{}", check.errors,
                    check.errors == 1 ? "" : "s", check.warnings, check.warnings == 1 ? "" : "s");
  }
  // Clamping to the list size keeps the loop in range; a limit of 0 prints no finding lines.
  std::size_t shown = std::min(max_findings, check.findings.size());
  for (std::size_t i = 0; i < shown; ++i) text += "\n- " + finding_line(check.findings[i]);
  // The closing line appears when the limit hid findings or when the stored list was itself cut,
  // even if everything in that list was printed.
  if (check.findings.size() > max_findings || check.truncated) {
    // Taking the larger number keeps the count from falling below the stored list. With total 12,
    // 5 stored and a limit of 3, three lines are followed by "12 findings in all"; with total 0
    // the same list gives 5.
    std::uint64_t all = std::max<std::uint64_t>(check.total, check.findings.size());
    text += fmt::format("\n\xE2\x80\xA6 {} findings in all", all);
  }
  return text;
}

}  // namespace velkor::model
