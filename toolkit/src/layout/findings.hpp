#pragma once
// Turning the page probe's answer into a layout check. Every text and number in the answer comes
// from the page: each is validated, clipped and capped here, so that a hostile page can make a
// check say little, but never make it unreadable, huge or wrong about its own counts.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "json/value_fwd.hpp"
#include "model/layout_check.hpp"
#include "util/result.hpp"

namespace velkor::layout {

/// Most findings read from one answer (elements passed over count towards it).
inline constexpr std::size_t kMaxCheckFindings = 200;
/// Most findings outlined in one picture.
inline constexpr std::size_t kMaxOutlinedFindings = 100;

/// Why a check on an engine without rendering was not made.
inline constexpr const char* kNoRenderingReason =
    "this engine does not lay out pages (no rendering), so layout was not checked: run it with a "
    "rendering engine (velkor-test --engine cdp, or the Velkor app)";

/// The check made from the probe's answer: findings with a known rule (errors first), counts
/// never below what was kept, the page's measurement, its address cut and redacted. The label
/// is `viewport_name`, else the measured "{w}x{h}", else "page". Fails with "the layout probe
/// returned no result" when the answer is no object and "the layout probe returned no findings
/// list" when it has no findings array.
Result<model::LayoutCheck> layout_check_from_measure(
    const json::Value& answer, const std::optional<std::string>& viewport_name);

/// A check that was not made: status skipped, the label and reason, nothing else.
model::LayoutCheck skipped_layout_check(std::string viewport, std::string reason);

/// The argument of the page's layoutMarks: {boxes: [{x, y, w, h, severity, label}]}, one box per
/// distinct rectangle of the first 100 findings, labelled with its rules, an error when any of
/// its findings is.
json::Value layout_marks_args(const model::LayoutCheck& check);

}  // namespace velkor::layout
