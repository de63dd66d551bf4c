#pragma once
// The clock and the one UTC time text that reports and messages use.
#include <cstdint>
#include <string>

namespace velkor::util {

/// Milliseconds since 1970-01-01T00:00:00Z, truncated; 0 when the clock reads before 1970.
std::int64_t now_unix_ms();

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
