#pragma once
// Timing spans for the run benchmark. When the environment variable VELKOR_TRACE names a file
// at start-up, the program appends one JSON line per span to it:
//   {"k":"<kind>","n":"<name>","s":<start>,"e":<end>}
// with the times in microseconds since the Unix epoch (so spans line up with the run's events).
// Kinds: "cdp" for a DevTools round trip (named after its method), "wait" for a pause the run's
// rules impose, "idle" for a pause in which a test waits for the page to do what it expects (an
// expected request to come, a new tab's page to load), "phase" for a stretch of the program's
// own work, "beside" for any span of work that goes on beside the steps (the run's writes on
// the blocking pool), whatever kind its code gives it. Without the variable nothing is written
// and each call costs one test of a flag.
#include <cstdint>
#include <string_view>

namespace velkor::util {

/// Whether spans are written (the variable named a file that could be opened).
bool trace_on() noexcept;

/// Now on the trace's clock: microseconds since the Unix epoch.
std::int64_t trace_clock_us() noexcept;

/// Appends one span; does nothing when tracing is off or `end_us` is before `start_us`.
void trace_span(std::string_view kind, std::string_view name, std::int64_t start_us,
                std::int64_t end_us) noexcept;

/// While one lives, the spans its thread writes are of the kind "beside": the work is on no
/// step's path.
class TraceBeside {
 public:
  TraceBeside() noexcept;
  ~TraceBeside();
  TraceBeside(const TraceBeside&) = delete;
  TraceBeside& operator=(const TraceBeside&) = delete;

 private:
  bool was_;
};

/// A span from its construction to its destruction. The texts must outlive it.
class TraceScope {
 public:
  TraceScope(std::string_view kind, std::string_view name) noexcept
      : kind_(kind), name_(name), start_(trace_on() ? trace_clock_us() : -1) {}
  ~TraceScope() {
    if (start_ >= 0) trace_span(kind_, name_, start_, trace_clock_us());
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  std::string_view kind_;
  std::string_view name_;
  std::int64_t start_;
};

}  // namespace velkor::util
