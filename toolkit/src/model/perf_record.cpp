/*
 * Formats the performance data of one document load as text and defines the JSON tables for its
 * parts. perf_summary_text is the top of the text side: it walks a PerfRecord in a fixed order and
 * builds each line from the small helpers for durations, sizes, vitals and phases. Missing data is
 * handled line by line, either by leaving the line out or by printing "unsupported", so the number
 * of lines varies from record to record.
 */
#include "model/perf_record.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "json/record.hpp"

namespace velkor::model {
namespace {

// A middle dot in UTF-8 with a space on each side, used between joined items.
constexpr std::string_view kJoin = " \xC2\xB7 ";

}  // namespace

// The unit is chosen before rounding, so 999.6 prints as "1000 ms" while 1000 prints as "1.00 s".
std::string duration_text(double ms) {
  if (ms < 1000) return fmt::format("{:.0f} ms", ms);
  return fmt::format("{:.2f} s", ms / 1000);
}

// Units step by 1024 and are tested from the largest down: 1536 gives "1.5 kB". As the choice
// precedes rounding, 1048575 gives "1024.0 kB", not "1.0 MB".
std::string bytes_text(double bytes) {
  if (bytes >= 1048576) return fmt::format("{:.1f} MB", bytes / 1048576);
  if (bytes >= 1024) return fmt::format("{:.1f} kB", bytes / 1024);
  return fmt::format("{:.0f} B", bytes);
}

// CLS is a score without a unit, so 0.1 prints as "0.100"; the other kinds are in milliseconds.
std::string vital_value_text(VitalKind kind, double value) {
  return kind == VitalKind::cls ? fmt::format("{:.3f}", value) : duration_text(value);
}

// The status is checked before the value, so an unsupported or pending vital never shows a number
// even if one is stored. A measured vital without a value also reads as pending, which keeps the
// dereference below valid. An LCP of 2300 rated good gives "LCP 2.30 s good".
std::string vital_text(std::string_view name, VitalKind kind, const Vital& vital) {
  if (vital.status == VitalStatus::unsupported) return fmt::format("{} unsupported", name);
  if (vital.status == VitalStatus::pending || !vital.value) return fmt::format("{} pending", name);
  std::string_view rating = vital.rating ? vital_rating_name(*vital.rating) : "";
  return fmt::format("{} {} {}", name, vital_value_text(kind, *vital.value), rating);
}

// Only absence gives none: a stored 0 still prints, as in "dns 0 ms".
std::optional<std::string> phase_text(std::string_view name, const std::optional<double>& ms) {
  if (!ms) return std::nullopt;
  return fmt::format("{} {}", name, duration_text(*ms));
}

namespace {

constexpr auto perf_support_json = json::record<PerfSupport>(
    "PerfSupport", json::field("navigation", &PerfSupport::navigation),
    json::field("paint", &PerfSupport::paint), json::field("lcp", &PerfSupport::lcp),
    json::field("cls", &PerfSupport::cls), json::field("inp", &PerfSupport::inp),
    json::field("longTasks", &PerfSupport::longTasks), json::field("memory", &PerfSupport::memory));

// The phase times may be missing, since a load still under way has not reached them all, but the
// three byte counts are required.
constexpr auto nav_timing_json = json::record<NavTiming>(
    "NavTiming", json::field("navType", &NavTiming::navType),
    json::field("redirectMs", &NavTiming::redirectMs).defaulted(),
    json::field("dnsMs", &NavTiming::dnsMs).defaulted(),
    json::field("connectMs", &NavTiming::connectMs).defaulted(),
    json::field("tlsMs", &NavTiming::tlsMs).defaulted(),
    json::field("waitMs", &NavTiming::waitMs).defaulted(),
    json::field("ttfbMs", &NavTiming::ttfbMs).defaulted(),
    json::field("downloadMs", &NavTiming::downloadMs).defaulted(),
    json::field("domInteractiveMs", &NavTiming::domInteractiveMs).defaulted(),
    json::field("domContentLoadedMs", &NavTiming::domContentLoadedMs).defaulted(),
    json::field("loadMs", &NavTiming::loadMs).defaulted(),
    json::field("transferBytes", &NavTiming::transferBytes),
    json::field("encodedBytes", &NavTiming::encodedBytes),
    json::field("decodedBytes", &NavTiming::decodedBytes),
    json::field("protocol", &NavTiming::protocol).defaulted());

// A vital needs only its status; value and rating may both be missing, and vital_text copes with
// either gap.
constexpr auto vital_json = json::record<Vital>("Vital", json::field("status", &Vital::status),
                                                json::field("value", &Vital::value).defaulted(),
                                                json::field("rating", &Vital::rating).defaulted());

constexpr auto vitals_json =
    json::record<Vitals>("Vitals", json::field("ttfb", &Vitals::ttfb),
                         json::field("fcp", &Vitals::fcp), json::field("lcp", &Vitals::lcp),
                         json::field("cls", &Vitals::cls), json::field("inp", &Vitals::inp));

// LongTasks has no optional parts. Missing support is expressed by leaving the whole object out of
// PerfRecord, and Memory works the same way.
constexpr auto long_tasks_json = json::record<LongTasks>(
    "LongTasks", json::field("count", &LongTasks::count),
    json::field("totalMs", &LongTasks::totalMs), json::field("maxMs", &LongTasks::maxMs),
    json::field("blockingMs", &LongTasks::blockingMs));

constexpr auto memory_json = json::record<Memory>(
    "Memory", json::field("usedBytes", &Memory::usedBytes),
    json::field("totalBytes", &Memory::totalBytes), json::field("limitBytes", &Memory::limitBytes));

constexpr auto resource_type_summary_json = json::record<ResourceTypeSummary>(
    "ResourceTypeSummary", json::field("initiatorType", &ResourceTypeSummary::initiatorType),
    json::field("count", &ResourceTypeSummary::count),
    json::field("transferBytes", &ResourceTypeSummary::transferBytes),
    json::field("decodedBytes", &ResourceTypeSummary::decodedBytes),
    json::field("restricted", &ResourceTypeSummary::restricted));

constexpr auto resource_summary_json =
    json::record<ResourceSummary>("ResourceSummary", json::field("count", &ResourceSummary::count),
                                  json::field("transferBytes", &ResourceSummary::transferBytes),
                                  json::field("decodedBytes", &ResourceSummary::decodedBytes),
                                  json::field("restricted", &ResourceSummary::restricted),
                                  json::field("byType", &ResourceSummary::byType));

// `id` is written also when empty and reads as empty when missing, but does not take null.
constexpr auto perf_record_json = json::record<PerfRecord>(
    "PerfRecord", json::field("seq", &PerfRecord::seq), json::field("navId", &PerfRecord::navId),
    json::field("url", &PerfRecord::url), json::field("ts", &PerfRecord::ts),
    json::field("updatedTs", &PerfRecord::updatedTs), json::field("phase", &PerfRecord::phase),
    json::field("support", &PerfRecord::support),
    json::field("navigation", &PerfRecord::navigation).defaulted(),
    json::field("fpMs", &PerfRecord::fpMs).defaulted(), json::field("vitals", &PerfRecord::vitals),
    json::field("lcpElement", &PerfRecord::lcpElement).defaulted(),
    json::field("interactions", &PerfRecord::interactions),
    json::field("longTasks", &PerfRecord::longTasks).defaulted(),
    json::field("resources", &PerfRecord::resources),
    json::field("memory", &PerfRecord::memory).defaulted(),
    json::field("id", &PerfRecord::id).defaulted());

}  // namespace

// Each name belongs to the enumerator at the same position, so the order must match the header.
// "needs-improvement" has a hyphen that its enumerator cannot have.
VELKOR_JSON_ENUM_DEFINE(PerfPhase, "loading", "loaded", "final")
VELKOR_JSON_ENUM_DEFINE(VitalStatus, "measured", "pending", "unsupported")
VELKOR_JSON_ENUM_DEFINE(VitalRating, "good", "needs-improvement", "poor")
VELKOR_JSON_RECORD_DEFINE(PerfSupport, perf_support_json)
VELKOR_JSON_RECORD_DEFINE(NavTiming, nav_timing_json)
VELKOR_JSON_RECORD_DEFINE(Vital, vital_json)
VELKOR_JSON_RECORD_DEFINE(Vitals, vitals_json)
VELKOR_JSON_RECORD_DEFINE(LongTasks, long_tasks_json)
VELKOR_JSON_RECORD_DEFINE(Memory, memory_json)
VELKOR_JSON_RECORD_DEFINE(ResourceTypeSummary, resource_type_summary_json)
VELKOR_JSON_RECORD_DEFINE(ResourceSummary, resource_summary_json)
VELKOR_JSON_RECORD_DEFINE(PerfRecord, perf_record_json)

std::string_view perf_phase_name(PerfPhase phase) {
  return json::enum_name(phase);
}
std::string_view vital_rating_name(VitalRating rating) {
  return json::enum_name(rating);
}

// Appends finished lines to one string, each with its own line feed, so a part can be skipped
// without leaving a blank line.
std::string perf_summary_text(const PerfRecord& r) {
  std::string out;
  // The explicit string_view matters: without it the two branches would meet in a temporary
  // std::string, and nav_type would point at freed memory. As written it refers to text inside `r`
  // or to the literal.
  std::string_view nav_type = r.navigation ? std::string_view(r.navigation->navType) : "navigate";
  out += fmt::format("navId {} \xC2\xB7 seq {} \xC2\xB7 {} \xC2\xB7 {} \xC2\xB7 {}\n", r.navId,
                     r.seq, nav_type, perf_phase_name(r.phase), r.url);
  // fmt::join only refers to the vector, which is valid here because the temporary lives until the
  // whole statement ends.
  out += fmt::format(
      "vitals: {}\n",
      fmt::join(std::vector<std::string>{vital_text("TTFB", VitalKind::ttfb, r.vitals.ttfb),
                                         vital_text("FCP", VitalKind::fcp, r.vitals.fcp),
                                         vital_text("LCP", VitalKind::lcp, r.vitals.lcp),
                                         vital_text("CLS", VitalKind::cls, r.vitals.cls),
                                         vital_text("INP", VitalKind::inp, r.vitals.inp)},
                kJoin));
  // There are three outcomes: timing data gives the full line, no data without browser support
  // gives "unsupported", and no data despite support gives no line at all.
  if (r.navigation) {
    const NavTiming& n = *r.navigation;
    std::vector<std::string> phases;
    // Phases without a value are dropped, so the order of the calls below is the order of whatever
    // remains. ttfbMs is not among them; the vitals line shows TTFB from r.vitals instead.
    auto phase = [&](std::string_view name, const std::optional<double>& ms) {
      if (auto text = phase_text(name, ms)) phases.push_back(std::move(*text));
    };
    phase("redirect", n.redirectMs);
    phase("dns", n.dnsMs);
    phase("connect", n.connectMs);
    phase("tls", n.tlsMs);
    phase("wait", n.waitMs);
    phase("download", n.downloadMs);
    phase("domInteractive", n.domInteractiveMs);
    phase("DOMContentLoaded", n.domContentLoadedMs);
    phase("load", n.loadMs);
    // The sizes are still printed when no phase has a value, with this placeholder taking the
    // place of the times.
    std::string timing =
        phases.empty() ? "(no timing yet)" : fmt::format("{}", fmt::join(phases, kJoin));
    out += fmt::format("navigation: {} \xC2\xB7 document {} transferred ({} decoded){}\n", timing,
                       bytes_text(n.transferBytes), bytes_text(n.decodedBytes),
                       n.protocol ? fmt::format(" \xC2\xB7 {}", *n.protocol) : "");
  } else if (!r.support.navigation) {
    out += "navigation: unsupported\n";
  }
  if (r.fpMs) out += fmt::format("first paint {}\n", duration_text(*r.fpMs));
  if (r.lcpElement) out += fmt::format("LCP element: {}\n", *r.lcpElement);
  // Depends on support and not on the count, so a supported page without input prints
  // "interactions: 0".
  if (r.support.inp) out += fmt::format("interactions: {}\n", r.interactions);
  // Presence of the data decides here, not the flag in r.support; the memory line below follows
  // the same pattern.
  if (r.longTasks) {
    out += fmt::format("long tasks: {} \xC2\xB7 total {} \xC2\xB7 max {} \xC2\xB7 blocking {}\n",
                       r.longTasks->count, duration_text(r.longTasks->totalMs),
                       duration_text(r.longTasks->maxMs), duration_text(r.longTasks->blockingMs));
  } else {
    out += "long tasks: unsupported\n";
  }
  const ResourceSummary& res = r.resources;
  // Browsers withhold the sizes of cross-origin resources that lack this header, so the byte
  // totals can be lower than the real traffic. The note is left out when the count is 0.
  std::string restricted =
      res.restricted > 0
          ? fmt::format(" \xC2\xB7 {} cross-origin without Timing-Allow-Origin (sizes withheld)",
                        res.restricted)
          : "";
  std::vector<std::string> types;
  // Takes at most the first eight types in stored order, without sorting, so the order of byType
  // decides which ones appear. Twelve images with 348160 bytes give "img 12×340.0 kB".
  for (std::size_t i = 0; i < std::min<std::size_t>(8, res.byType.size()); ++i) {
    const auto& t = res.byType[i];
    types.push_back(
        fmt::format("{} {}\xC3\x97{}", t.initiatorType, t.count, bytes_text(t.transferBytes)));
  }
  // The separator is part of this text, so an empty list leaves no dangling dot at the end of the
  // line.
  std::string by_type = types.empty() ? "" : fmt::format(" \xC2\xB7 {}", fmt::join(types, ", "));
  out +=
      fmt::format("resources: {} \xC2\xB7 {} transferred \xC2\xB7 {} decoded{}{}\n", res.count,
                  bytes_text(res.transferBytes), bytes_text(res.decodedBytes), restricted, by_type);
  if (r.memory) {
    out += fmt::format("JS heap: {} used of {}\n", bytes_text(r.memory->usedBytes),
                       bytes_text(r.memory->totalBytes));
  } else {
    out += "memory: unsupported\n";
  }
  return out;
}

}  // namespace velkor::model
