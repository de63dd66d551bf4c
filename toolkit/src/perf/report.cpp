/*
 * Builds the performance report of one tab: it picks a document load, fetches the kept loads of
 * the same page from the hub, sets each vital against their median, and writes the outcome twice,
 * as text and as a JSON value. perf_report_json drives the other functions. Only page_loads_of
 * touches the hub; it takes the lock itself and hands back copies, so comparing and formatting run
 * without it. The kVitals table sets which vitals are compared and printed, and in what order.
 */
#include "perf/report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <mutex>

#include "hub/hub.hpp"
#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::perf {
using model::PerfRecord;
using model::Vital;
using model::VitalKind;

namespace {

constexpr std::string_view kJoin = " \xC2\xB7 ";
constexpr std::string_view kNote =
    "Ratings use the web-vitals thresholds (good \xE2\x89\xA4 first, poor > second): TTFB 0.8/1.8 "
    "s, FCP 1.8/3 s, LCP 2.5/4 s, CLS 0.1/0.25, INP 200/500 ms. unsupported = this engine "
    "(WebKit) cannot measure it; pending = not observed yet (INP needs an interaction, LCP a "
    "contentful paint). Offsets in ms from the navigation start. phase=final: the page was hidden "
    "or left.";
// Half the largest finite double: two values up to this size add without overflowing.
constexpr double kHalfMax = 8.988465674311579e307;
// The machine epsilon of a double; delta_pct takes a median no larger than this as zero.
constexpr double kEpsilon = 2.220446049250313e-16;

// The member pointer lets one loop read the same vital from a record and from a history entry,
// since both hold a model::Vitals.
struct VitalSlot {
  std::string_view name;
  VitalKind kind;
  const Vital model::Vitals::*member;
};
// A row added here shows up in comparisons and load lines alike, and gets the relative tolerance
// of perf_compare, which treats only CLS apart.
constexpr VitalSlot kVitals[] = {{"TTFB", VitalKind::ttfb, &model::Vitals::ttfb},
                                 {"FCP", VitalKind::fcp, &model::Vitals::fcp},
                                 {"LCP", VitalKind::lcp, &model::Vitals::lcp},
                                 {"CLS", VitalKind::cls, &model::Vitals::cls},
                                 {"INP", VitalKind::inp, &model::Vitals::inp}};

// A number that is not finite has no JSON form.
json::Value number_or_null(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value();
}

// Needs at least one value, which perf_compare ensures. Takes a copy because sorting reorders it.
// {300, 100, 200} gives 200; {100, 200, 300, 400} gives (200 + 300) / 2 = 250.
double median_of(std::vector<double> values) {
  // strong_order is a total order even over NaN; a plain < is not, and std::sort would then have
  // undefined behaviour.
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  const double a = values[n / 2 - 1];
  const double b = values[n / 2];
  // Halving first keeps the midpoint of two huge values finite.
  if (std::fabs(a) > kHalfMax || std::fabs(b) > kHalfMax) return a * 0.5 + b * 0.5;
  // Adding first is the usual path because halving a subnormal number can round its last bit away.
  return (a + b) * 0.5;
}

// Per mille of the median, rounded half away from zero, then in per cent with one decimal.
std::optional<double> delta_pct(double d, double median) {
  // The negated test also turns away a NaN median, for which the comparison is false.
  if (!(std::fabs(median) > kEpsilon)) return std::nullopt;
  // 1000 × d overflows long before the ratio does; divide first only where it would.
  const double per_mille = std::fabs(d) > 1e300 ? 1000.0 * (d / median) : (1000.0 * d) / median;
  // For example, d = -50 on a median of 1200 is -41.67 per mille, rounded to -42, so -4.2 per
  // cent.
  return std::round(per_mille) / 10;
}

// Null when there are no candidates. With equal timestamps the later candidate wins, because of
// the >=.
const PerfRecord* newest_of(const std::vector<const PerfRecord*>& candidates) {
  const PerfRecord* best = nullptr;
  for (const PerfRecord* record : candidates)
    if (!best || record->ts >= best->ts) best = record;
  return best;
}

// Figures the load lacks are left out of the object, while a figure that is present but not finite
// is written as null.
json::Value value_of_entry(const feed::PageLoadEntry& entry) {
  json::Value out = {{"tabId", entry.tabId},
                     {"navId", entry.navId},
                     {"seq", entry.seq},
                     {"url", entry.url},
                     {"ts", entry.ts},
                     {"phase", model::perf_phase_name(entry.phase)},
                     {"vitals", velkor::json::to_value(entry.vitals)},
                     {"transferBytes", entry.totalTransferBytes},
                     {"resourceCount", entry.resourceCount}};
  if (entry.navType) out["navType"] = *entry.navType;
  if (entry.domContentLoadedMs)
    out["domContentLoadedMs"] = number_or_null(*entry.domContentLoadedMs);
  if (entry.loadMs) out["loadMs"] = number_or_null(*entry.loadMs);
  return out;
}

// Unlike the optional figures of a history entry, deltaPct keeps its key and is null when there is
// no percentage.
json::Value value_of_comparison(const VitalComparison& c) {
  return json::Value{{"metric", c.metric},
                     {"value", number_or_null(c.value)},
                     {"median", number_or_null(c.median)},
                     {"previousLoads", c.previousLoads},
                     {"deltaPct", c.deltaPct ? number_or_null(*c.deltaPct) : json::Value()},
                     {"verdict", c.verdict}};
}

}  // namespace

std::vector<feed::PageLoadEntry> page_loads_of(const hub::CaptureHub& hub, std::string_view url,
                                               std::size_t n) {
  std::vector<feed::PageLoadEntry> out;
  const auto key = feed::url_without_query(url);
  if (!key) return out;
  // A request for 0 still gives one load, so a caller that wants none must not call;
  // perf_report_json checks history first.
  n = std::max<std::size_t>(n, 1);
  std::lock_guard lock(hub.perf_mutex);
  const auto it = hub.page_history.pages.find(*key);
  if (it == hub.page_history.pages.end()) return out;
  // Walks from the back, so newest first holds only while the store keeps its loads oldest first.
  for (auto entry = it->second.rbegin(); entry != it->second.rend() && out.size() < n; ++entry)
    out.push_back(*entry);
  return out;
}

// Lower is better for all five vitals, so a negative difference is "better". LCP 2600 against a
// median of 2400 has a tolerance of max(20, 120) = 120; the difference of 200 exceeds it, so the
// verdict is "worse" with a deltaPct of 8.3.
std::vector<VitalComparison> perf_compare(const PerfRecord& record,
                                          const std::vector<feed::PageLoadEntry>& earlier) {
  std::vector<VitalComparison> out;
  for (const VitalSlot& slot : kVitals) {
    const Vital& vital = record.vitals.*slot.member;
    if (!vital.value) continue;
    // Only loads that measured this vital count, so previousLoads can differ between vitals: of
    // five loads with two INP values, INP reports 2.
    std::vector<double> values;
    for (const auto& entry : earlier)
      if (const auto& v = (entry.vitals.*slot.member).value) values.push_back(*v);
    if (values.empty()) continue;
    VitalComparison c;
    c.metric = std::string(slot.name);
    c.kind = slot.kind;
    c.value = *vital.value;
    c.median = median_of(values);
    c.previousLoads = values.size();
    const bool is_cls = slot.kind == VitalKind::cls;
    // CLS is a small unitless score, which a floor of 20 would swallow, so it has a fixed band.
    // For the others the floor of 20 rules up to a median of 400, and 5 per cent above it.
    const double tolerance = is_cls ? 0.01 : std::max(20.0, 0.05 * std::fabs(c.median));
    const double d = c.value - c.median;
    c.verdict = std::fabs(d) <= tolerance ? "same" : d < 0 ? "better" : "worse";
    c.deltaPct = delta_pct(d, c.median);
    out.push_back(std::move(c));
  }
  return out;
}

// Vitals the engine cannot measure are dropped, but pending ones stay. Without a load time its
// separator goes too, and a missing navigation type reads as "navigate".
std::string page_load_line(const feed::PageLoadEntry& entry) {
  std::vector<std::string> vitals;
  for (const VitalSlot& slot : kVitals) {
    const Vital& vital = entry.vitals.*slot.member;
    if (vital.status != model::VitalStatus::unsupported)
      vitals.push_back(model::vital_text(slot.name, slot.kind, vital));
  }
  const std::string load =
      entry.loadMs ? fmt::format(" \xC2\xB7 load {}", model::duration_text(*entry.loadMs)) : "";
  return fmt::format("{} {} navId {} {}{} \xC2\xB7 {}", util::format_utc_time(entry.ts),
                     entry.navType.value_or("navigate"), entry.navId, fmt::join(vitals, kJoin),
                     load, model::bytes_text(static_cast<double>(entry.totalTransferBytes)));
}

Result<PerfReport> perf_report_json(std::string_view tab_id, const std::vector<PerfRecord>& records,
                                    const hub::CaptureHub& hub, std::optional<std::uint64_t> nav_id,
                                    const std::optional<std::string>& url, std::uint64_t history) {
  // The url is checked even when a navId is given, so a bad one fails the call either way.
  std::optional<std::string> page_key;
  if (url) {
    page_key = feed::url_without_query(*url);
    if (!page_key)
      return std::unexpected(
          fmt::format("{} is not an http(s) page URL", util::clip_text(*url, 80, false)));
  }

  // Points into `records`, so it is valid only while the caller's vector is. A navId takes
  // precedence and the url then does not filter; without one, the newest load of the url's page,
  // or of the whole tab, is taken.
  const PerfRecord* chosen = nullptr;
  if (nav_id) {
    for (const PerfRecord& record : records)
      if (record.navId == *nav_id) chosen = &record;
    if (!chosen) {
      std::vector<std::string> ids;
      for (const PerfRecord& record : records) ids.push_back(std::to_string(record.navId));
      return std::unexpected(fmt::format(
          "no performance record for navId {} in tab {} (navIds with one: {})", *nav_id, tab_id,
          ids.empty() ? std::string("none") : fmt::format("{}", fmt::join(ids, ", "))));
    }
  } else {
    std::vector<const PerfRecord*> candidates;
    for (const PerfRecord& record : records)
      if (!page_key || feed::url_without_query(record.url) == page_key)
        candidates.push_back(&record);
    chosen = newest_of(candidates);
  }

  // With no load chosen, the url asked for still brings up its page's history, which may come from
  // other tabs.
  const std::string page_url = chosen ? chosen->url : url.value_or("");
  std::vector<feed::PageLoadEntry> earlier;
  if (history > 0) {
    // Capped before the cast and the + 1, so neither can wrap.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(history, 1000));
    // One more than wanted, because the chosen load may fill a place: for a history of 5, six are
    // read and dropping the chosen one leaves five. If it is not among them, the size check drops
    // the sixth. It is recognised by its tab and a timestamp at most 2 apart.
    for (auto& entry : page_loads_of(hub, page_url, want + 1)) {
      // The chosen load is in the history too; it is never compared with itself.
      if (chosen && entry.tabId == tab_id && std::llabs(entry.ts - chosen->ts) <= 2) continue;
      if (earlier.size() < want) earlier.push_back(std::move(entry));
    }
  }
  std::vector<VitalComparison> comparisons;
  if (chosen) comparisons = perf_compare(*chosen, earlier);

  PerfReport report;
  report.note = std::string(kNote);
  std::string& text = report.text;
  if (chosen)
    text = model::perf_summary_text(*chosen);
  else if (!records.empty())
    text = "(no document of this tab on that page)\n";
  else
    text =
        "(no performance data for this tab yet: it is measured for every document while the tab "
        "is shared, from the first tool call on)\n";
  if (!earlier.empty()) {
    text += fmt::format("\nprevious loads of {} (newest first):\n",
                        feed::url_without_query(page_url).value_or(""));
    for (const auto& entry : earlier) text += fmt::format("- {}\n", page_load_line(entry));
  }
  if (!comparisons.empty()) {
    std::vector<std::string> parts;
    for (const auto& c : comparisons)
      parts.push_back(fmt::format(
          "{} {} vs median {} of {}: {}", c.metric, model::vital_value_text(c.kind, c.value),
          model::vital_value_text(c.kind, c.median), c.previousLoads, c.verdict));
    text += fmt::format("compared with previous loads: {}\n", fmt::join(parts, kJoin));
  }
  // A single document would only repeat what is above. The text names the last ten at most but
  // gives the full count; the JSON list below holds them all.
  if (records.size() >= 2) {
    std::vector<std::string> docs;
    for (auto it = records.rbegin(); it != records.rend() && docs.size() < 10; ++it)
      docs.push_back(fmt::format("{}: {}", it->navId, it->url));
    text += fmt::format("\n{} documents measured in this tab (navId: url, newest first): {}\n",
                        records.size(), fmt::join(docs, kJoin));
  }

  json::Value history_value = json::Value::array();
  for (const auto& entry : earlier) history_value.push_back(value_of_entry(entry));
  json::Value comparison_value = json::Value::array();
  for (const auto& c : comparisons) comparison_value.push_back(value_of_comparison(c));
  json::Value documents = json::Value::array();
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    documents.push_back(json::Value{{"navId", it->navId},
                                    {"phase", model::perf_phase_name(it->phase)},
                                    {"seq", it->seq},
                                    {"ts", it->ts},
                                    {"url", it->url}});
  // All four keys are there in every report: record is null when no load was chosen, and the lists
  // may be empty.
  report.value = json::Value{{"record", chosen ? velkor::json::to_value(*chosen) : json::Value()},
                             {"history", std::move(history_value)},
                             {"comparison", std::move(comparison_value)},
                             {"documents", std::move(documents)}};
  return report;
}

}  // namespace velkor::perf
