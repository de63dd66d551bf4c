// The writers: number layout, escapes, pretty and compact forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace velkor::json {
namespace {

// Pins the exact characters that the writers produce, for single numbers and strings through
// format_f64 and Writer, and for whole values through dump. Several tests also parse text first or
// parse the output again, because a written document has to be readable and, in the writers' own
// layout, come back unchanged.
TEST(JsonWriter, FloatsTakeTheShortestFormWithFractionOrExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // The switch to exponents lies between 1e15 and 1e16 for large numbers and between 0.00001 and
  // 0.000001 for small ones. Without an exponent a fraction is added, so 1.0 is not mistaken for
  // an integer.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {2048.0, "2048.0"},
      {412.0, "412.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-3.5, "-3.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text);
}

TEST(JsonWriter, NonFiniteNumbersAreNull) {
  Writer w;
  w.begin_array();
  // JSON has no form for infinity or NaN.
  w.f64(std::numeric_limits<double>::infinity());
  w.f64(std::nan(""));
  w.end_array();
  EXPECT_EQ(w.str(), "[null,null]");
  EXPECT_EQ(dump(Value::array({1.5, -2, 3u})), "[1.5,-2,3]");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  Writer w;
  w.string("\"\\\b\f\n\r\t\x01\x1f\x7f/é😀");
  EXPECT_EQ(w.str(), "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/é😀\"");
  Writer nul;
  // The length is given because a view made from the literal alone would end at the zero byte.
  nul.string(std::string_view("a\0b", 3));
  EXPECT_EQ(nul.str(), "\"a\\u0000b\"");
}

TEST(JsonWriter, InvalidUtf8IsReplacedSoTheOutputReadsBack) {
  Writer w;
  // Split in two because b is a hexadecimal digit and would otherwise be taken into the escape.
  w.string(
      "a\xff"
      "b");
  // The bad byte becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(w.str(),
            "\"a\xEF\xBF\xBD"
            "b\"");
  EXPECT_TRUE(parse(w.str()).has_value());
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  auto v = parse(R"({"d": {"e": "x"}, "a": [], "b": {}, "c": [1, 2.0, [true, null]]})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump(*v), R"({"a":[],"b":{},"c":[1,2.0,[true,null]],"d":{"e":"x"}})");
  EXPECT_EQ(dump(*v, Style::pretty),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    2.0,\n"
            "    [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  ],\n"
            "  \"d\": {\n"
            "    \"e\": \"x\"\n"
            "  }\n"
            "}");
  // Empty containers stay on one line even in the pretty style.
  EXPECT_EQ(dump(Value::array(), Style::pretty), "[]");
  EXPECT_EQ(dump(Value::object(), Style::pretty), "{}");
  EXPECT_EQ(dump(Value("top"), Style::pretty), "\"top\"");
}

TEST(JsonWriter, KeysInValuesSortByBytes) {
  auto v = parse(R"({"b": 1, "B": 2, "é": 3, "a": 4, "": 5})");
  ASSERT_TRUE(v.has_value());
  // By bytes, "B" is 0x42 and precedes "a" at 0x61; "é" starts with 0xC3 and comes last.
  EXPECT_EQ(dump(*v), "{\"\":5,\"B\":2,\"a\":4,\"b\":1,\"é\":3}");
}

TEST(JsonWriter, TextValueTextIsByteExact) {
  // Already sorted and laid out as the writer does it. 18446744073709551615 is the largest
  // unsigned integer and must not turn into floating point.
  const std::string text =
      "{\n  \"a\": [\n    -1,\n    18446744073709551615,\n    1e21,\n    0.5\n  ],\n  \"b\": "
      "\"\\u001f\\t\"\n}";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump(*v, Style::pretty), text);
}

}  // namespace
}  // namespace velkor::json
