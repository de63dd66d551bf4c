#pragma once
// The clocks and the one UTC time text that reports and messages use. The wall clock gives
// timestamps only: every wait, limit and duration is measured on the monotonic clock, since the
// wall clock can be stepped (as NTP does) while something is being measured.
#include <chrono>
#include <cstdint>
#include <string>

namespace velkor::util {

/// Milliseconds since 1970-01-01T00:00:00Z, truncated; 0 when the clock reads before 1970.
std::int64_t now_unix_ms();

/// Milliseconds on the monotonic clock, from an arbitrary start: for how long ago something
/// happened.
std::int64_t monotonic_ms();

/// The clock of one piece of work (a test run, a collection run): the wall clock is read once,
/// at its start, and the monotonic clock measures from there. Its timestamps are that start plus
/// the time gone by, so the distance between two of them is a true duration even when the wall
/// clock is stepped in between, and a report's times agree with its durations.
class RunClock {
 public:
  RunClock();
  /// A clock whose start is the wall clock's reading `started_at`, taken just now.
  explicit RunClock(std::int64_t started_at);
  /// The wall clock's reading at the start (as `now_unix_ms`).
  [[nodiscard]] std::int64_t started_at() const { return started_at_; }
  /// Whole milliseconds since the start.
  [[nodiscard]] std::uint64_t elapsed_ms() const;
  /// `started_at` plus `elapsed_ms`.
  [[nodiscard]] std::int64_t now_unix_ms() const;

 private:
  std::int64_t started_at_;
  std::chrono::steady_clock::time_point started_;
};

/// A moment's date and time of day in UTC.
struct UtcTime {
  std::int64_t year = 1970;
  int month = 1;  ///< 1–12
  int day = 1;    ///< 1–31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// The UTC date and time of `ms` (proleptic Gregorian, milliseconds dropped towards minus
/// infinity), for any 64-bit value.
UtcTime utc_time(std::int64_t ms);

/// "YYYY-MM-DD hh:mm:ss UTC" of `utc_time`.
std::string format_utc_time(std::int64_t ms);

}  // namespace velkor::util
