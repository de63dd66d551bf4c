/*
 * Checks the conversion of Unix milliseconds to UTC text and fields, including times before 1970,
 * and the run clock that stamps events from a fixed start. The clock tests compare readings taken
 * in order instead of exact times, so they need no sleeping.
 */
#include <gtest/gtest.h>

#include "util/time.hpp"

using namespace velkor::util;

TEST(FormatUtcTime, Cases) {
  // Milliseconds are dropped by rounding down, not toward zero, so -1 belongs to the last second
  // of 1969. Years are padded to four digits but may grow to five.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01 00:00:00 UTC"},
      {-1, "1969-12-31 23:59:59 UTC"},
      {86399999, "1970-01-01 23:59:59 UTC"},
      {-86400000, "1969-12-31 00:00:00 UTC"},
      {951782400000, "2000-02-29 00:00:00 UTC"},
      {1700000000123, "2023-11-14 22:13:20 UTC"},
      {253402300800000, "10000-01-01 00:00:00 UTC"},
      {-62167219200000, "0000-01-01 00:00:00 UTC"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(format_utc_time(ms), want) << ms;
}

TEST(UtcTime, Fields) {
  const UtcTime t = utc_time(951868799999);  // the last millisecond of a leap day
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(utc_time(-1).year, 1969);
}

TEST(NowUnixMs, IsAfter2020) {
  EXPECT_GT(now_unix_ms(), 1577836800000);
}

TEST(RunClock, StartsOnTheWallClockAndGoesOnByTheMonotonicOne) {
  const std::int64_t before = now_unix_ms();
  const RunClock clock;
  // The readings before and after enclose the moment the clock was made.
  const std::int64_t after = now_unix_ms();
  EXPECT_GE(clock.started_at(), before);
  EXPECT_LE(clock.started_at(), after);
  const std::int64_t stamp = clock.now_unix_ms();
  EXPECT_GE(stamp, clock.started_at());
  EXPECT_GE(clock.now_unix_ms(), stamp);

  // A given start is kept as given: its timestamps are that start plus the time gone by.
  const RunClock anchored(1'000);
  EXPECT_EQ(anchored.started_at(), 1'000);
  // Time passes between calls, so the stamp is held between two elapsed readings: with 2 ms before
  // and 3 ms after, it must be 1002 or 1003.
  const std::uint64_t gone = anchored.elapsed_ms();
  const std::int64_t then = anchored.now_unix_ms();
  EXPECT_GE(then, 1'000 + static_cast<std::int64_t>(gone));
  EXPECT_LE(then, 1'000 + static_cast<std::int64_t>(anchored.elapsed_ms()));
}
