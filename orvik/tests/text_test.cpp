// The text rules page texts go through: white space, lists, numbers with their separators,
// names, language tags, page times and durations.
#include "orvik/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "orvik/times.hpp"
#include "orvik/unicode.hpp"

namespace velkor::orvik {
namespace {

using nlohmann::json;

TEST(Text, CollapsesUnicodeWhiteSpace) {
  // The bytes C2 A0 are a no-break space, and the next line uses U+3000, U+2028 and U+0085. A
  // mixed run of them shrinks to one plain space, and runs at either end disappear.
  EXPECT_EQ(collapse_whitespace("  a \xC2\xA0\t b  "), "a b");
  EXPECT_EQ(collapse_whitespace("\xE3\x80\x80x\xE2\x80\xA8y\xC2\x85"), "x y");
  // A zero-width space is not white space and stays.
  EXPECT_EQ(collapse_whitespace("a\xE2\x80\x8B b"), "a\xE2\x80\x8B b");
  EXPECT_EQ(collapse_whitespace(" \t\n "), "");
  // Where collapse_whitespace answers an empty string, clean_text answers no value, so callers can
  // tell blank text from real text without a second check.
  EXPECT_FALSE(clean_text(" \t\n "));
  EXPECT_EQ(clean_text(" x "), "x");
}

TEST(Text, SplitsAndCleansPieces) {
  // Pieces are trimmed first and dropped if nothing remains, so doubled separators leave no empty
  // entries.
  EXPECT_EQ(split_clean_all("a, ,b ,, c", ','), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_clean_all("", ','), std::vector<std::string>{});
  EXPECT_EQ(split_clean_all("one\n\n two \n", '\n'), (std::vector<std::string>{"one", "two"}));
}

TEST(Text, ReadingTimeIs230WordsAMinuteRoundedUp) {
  // Builds n words with a trailing space, which must not count as one more word.
  const auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "word ";
    return s;
  };
  EXPECT_FALSE(reading_time_s(""));
  EXPECT_FALSE(reading_time_s("   "));
  EXPECT_EQ(reading_time_s("one"), 1u);
  EXPECT_EQ(reading_time_s(words(230)), 60u);
  // 231 words take 231 * 60 / 230 = 60.26 seconds, which rounds up to 61, while exactly 230 words
  // stay at 60. The rounding is to whole seconds, not whole minutes.
  EXPECT_EQ(reading_time_s(words(231)), 61u);
  EXPECT_EQ(reading_time_s(words(460)), 120u);
  EXPECT_EQ(reading_time_s(words(1000)), 261u);
}

struct NumberCase {
  json value;
  // Empty means that the value must not read as a number at all, which differs from reading as
  // NaN.
  std::optional<double> expected;
};

TEST(Text, ReadsNumbersWithTheirSeparators) {
  const double nan = std::nan("");
  // In "1,2,50" the comma is not single, so both are taken as grouping and the result is 1250. Too
  // large an exponent gives infinity and too small a one gives 0, neither being a refusal.
  // Hexadecimal and "nan(1)", which strtod would accept, are refused, as is a space between
  // digits.
  const std::vector<NumberCase> cases = {
      {12, 12.0},
      {4.5, 4.5},
      {" 12.5 ", 12.5},
      {"1,000", 1000.0},
      {"1,299.00", 1299.0},
      // A single comma before one or two final digits is a decimal comma.
      {"12,50", 12.5},
      {"1.000,50", 1000.5},
      {"-3,5", -3.5},
      {"1,2,50", 1250.0},
      {"1,204", 1204.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"+7e2", 700.0},
      {"1e400", INFINITY},
      {"1e-400", 0.0},
      {"-Infinity", -INFINITY},
      {"NaN", nan},
      {"12 500", std::nullopt},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"", std::nullopt},
      {"e5", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto got = json_number(c.value);
    // This must be an ASSERT_, because the comparisons below dereference both optionals. After it,
    // one empty side means that both are empty.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    // NaN never equals itself, so EXPECT_EQ would fail even on the right answer.
    if (std::isnan(*c.expected)) {
      EXPECT_TRUE(std::isnan(*got));
    } else {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

TEST(Text, NameIdsAreLowerCaseSlugs) {
  // A run of other characters becomes one hyphen, with none left at either end, so "O'Brien, Pat!"
  // gives o-brien-pat. Some literals are split after a hex escape because a following letter such
  // as "c" would be read as part of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Jane  Doe", "name:jane-doe"},
      {"O'Brien, Pat!", "name:o-brien-pat"},
      {"!!!", "name:unknown"},
      {"---", "name:unknown"},
      {"", "name:unknown"},
      {"\xC3\x9Cn\xC3\xAF"
       "code Na\xC3\xAFve",
       "name:\xC3\xBCn\xC3\xAF"
       "code-na\xC3\xAFve"},
      // İ lower-cases to two characters; Σ is lower-cased one character at a time.
      {"\xC4\xB0stanbul", "name:i\xCC\x87stanbul"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "name:\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
      // Numbers of every category, and a vowel sign that is alphabetic though not a letter.
      {"R2-D2 \xE2\x85\xA2 \xC2\xBD", "name:r2-d2-\xE2\x85\xB2-\xC2\xBD"},
      {"\xE0\xA4\x95\xE0\xA4\xBF", "name:\xE0\xA4\x95\xE0\xA4\xBF"},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(name_id(name), id) << name;
  const Person p = person_from_name("Jane  Doe");
  // The display name keeps its double space; only the id is normalised.
  EXPECT_EQ(p.display_name, "Jane  Doe");
  EXPECT_EQ(p.id, "name:jane-doe");
}

TEST(Text, FullLowerCaseKnowsTheFinalSigma) {
  // The same Greek word ends in CF 82 here but in CF 83 in its name id above, so swapping one
  // lower-casing for the other would change existing ids.
  EXPECT_EQ(lowercase_full("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1");
  // A lone capital sigma is no word-final letter.
  EXPECT_EQ(lowercase_full("\xCE\xA3"), "\xCF\x83");
  EXPECT_EQ(lowercase_full("NEWS"), "news");
}

TEST(Text, RepairsInvalidUtf8) {
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(
      is_valid_utf8("a\xFF"
                    "b"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // an overlong form
  // The stray FF and the cut-off C3 at the end each become one U+FFFD, and the valid letters
  // around them stay.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Text, NormalisesLanguageTags) {
  // The first subtag is put in lower case and a two-letter region in upper case, but a script such
  // as "hant" is not capitalised. Digits are accepted for a region and refused as the language
  // itself.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"en_us", "en-US"},       {" DE ", "de"},        {"zh-hant-tw", "zh-hant-TW"},
      {"es-419", "es-419"},     {"pt_BR", "pt-BR"},    {"english", std::nullopt},
      {"e", std::nullopt},      {"en-", std::nullopt}, {"en-toolongsubtag", std::nullopt},
      {"x", std::nullopt},      {"12", std::nullopt},  {"", std::nullopt},
      {"en--us", std::nullopt},
  };
  for (const auto& [text, tag] : cases) EXPECT_EQ(normalize_lang_tag(text), tag) << text;
}

TEST(Times, ReadsPageTimes) {
  const std::int64_t t = 1709634030;  // 2024-03-05T10:20:30Z
  // Offsets are subtracted to reach UTC, so +02:00 gives t - 7200, and a time with no zone is read
  // as UTC. Fractions are cut off, not rounded. A bare date means midnight, 10 * 3600 + 20 * 60 +
  // 30 = 37230 seconds before t. A time without seconds takes no zone, and an offset needs its
  // colon.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2024-03-05T10:20:30+02:00", t - 7200},
      {"2024-03-05T10:20:30.999Z", t},
      {"2024-03-05t10:20:30z", t},
      {"2024-03-05 10:20:30-01:30", t + 5400},
      {"2024-03-05T10:20:30", t},
      {"2024-03-05T10:20:30.5", t},
      {"2024-03-05 10:20:30", t},
      {"2024-03-05T10:20", t - 30},
      {" 2024-03-05 ", t - 37230},
      {"1969-12-31", -86400},
      {"05/03/2024", std::nullopt},
      {"2024-03-05T10:20Z", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-03-05T25:00:00Z", std::nullopt},
      {"2024-03-05T10:20:30.Z", std::nullopt},
      {"2024-03-05T10:20:30+0200", std::nullopt},
      {"2024-03-05 trailing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_page_time(text), seconds) << text;
}

TEST(Times, ReadsIsoDurations) {
  // Half seconds round up, so 1.5 gives 2 and 2.5 gives 3, where rounding to even would give 2 for
  // both. Years and months are refused, since neither has a fixed length in seconds. "P1DT" reads
  // despite its empty time part, but "PT" alone does not.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"PT4M13S", 253u},
      {"PT1.5S", 2u},
      {"PT2.5S", 3u},
      {"P1DT2H", 93600u},
      {"P2W", 1209600u},
      {"PT1H30M", 5400u},
      {"P1DT", 86400u},
      {"PT0S", 0u},
      {" PT1M ", 60u},
      {"P", std::nullopt},
      {"PT", std::nullopt},
      {"P1Y", std::nullopt},
      {"P1M", std::nullopt},
      {"PT10", std::nullopt},
      {"pt5m", std::nullopt},
      {"PT1H2M3S4", std::nullopt},
      {"PT1.2.3S", std::nullopt},
      {"PT.S", std::nullopt},
      // A unit's seconds are capped at the largest count; a sum beyond it does not read.
      {"PT99999999999999999999H", UINT64_MAX},
      {"PT99999999999999999999H1S", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_iso_duration(text), seconds) << text;
}

}  // namespace
}  // namespace velkor::orvik
