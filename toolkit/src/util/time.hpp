#pragma once
// The clock and the one UTC time text that reports and messages use.
#include <cstdint>
#include <string>

namespace velkor::util {

/// Milliseconds since 1970-01-01T00:00:00Z, truncated; 0 when the clock reads before 1970.
std::int64_t now_unix_ms();

/// "YYYY-MM-DD hh:mm:ss UTC" (proleptic Gregorian, milliseconds dropped towards minus infinity).
std::string format_utc_time(std::int64_t ms);

}  // namespace velkor::util
