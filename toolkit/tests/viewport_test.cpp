/*
 * Feeds small JSON documents to the viewport and layout-config parsers and compares the outcome
 * with exact values or exact error texts, so rewording a message breaks these tests. Each parser
 * returns a result that is either a value or an error string. The viewport parsers and the
 * ignore-list parser also take a label that prefixes their messages, while the config parser
 * collects unknown keys as warnings in a vector passed by the caller. Tables of input and message
 * pairs cover refusals, and separate calls cover accepted values at the limits.
 */
#include "layout/viewport.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "project/layout_config.hpp"

namespace json = velkor::json;

using namespace velkor::layout;
using namespace velkor::project;

TEST(ViewportSpec, PresetsAndDefaults) {
  auto mobile = parse_viewport_spec("mobile", "v");
  ASSERT_TRUE(mobile);
  EXPECT_EQ(mobile->width, 390u);
  EXPECT_EQ(mobile->height, 844u);
  EXPECT_EQ(mobile->dpr, 3.0);
  EXPECT_TRUE(mobile->touch);
  ASSERT_TRUE(mobile->userAgent);
  // Only the length is pinned, so an edit to the preset's user agent that changes its length must
  // update this number too.
  EXPECT_EQ(mobile->userAgent->size(), 135u);

  // With only a size given, the name is built from it as "375x667", the ratio is 1.0, touch is off
  // and there is no user agent.
  auto plain = parse_viewport_spec(json::Value::parse(R"({"width":375,"height":667})"), "v");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (ViewportSpec{"375x667", 375, 667, 1.0, false, std::nullopt}));

  // Takes 4096, 200 and 0.5 at the very ends of their ranges, which shows the limits are
  // inclusive. Trimming removes the outer spaces of "  UA x  " but keeps the inner one.
  auto full = parse_viewport_spec(
      json::Value::parse(
          R"({"width":4096,"height":200,"dpr":0.5,"touch":true,"userAgent":"  UA x  ","name":"a_b-1.c"})"),
      "v");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (ViewportSpec{"a_b-1.c", 4096, 200, 0.5, true, std::string("UA x")}));

  // An explicit null in an optional key counts as the key being absent, so the same defaults
  // apply.
  auto nulls = parse_viewport_spec(
      json::Value::parse(
          R"({"width":300,"height":300,"dpr":null,"touch":null,"userAgent":null,"name":null})"),
      "v");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, (ViewportSpec{"300x300", 300, 300, 1.0, false, std::nullopt}));
}

TEST(ViewportSpec, Refusals) {
  // Longer than the 40 characters of an unknown preset name that the message quotes.
  const std::string sixty(60, 'x');
  // Each row is JSON text and its full message; escapes such as \n inside the raw literals are
  // decoded by the JSON parser. The integer check looks at how the number is written: 375.0 is a
  // float and -0 is parsed as signed, so both are refused as non-integers, while 5000000000, too
  // big for 32 bits, is an integer and gets the range message. With two unknown keys, "color" is
  // named although "size" comes first in the text.
  const std::pair<std::string, std::string> cases[] = {
      {R"("Mobile")",
       "L: unknown viewport preset \"Mobile\" (presets: mobile, tablet, desktop; or {\"width\": …, "
       "\"height\": …})"},
      {"\"" + sixty + "\"",
       "L: unknown viewport preset \"" + std::string(40, 'x') +
           "\" (presets: mobile, tablet, desktop; or {\"width\": …, \"height\": …})"},
      {"3", "L must be a preset name (mobile, tablet, desktop) or {\"width\": …, \"height\": …}"},
      {"[]", "L must be a preset name (mobile, tablet, desktop) or {\"width\": …, \"height\": …}"},
      {R"({"width":300,"height":300,"size":1,"color":2})",
       "L: unknown key \"color\" (a viewport has width, height, dpr, touch, userAgent, name)"},
      {R"({"height":300})", "L.width must be an integer number of CSS pixels"},
      {R"({"width":375.0,"height":300})", "L.width must be an integer number of CSS pixels"},
      {R"({"width":-1,"height":300})", "L.width must be an integer number of CSS pixels"},
      {R"({"width":-0,"height":300})", "L.width must be an integer number of CSS pixels"},
      {R"({"width":199,"height":300})", "L.width must be between 200 and 4096"},
      {R"({"width":300,"height":4097})", "L.height must be between 200 and 4096"},
      {R"({"width":5000000000,"height":300})", "L.width must be between 200 and 4096"},
      {R"({"width":300,"height":300,"dpr":0.49})", "L.dpr must be a number from 0.5 to 4"},
      {R"({"width":300,"height":300,"dpr":"2"})", "L.dpr must be a number from 0.5 to 4"},
      {R"({"width":300,"height":300,"touch":1})", "L.touch must be true or false"},
      {R"({"width":300,"height":300,"userAgent":"    "})",
       "L.userAgent must be a non-empty string of at most 400 characters"},
      // A user agent is one header line: a line break is named, also where trimming would take
      // it off; so is any other control character.
      {R"({"width":300,"height":300,"userAgent":"UA\n"})",
       "L.userAgent holds a line break (LF): a user agent is one line of at most 400 characters"},
      {R"({"width":300,"height":300,"userAgent":"UA\r\nX-Injected: 1"})",
       "L.userAgent holds a line break (CR): a user agent is one line of at most 400 characters"},
      {R"({"width":300,"height":300,"userAgent":"UA\tx"})",
       "L.userAgent holds a control character (U+0009): a user agent is one line of at most 400 "
       "characters"},
      {R"({"width":300,"height":300,"userAgent":")" + std::string(401, 'u') + "\"}",
       "L.userAgent must be a non-empty string of at most 400 characters"},
      {R"({"width":300,"height":300,"name":"a b"})", "L.name must be 1-40 letters, digits, . _ -"},
      {R"({"width":300,"height":300,"name":""})", "L.name must be 1-40 letters, digits, . _ -"},
      {R"({"width":300,"height":300,"name":")" + std::string(41, 'n') + "\"}",
       "L.name must be 1-40 letters, digits, . _ -"},
  };
  for (const auto& [text, message] : cases) {
    auto spec = parse_viewport_spec(json::Value::parse(text), "L");
    // An ASSERT leaves the test at the first row wrongly accepted, so error() is read only from a
    // failed result; a wrong message merely marks the row and the loop goes on.
    ASSERT_FALSE(spec) << text;
    EXPECT_EQ(spec.error(), message) << text;
  }
  // Counterpart of the 401-character row above: exactly 400 passes.
  EXPECT_TRUE(parse_viewport_spec(json::Value::parse(R"({"width":300,"height":300,"userAgent":")" +
                                                     std::string(400, 'u') + "\"}"),
                                  "L"));
}

TEST(ViewportList, LengthsDuplicatesAndElementLabels) {
  // The nine-entry row is full of repeats yet gets the length message, so the count is checked
  // before duplicates. Duplicates go by name, including a derived one: two unnamed 300x300 entries
  // clash. An error inside an element carries its index in the label, as in t.viewports[1].width.
  const std::pair<std::string, std::string> cases[] = {
      {R"("mobile")", "t.viewports must be an array of viewports, e.g. [\"mobile\", \"desktop\"]"},
      {"[]", "t.viewports must list 1 to 8 viewports"},
      {R"(["mobile","mobile","desktop","tablet","mobile","mobile","mobile","mobile","mobile"])",
       "t.viewports must list 1 to 8 viewports"},
      {R"(["mobile","mobile"])", "t.viewports lists viewport mobile twice"},
      {R"(["mobile",{"width":390,"height":844,"name":"mobile"}])",
       "t.viewports lists viewport mobile twice"},
      {R"([{"width":300,"height":300},{"width":300,"height":300}])",
       "t.viewports lists viewport 300x300 twice"},
      {R"(["mobile",{"width":1,"height":2}])", "t.viewports[1].width must be between 200 and 4096"},
  };
  for (const auto& [text, message] : cases) {
    auto list = parse_viewport_list(json::Value::parse(text), "t.viewports");
    ASSERT_FALSE(list) << text;
    EXPECT_EQ(list.error(), message) << text;
  }
  auto ok = parse_viewport_list(json::Value::parse(R"(["desktop","mobile"])"), "t.viewports");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  // The list keeps the order of the input.
  EXPECT_EQ((*ok)[0].name, "desktop");
}

TEST(ViewportLabel, Ratios) {
  EXPECT_EQ(viewport_label(*viewport_preset("mobile")), "mobile 390x844 @3x touch");
  EXPECT_EQ(viewport_label(*viewport_preset("desktop")), "desktop 1440x900 @1x");
  // A fractional ratio is printed with two decimals, a whole one with none. The size appears twice
  // because the name equals it.
  EXPECT_EQ(viewport_label(ViewportSpec{"375x667", 375, 667, 1.5, false, {}}),
            "375x667 375x667 @1.50x");
  // 2.999999 is not whole, so it takes the two-decimal form and rounds to 3.00 instead of becoming
  // @3x.
  EXPECT_EQ(viewport_label(ViewportSpec{"v", 375, 667, 2.999999, false, {}}), "v 375x667 @3.00x");
}

TEST(LayoutConfig, DefaultsValuesAndWarnings) {
  std::vector<std::string> warnings;
  // Equal tap target thresholds, 30 and 30, are accepted, and so is an overlap of 0. Unknown keys
  // do not fail the parse.
  auto config = parse_layout_config(
      json::Value::parse(
          R"({"zeta":1,"ignore":["  .ad  ","#x"],"thresholds":{"overlapPx":0,"minFontPx":14.5,"tapTargetMinPx":30,"tapTargetWarnPx":30,"other":1}})"),
      warnings);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->ignore, (std::vector<std::string>{".ad", "#x"}));
  EXPECT_EQ(config->overlap_px, 0);
  EXPECT_EQ(config->min_font_px, 14.5);
  EXPECT_EQ(config->tap_target_min_px, 30);
  EXPECT_EQ(warnings, (std::vector<std::string>{"layout.thresholds: unknown key \"other\" ignored",
                                                "layout: unknown key \"zeta\" ignored"}));

  // Emptied so that the count below covers this call alone.
  warnings.clear();
  auto only_unknown = parse_layout_config(json::Value::parse(R"({"x":1})"), warnings);
  ASSERT_TRUE(only_unknown);
  EXPECT_EQ(*only_unknown, LayoutConfig{});
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(LayoutConfig, Refusals) {
  // Unlike the optional viewport keys, a null "ignore" is refused. Four spaces would fit 1-300
  // characters, so that refusal shows trimming comes before the length check. The last row sets
  // only the minimum, 50, and still fails on tapTargetWarnPx: the comparison uses the default for
  // the threshold left out.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "layout must be an object: {\"ignore\": [\"<selector>\"], \"thresholds\": {…}}"},
      {"null", "layout must be an object: {\"ignore\": [\"<selector>\"], \"thresholds\": {…}}"},
      {R"({"ignore":null})", "layout.ignore must be an array of CSS selectors"},
      {R"({"ignore":["    "]})",
       "layout.ignore[0] must be a CSS selector string (1-300 characters)"},
      {R"({"ignore":["a", 3]})",
       "layout.ignore[1] must be a CSS selector string (1-300 characters)"},
      {R"({"ignore":[")" + std::string(301, 'a') + "\"]}",
       "layout.ignore[0] must be a CSS selector string (1-300 characters)"},
      {R"({"thresholds":[]})", "layout.thresholds must be an object"},
      {R"({"thresholds":{"overlapPx":50.5}})",
       "layout.thresholds.overlapPx must be a number from 0 to 50"},
      {R"({"thresholds":{"minFontPx":"12"}})",
       "layout.thresholds.minFontPx must be a number from 1 to 100"},
      {R"({"thresholds":{"minFontPx":0}})",
       "layout.thresholds.minFontPx must be a number from 1 to 100"},
      {R"({"thresholds":{"tapTargetMinPx":50}})",
       "layout.thresholds.tapTargetWarnPx must not be under tapTargetMinPx"},
  };
  for (const auto& [text, message] : cases) {
    std::vector<std::string> warnings;
    auto config = parse_layout_config(json::Value::parse(text), warnings);
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(config.error(), message) << text;
  }
  std::string many = "[";
  // Builds 101 selectors, one over the limit; the first gets no comma before it.
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + "\"a\"";
  many += "]";
  std::vector<std::string> warnings;
  EXPECT_EQ(parse_layout_config(json::Value::parse(R"({"ignore":)" + many + "}"), warnings).error(),
            "layout.ignore lists more than 100 selectors");
  // 300 characters is the longest selector accepted, against the 301 refused in the table.
  EXPECT_TRUE(parse_ignore_list(json::Value::parse("[\"" + std::string(300, 'a') + "\"]"), "x"));
}
