// The strict text reader: syntax error texts with their positions, number kinds, strings, depth.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"

namespace velkor::json {
namespace {

// The expected error is the whole message with its position. Lines count from 1; a column tells
// how far the reader had come on its line, so an empty text fails at column 0 and three blanks at
// column 3.
struct SyntaxCase {
  std::string text;
  std::string error;
};

class SyntaxErrorTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrorTest, ReportsMessageAndPosition) {
  const auto& c = GetParam();
  auto v = parse(c.text);
  ASSERT_FALSE(v.has_value()) << "accepted: " << c.text;
  EXPECT_EQ(v.error(), c.error) << "input: " << c.text;
}

// When the text runs out, the message names what was still open or awaited: [1 lacks the rest of a
// list, [1, lacks a value. A literal cut short also counts as end of input, while nulx fails at
// its wrong letter. Bad UTF-8 is reported at the string's closing quote, not at the bad byte: the
// lone FF byte sits in column 2 and the error names column 3. An oversized exponent fails at its
// tenth digit, column 13, ahead of its end.
INSTANTIATE_TEST_SUITE_P(
    Reader, SyntaxErrorTest,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"[\n  1,\n  2,\n]", "trailing comma at line 4 column 1"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"[1] x", "trailing characters at line 1 column 5"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"fals", "EOF while parsing a value at line 1 column 4"},
        SyntaxCase{"[1,,2]", "expected value at line 1 column 4"},
        SyntaxCase{"{\"a\":}", "expected value at line 1 column 6"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.a", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1ex", "invalid number at line 1 column 3"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"-1.5e308000", "number out of range at line 1 column 11"},
        SyntaxCase{"[1e999999999999]", "number out of range at line 1 column 13"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\u0041\"",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"{\"\xc3\x28\":1}", "invalid unicode code point at line 1 column 5"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(JsonReader, NestingLimitIs127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse(deep).error(), "recursion limit exceeded at line 1 column 128");
  // One level takes five characters, so the 128th brace stands at 127 * 5 + 1 = 636. The objects
  // are left unclosed, which does not matter because the limit strikes first.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error(), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, DeepInputNeverOverflowsTheStack) {
  // parse stops at the depth limit, but skip_value has none and passes all million brackets before
  // it finds the end missing. It has to track nesting without one call per level, or this input
  // would exhaust the stack.
  std::string hostile(1'000'000, '[');
  EXPECT_EQ(parse(hostile).error(), "recursion limit exceeded at line 1 column 128");
  Reader r(hostile);
  EXPECT_EQ(r.skip_value().error().text(), "EOF while parsing a list at line 1 column 1000000");
}

TEST(JsonReader, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Value::value_t kind;
    std::string written;
  };
  // Whole numbers are unsigned from 0 up and signed below it, and turn into floats one step past
  // the 64-bit range: 18446744073709551615 is 2^64 - 1, and the next number is a float. -0 is a
  // float because an integer would lose its sign. A value too small for a double becomes zero,
  // whereas one too large is refused. Floats are written with a point, so reading them back gives
  // a float again.
  const Case cases[] = {
      {"0", Value::value_t::number_unsigned, "0"},
      {"18446744073709551615", Value::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Value::value_t::number_float, "1.8446744073709552e19"},
      {"-1", Value::value_t::number_integer, "-1"},
      {"-9223372036854775808", Value::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::value_t::number_float, "-9.223372036854776e18"},
      {"-0", Value::value_t::number_float, "-0.0"},
      {"1.0", Value::value_t::number_float, "1.0"},
      {"1e3", Value::value_t::number_float, "1000.0"},
      {"2E-3", Value::value_t::number_float, "0.002"},
      {"1e-400", Value::value_t::number_float, "0.0"},
      {"-1e-999999999999", Value::value_t::number_float, "-0.0"},
      {"0.1", Value::value_t::number_float, "0.1"},
      {"123456789012345678901234567890", Value::value_t::number_float, "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    // The written text cannot tell signed from unsigned, so the type needs its own check.
    EXPECT_EQ(v->type(), c.kind) << c.text;
    EXPECT_EQ(dump(*v), c.written) << c.text;
  }
}

TEST(JsonReader, StringsUnescapeAndStayUtf8) {
  // The raw literal hands the backslashes to the reader untouched. The pair d83d de00 must join
  // into one character, 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, and so equal the emoji written
  // directly in the next element.
  auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é😀", "\u0000"])");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*v)[1], "é😀");
  EXPECT_EQ((*v)[2], "é😀");
  // A plain literal would end at its NUL and compare as empty, so the expected string is built
  // with an explicit length.
  EXPECT_EQ((*v)[3].get<std::string>(), std::string(1, '\0'));
}

TEST(JsonReader, DuplicateKeysLastWinsOrRefused) {
  auto last = parse(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(dump(*last), R"({"a":2,"b":3})");
  // The position is the closing quote of the repeated key, where its name is complete: the second
  // "b" fills columns 18 to 20.
  auto refused = parse(R"({"b": 1, "a": 2, "b": 3})", DuplicateKeys::refuse);
  EXPECT_EQ(refused.error(), "duplicate field `b` at line 1 column 20");
}

// A read given a number of values builds that many at most: every value counts, containers
// included, and the first one past the count fails where it begins, however deep it is.
TEST(JsonReader, AReadBuildsAtMostTheValuesItIsGiven) {
  struct Case {
    const char* text;
    std::size_t values;
    const char* error;  ///< nullptr: read whole
  };
  // Keys do not count: the object text holds four values, namely the outer object, {}, the list
  // and null. With 3 allowed, null is the one too many, and it begins at column 17.
  const std::vector<Case> cases = {
      {"[1, 2, 3]", 4, nullptr},
      {"[1, 2, 3]", 3, "more than 3 values at line 1 column 8"},
      {R"({"a": {}, "b": [null]})", 4, nullptr},
      {R"({"a": {}, "b": [null]})", 3, "more than 3 values at line 1 column 17"},
      {"[{},{},{},{},{}]", 2, "more than 2 values at line 1 column 5"},
      {"\"one long string that is a single value\"", 1, nullptr},
      {"7", 0, "more than 0 values at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text, DuplicateKeys::last_wins, c.values);
    if (!c.error) {
      ASSERT_TRUE(v.has_value()) << v.error();
      EXPECT_EQ(*v, *parse(c.text));
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().text(), std::string(c.error));
    }
  }
}

TEST(JsonReader, AKeyWrittenTwiceIsNamedByItsPath) {
  struct Case {
    std::string text;
    std::string found;  ///< empty: no key twice is found
  };
  // Names are joined by dots, and list positions, counted from 0, stand in brackets: a[1].y is key
  // y in the second element of a. The column is that of the repeated key's closing quote, 29 in
  // that case.
  const Case cases[] = {
      {R"({"envs": {"staging": {"protected": true}, "staging": {}}})",
       "duplicate field `envs.staging` at line 1 column 51"},
      {R"({"a": [{"x": 1}, {"y": 1, "y": 2}]})", "duplicate field `a[1].y` at line 1 column 29"},
      {"[[], {\n  \"k\": null,\n  \"k\": null\n}]", "duplicate field `[1].k` at line 3 column 5"},
      // A key that is not a plain name is quoted, so the path still reads as one.
      {R"({"names": {"Sign in": {}, "Sign in": {}}})",
       R"(duplicate field `names."Sign in"` at line 1 column 35)"},
      {R"({"$schema": 1, "$schema": 2})", "duplicate field `$schema` at line 1 column 24"},
      // Equal keys in different objects, and keys that differ only in case, are no repeat.
      {R"({"a": {"k": 1}, "b": {"k": 1}, "K": 1, "k": 1})", ""},
      // The first repeat in document order is named.
      {R"({"z": {"q": 1, "q": 2}, "z": 1})", "duplicate field `z.q` at line 1 column 18"},
      // A text that is no JSON before any repeat is left to the reader that follows.
      {R"({"a": 1,, "a": 2})", ""},
      {R"({"a": 1, "b": [)", ""},
  };
  for (const auto& c : cases) {
    const auto found = find_duplicate_key(c.text);
    EXPECT_EQ(found ? found->text() : "", c.found) << c.text;
    if (c.found.empty()) continue;
    // Both routes must give the same path and position. The default mode then takes the same text,
    // which shows that the repeat is all parse objected to.
    EXPECT_EQ(parse(c.text, DuplicateKeys::refuse).error(), c.found) << c.text;
    EXPECT_TRUE(parse(c.text).has_value()) << c.text;
  }
}

TEST(JsonReader, AProjectDocumentReadsPastAByteOrderMarkAndRefusesAKeyTwice) {
  const std::string bom = "\xEF\xBB\xBF";
  // Exactly one whole mark is removed. A second one stays in the text, and two of the three bytes
  // are no mark at all.
  EXPECT_EQ(without_byte_order_mark(bom + "{}"), "{}");
  EXPECT_EQ(without_byte_order_mark(bom + bom + "{}"), bom + "{}");
  EXPECT_EQ(without_byte_order_mark("{}"), "{}");
  EXPECT_EQ(without_byte_order_mark("\xEF\xBB"), "\xEF\xBB");

  EXPECT_EQ(dump(parse_project_document(bom + R"({"a": [1]})").value()), R"({"a":[1]})");
  // Positions count from the first character after the mark, as an editor shows the file.
  EXPECT_EQ(parse_project_document(bom + R"({"a": 1, "a": 1})").error(),
            "duplicate field `a` at line 1 column 12");
  EXPECT_EQ(parse_project_document(bom + "{} x").error(),
            "not valid JSON: trailing characters at line 1 column 4");
  // The second mark is left for the reader, which finds no value at its first byte.
  EXPECT_EQ(parse_project_document(bom + bom + "{}").error(),
            "not valid JSON: expected value at line 1 column 1");
}

TEST(JsonReader, CheckingAValueAcceptsWhatReadingAccepts) {
  // Texts a plain skip passes over but a read refuses, and some that both take.
  for (const char* text :
       {R"(["\ud83d"])", R"({"\ud83d": 1})", R"(["\ud83d\ude00", "\u00e9"])", "[1e400]", "[-1e400]",
        "[18446744073709551616, -9223372036854775809, 1.5e-400]", R"(["a\qb"])", "[\"\xFF\"]",
        R"({"a": [1, {"b": null}], "c": "\n"})"}) {
    // parse also refuses text after the value, so the check can be held against it only once end
    // has run too.
    Reader checking(text);
    auto checked = checking.check_value();
    if (checked) checked = checking.end();
    auto read = parse(text);
    EXPECT_EQ(checked.has_value(), read.has_value()) << text;
    if (!read && !checked) {
      EXPECT_EQ(checked.error().text(), read.error()) << text;
    }
  }

  // At the top and two levels down, a skip stops where a read stops.
  for (int depth : {126, 127, 128, 130}) {
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (int i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += '1';
    objects.append(static_cast<std::size_t>(depth), '}');
    // Two levels wrap the arrays, so depth 126 already makes 128 and is refused, although 126 bare
    // arrays pass. A check that counted depth from the nested value instead of the top would fail
    // here.
    const std::string inside = fmt::format("[{{\"x\": {}}}]", arrays);
    for (const std::string& text : {arrays, objects, inside}) {
      Reader skipping(text);
      auto skipped = skipping.check_value();
      if (skipped) skipped = skipping.end();
      auto read = parse(text);
      EXPECT_EQ(skipped.has_value(), read.has_value()) << depth << " " << text.substr(0, 12);
      if (!read) {
        EXPECT_EQ(skipped.error().text(), read.error()) << depth;
      }
    }
  }
  // skip_value accepts 200 levels: the depth limit belongs to check_value, which has to agree with
  // parse.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  Reader r(deep);
  EXPECT_TRUE(r.skip_value().has_value());
}

TEST(JsonReader, SkipsAnyWellFormedValueAndRefusesBrokenOnes) {
  struct Case {
    std::string text;
    std::string error;  // empty: skipped
  };
  // skip_value has its own wording and positions. For [1,] it expects a value where parse names a
  // trailing comma, 1. is an invalid number instead of an end of input, and the control character
  // is placed at column 2 instead of 3. The table for parse therefore does not cover these texts.
  const Case cases[] = {
      {R"([1, {"a": [null, true, false, -1.5e3, "x\"y"]}, []])", ""},
      {std::string(300, '[') + std::string(300, ']'), ""},
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto s = r.skip_value();
    if (s) s = r.end();
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << c.text << ": " << s.error().text();
    } else {
      ASSERT_FALSE(s.has_value()) << c.text;
      EXPECT_EQ(s.error().text(), c.error) << c.text;
    }
  }
}

TEST(JsonReader, ReadsNestedValuesInPlace) {
  // read_value stops after the closing brace and does not judge the rest, which parse would refuse
  // as trailing characters. A caller can thus read one value out of a longer text; the comma is
  // what comes next once blanks are passed.
  Reader r(R"(  {"a": [1, 2]}  , 7)");
  Value v;
  ASSERT_TRUE(read_value(r, v).has_value());
  EXPECT_EQ(dump(v), R"({"a":[1,2]})");
  EXPECT_EQ(r.skip_whitespace(), ',');
}

}  // namespace
}  // namespace velkor::json
