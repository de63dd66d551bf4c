/*
 * Reads the wall and steady clocks and turns millisecond timestamps into UTC dates by integer
 * arithmetic alone, with no time zone lookup. RunClock pairs a start timestamp with a steady-clock
 * reading taken in its constructor and derives later times from both. format_utc_time only lays
 * out the fields utc_time computes.
 */
#include "util/time.hpp"

#include <fmt/format.h>

#include <chrono>

namespace velkor::util {
namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: -1 ms becomes second
// -1, so it falls on 1969-12-31 at 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::int64_t monotonic_ms() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

RunClock::RunClock() : RunClock(util::now_unix_ms()) {}

RunClock::RunClock(std::int64_t started_at)
    : started_at_(started_at), started_(std::chrono::steady_clock::now()) {}

std::uint64_t RunClock::elapsed_ms() const {
  const auto gone = std::chrono::steady_clock::now() - started_;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(gone).count());
}

std::int64_t RunClock::now_unix_ms() const {
  return started_at_ + static_cast<std::int64_t>(elapsed_ms());
}

UtcTime utc_time(std::int64_t ms) {
  const std::int64_t secs = floor_div(ms, 1000);
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t sod = secs - days * 86400;

  // Days to civil date: eras of 400 years counted from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365; the last term keeps day 146096, the
  // era's final one, in year 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // Counted years begin in March, so January and February belong to the next civil year: ms 0
  // gives year 1969, doy 306, mp 10, hence 1 January 1970.
  if (month <= 2) ++year;

  return UtcTime{year,
                 static_cast<int>(month),
                 static_cast<int>(day),
                 static_cast<int>(sod / 3600),
                 static_cast<int>(sod % 3600 / 60),
                 static_cast<int>(sod % 60)};
}

std::string format_utc_time(std::int64_t ms) {
  const UtcTime t = utc_time(ms);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

}  // namespace velkor::util
