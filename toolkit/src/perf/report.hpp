#pragma once
// The answer of page_performance: one document load of a tab in a few lines, the earlier loads
// of the same page (from any tab) and each web vital set against their median, with the same
// facts as one JSON value.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/page_history.hpp"
#include "json/value_fwd.hpp"
#include "model/perf_record.hpp"
#include "util/result.hpp"

namespace velkor::hub {
struct CaptureHub;
}

namespace velkor::perf {

/// How a load's vital compares with the median of the page's earlier loads.
struct VitalComparison {
  std::string metric;  ///< "TTFB", "FCP", "LCP", "CLS" or "INP"
  model::VitalKind kind = model::VitalKind::ttfb;
  double value = 0;
  double median = 0;
  std::uint64_t previousLoads = 0;
  std::optional<double> deltaPct;  ///< none when the median is 0
  std::string verdict;             ///< "same", "better" or "worse"
};

struct PerfReport {
  std::string text;
  std::string note;
  json::Value value;  ///< {comparison, documents, history, record}
};

/// The newest `n` (at least 1) loads the hub keeps of `url`'s page, newest first; empty when
/// the url has no page key or the page no loads. Holds the performance store's lock only while
/// copying.
std::vector<feed::PageLoadEntry> page_loads_of(const hub::CaptureHub& hub, std::string_view url,
                                               std::size_t n);

/// Each vital the record measured that some earlier load measured too, in the order TTFB, FCP,
/// LCP, CLS, INP.
std::vector<VitalComparison> perf_compare(const model::PerfRecord& record,
                                          const std::vector<feed::PageLoadEntry>& earlier);

/// One earlier load in one line.
std::string page_load_line(const feed::PageLoadEntry& entry);

/// The report on `records` (a copy of the tab's, oldest first). Fails only on a `url` without a
/// page key or a `navId` no record has.
Result<PerfReport> perf_report_json(std::string_view tab_id,
                                    const std::vector<model::PerfRecord>& records,
                                    const hub::CaptureHub& hub, std::optional<std::uint64_t> nav_id,
                                    const std::optional<std::string>& url, std::uint64_t history);

}  // namespace velkor::perf
