#pragma once
// report.html: one self-contained page that shows a run step by step with its evidence.
#include <optional>
#include <string>
#include <string_view>

#include "model/perf_record.hpp"
#include "model/report.hpp"

namespace velkor::runs {

/// The whole page for a report that is already masked. Never fails.
std::string render_report_html(const model::Report& report);

/// "&", "<", ">", '"' and "'" as entities; every other character unchanged.
std::string html_escape(std::string_view text);

/// Which web vital a value belongs to; CLS is a unitless score, the others milliseconds.
enum class VitalKind { TTFB, FCP, LCP, CLS, INP };

/// "n/a", "—", or the value ("2.50 s", "123 ms", "0.050") with " (rating)" when rated.
std::string metric_text(VitalKind kind, const model::Vital& vital);

/// The name when it may be put into href/src: 1–120 bytes of [a-z0-9.-], no "..", ".png" end.
std::optional<std::string> safe_png_name(std::string_view name);
/// The name when it ends in ".dom.txt" and its ".png" twin passes `safe_png_name`.
std::optional<std::string> safe_dom_snapshot_name(std::string_view name);

}  // namespace velkor::runs
