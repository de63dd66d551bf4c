/*
 * Checks totp_code against known codes, against different spellings of one base32 seed and against
 * seeds it must refuse. Tests that compare codes go through one helper that unwraps the result;
 * the others look at the result itself. The time is passed in as seconds, so nothing depends on
 * the clock.
 */
#include "project/otp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velkor::project::totp_code;

namespace {

// The ASCII key "12345678901234567890" of the published SHA-1 vectors, in base32.
const std::string rfc_seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// On failure this records the error and returns an empty string, so the caller's comparison fails
// too instead of reading a missing value.
std::string code(std::string_view seed, std::uint64_t t) {
  auto r = totp_code(seed, t);
  EXPECT_TRUE(r.has_value()) << seed;
  return r.value_or("");
}

}  // namespace

TEST(TotpCode, PublishedVectorsCutToSixDigits) {
  const std::vector<std::pair<std::uint64_t, std::string>> vectors = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  for (const auto& [t, want] : vectors) EXPECT_EQ(code(rfc_seed, t), want) << t;
}

// Case, spaces, hyphens and = signs do not count, wherever they stand in the seed.
TEST(TotpCode, ForgivingSpellingsOfTheSameSeed) {
  const std::string want = code(rfc_seed, 1111111111);
  const std::vector<std::string> spellings = {
      "gezdgnbvgy3tqojqgezdgnbvgy3tqojq",
      "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ",
      "gezd-gnbv-gy3t-qojq-gezd-gnbv-gy3t-qojq",
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====",
      "\tGEZDGNBVGY3TQOJQ\nGEZDGNBVGY3TQOJQ\r\n",
      "GEZDGNBVGY3TQOJQ\xC2\xA0GEZDGNBVGY3TQOJQ",      // no-break space
      "GEZDGNBVGY3TQOJQ\xE3\x80\x80GEZDGNBVGY3TQOJQ",  // ideographic space
      "=GE=ZD-GNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
  };
  for (const auto& s : spellings) EXPECT_EQ(code(s, 1111111111), want) << s;
}

TEST(TotpCode, InvalidSeedsFailWithoutEchoingTheSeed) {
  const std::vector<std::string> seeds = {
      "",
      "   ",
      "- = -\t",
      "A",                 // one character gives 5 bits, no key byte
      "GEZDGNBVGY3TQOJ0",  // 0 is not in the alphabet
      "GEZDGNBVGY3TQOJ1",
      "GEZDGNBVGY3TQOJ8",
      "GEZDGNBVGY3TQOJ9",
      "GEZDGNBV_Y3TQOJQ",
      "GEZDGNBV\xC3\xA9Y3TQOJQ",  // é
      "GEZDGNBV\xFFY3TQOJQ",      // not UTF-8
  };
  for (const auto& s : seeds) {
    const auto r = totp_code(s, 59);
    ASSERT_FALSE(r.has_value()) << s;
    // Matching the whole message also shows that no part of the seed is in it.
    EXPECT_EQ(r.error().text(), "the OTP seed is not base32");
  }
}

// Two characters carry 10 bits: one key byte and 2 bits left over.
TEST(TotpCode, TwoCharactersGiveOneKeyByte) {
  EXPECT_TRUE(totp_code("AA", 0).has_value());
}

TEST(TotpCode, SameWindowSameCodeAndLeadingZerosKept) {
  // Second 0 and second 29 of one window agree; the code is always six characters.
  for (std::uint64_t window : {0ULL, 1ULL, 37037037ULL, 41152263ULL}) {
    // Windows last 30 seconds: 37037037 * 30 = 1111111110 is the first second of one, and adding
    // 29 gives its last.
    const std::string first = code(rfc_seed, window * 30);
    EXPECT_EQ(first, code(rfc_seed, window * 30 + 29));
    EXPECT_EQ(first.size(), 6u);
  }
  EXPECT_EQ(code(rfc_seed, 1234567890), "005924");
  // Neighbouring seconds on either side of a window boundary.
  EXPECT_NE(code(rfc_seed, 1111111109), code(rfc_seed, 1111111110));
}
