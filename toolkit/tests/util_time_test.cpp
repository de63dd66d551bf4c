#include <gtest/gtest.h>

#include "util/time.hpp"

using namespace velkor::util;

TEST(FormatUtcTime, Cases) {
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
