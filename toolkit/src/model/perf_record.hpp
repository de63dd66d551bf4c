#pragma once
// The performance of one document load: timing, web vitals, long tasks, resources, heap.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"

namespace velkor::model {

enum class PerfPhase : std::uint8_t { loading, loaded, final };
VELKOR_JSON_ENUM(PerfPhase);
enum class VitalStatus : std::uint8_t { measured, pending, unsupported };
VELKOR_JSON_ENUM(VitalStatus);
enum class VitalRating : std::uint8_t { good, needs_improvement, poor };
VELKOR_JSON_ENUM(VitalRating);

std::string_view perf_phase_name(PerfPhase phase);
std::string_view vital_rating_name(VitalRating rating);  ///< "needs-improvement" for the middle

struct PerfSupport {
  bool navigation = false;
  bool paint = false;
  bool lcp = false;
  bool cls = false;
  bool inp = false;
  bool longTasks = false;
  bool memory = false;

  bool operator==(const PerfSupport&) const = default;
};
VELKOR_JSON_RECORD(PerfSupport);

struct NavTiming {
  std::string navType;
  std::optional<double> redirectMs;
  std::optional<double> dnsMs;
  std::optional<double> connectMs;
  std::optional<double> tlsMs;
  std::optional<double> waitMs;
  std::optional<double> ttfbMs;
  std::optional<double> downloadMs;
  std::optional<double> domInteractiveMs;
  std::optional<double> domContentLoadedMs;
  std::optional<double> loadMs;
  double transferBytes = 0;
  double encodedBytes = 0;
  double decodedBytes = 0;
  std::optional<std::string> protocol;

  bool operator==(const NavTiming&) const = default;
};
VELKOR_JSON_RECORD(NavTiming);

struct Vital {
  VitalStatus status = VitalStatus::pending;
  std::optional<double> value;
  std::optional<VitalRating> rating;

  bool operator==(const Vital&) const = default;
};
VELKOR_JSON_RECORD(Vital);

struct Vitals {
  Vital ttfb;
  Vital fcp;
  Vital lcp;
  Vital cls;
  Vital inp;

  bool operator==(const Vitals&) const = default;
};
VELKOR_JSON_RECORD(Vitals);

struct LongTasks {
  std::uint32_t count = 0;
  double totalMs = 0;
  double maxMs = 0;
  double blockingMs = 0;

  bool operator==(const LongTasks&) const = default;
};
VELKOR_JSON_RECORD(LongTasks);

struct Memory {
  double usedBytes = 0;
  double totalBytes = 0;
  double limitBytes = 0;

  bool operator==(const Memory&) const = default;
};
VELKOR_JSON_RECORD(Memory);

struct ResourceTypeSummary {
  std::string initiatorType;
  std::uint32_t count = 0;
  double transferBytes = 0;
  double decodedBytes = 0;
  std::uint32_t restricted = 0;

  bool operator==(const ResourceTypeSummary&) const = default;
};
VELKOR_JSON_RECORD(ResourceTypeSummary);

struct ResourceSummary {
  std::uint32_t count = 0;
  double transferBytes = 0;
  double decodedBytes = 0;
  std::uint32_t restricted = 0;
  std::vector<ResourceTypeSummary> byType;

  bool operator==(const ResourceSummary&) const = default;
};
VELKOR_JSON_RECORD(ResourceSummary);

struct PerfRecord {
  std::uint64_t seq = 0;
  std::uint64_t navId = 0;
  std::string url;
  std::int64_t ts = 0;
  std::int64_t updatedTs = 0;
  PerfPhase phase = PerfPhase::loading;
  PerfSupport support;
  std::optional<NavTiming> navigation;
  std::optional<double> fpMs;
  Vitals vitals;
  std::optional<std::string> lcpElement;
  std::uint32_t interactions = 0;
  std::optional<LongTasks> longTasks;
  ResourceSummary resources;
  std::optional<Memory> memory;
  std::string id;

  bool operator==(const PerfRecord&) const = default;
};
VELKOR_JSON_RECORD(PerfRecord);

/// The vitals in their written order, with the kind number `vital_text` takes.
enum class VitalKind : std::uint8_t { ttfb = 0, fcp = 1, lcp = 2, cls = 3, inp = 4 };

/// "{:.0} ms" below 1000 ms, "{:.2} s" from 1000 ms on (decided on the unrounded value).
std::string duration_text(double ms);
/// "{:.0} B", "{:.1} kB" from 1024, "{:.1} MB" from 1048576.
std::string bytes_text(double bytes);
/// A vital's value: CLS with three decimals, the others as a duration.
std::string vital_value_text(VitalKind kind, double value);
/// "{name} unsupported", "{name} pending", or "{name} {value} {rating}" (the rating word empty
/// when the vital has none).
std::string vital_text(std::string_view name, VitalKind kind, const Vital& vital);
/// "{name} {duration}", or none when the phase has no value.
std::optional<std::string> phase_text(std::string_view name, const std::optional<double>& ms);

/// Several lines, each ending in a line feed, that sum up one document load.
std::string perf_summary_text(const PerfRecord& record);

}  // namespace velkor::model
