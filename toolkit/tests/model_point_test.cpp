// The click point record: numbers as floating point, the array form and the optional box.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "model/point.hpp"

namespace velkor::model {
namespace {

// Sets the four required numbers and leaves the box members at their defaults, which the tests
// below compare as absent. The order is that of the array form.
Point at(double x, double y, double vw, double vh) {
  Point p;
  p.x = x;
  p.y = y;
  p.vw = vw;
  p.vh = vh;
  return p;
}

TEST(ModelPoint, ReadsObjectArrayAndNull) {
  struct Case {
    std::string text;
    std::optional<Point> point;
  };
  // Names are matched exactly, so "Y" is ignored and y is 2. Whole numbers are read as floating
  // point. The array order is x, y, vw, vh, bw, bh, bx, by, and the last four may be null or left
  // off the end.
  const Case cases[] = {
      {"null", std::nullopt},
      {R"({"x": 412, "y": 10.5, "vw": 800, "vh": 600})", at(412, 10.5, 800, 600)},
      {R"({"vh": 600, "by": null, "Y": 1, "y": 2, "x": 1, "vw": 3, "bw": 4})",
       Point{1, 2, 3, 600, 4.0, std::nullopt, std::nullopt, std::nullopt}},
      {"[10, 20, 800, 600]", at(10, 20, 800, 600)},
      {"[1, 2, 3, 4, null, null]", at(1, 2, 3, 4)},
      {"[1, 2, 3, 4, 5, 6, 7, 8]", Point{1, 2, 3, 4, 5.0, 6.0, 7.0, 8.0}},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto from_text = read_point_from_json(r);
    // Success of the read and presence of a point are separate: "null" succeeds and gives an empty
    // optional.
    ASSERT_TRUE(from_text.has_value()) << c.text << ": " << from_text.error().text();
    EXPECT_EQ(*from_text, c.point) << c.text;
    auto from_value = read_point_from_value(json::parse(c.text).value());
    ASSERT_TRUE(from_value.has_value()) << c.text << ": " << from_value.error().text();
    EXPECT_EQ(*from_value, c.point) << c.text;
  }
}

TEST(ModelPoint, RefusesWhatTheRulesRefuse) {
  struct Case {
    std::string text;
    std::string text_error;
    std::string value_error;
  };
  // [1, 2] fails at index 2, where vw is required. In the array of nine, the extra 9 is character
  // 26. With x and vw both missing, x is reported since it is declared first, and only at the
  // closing brace, column 17, when no more members can come. Null is refused for x, though a box
  // member may be null.
  const Case cases[] = {
      {"[1, 2]", "invalid length 2, expected struct Point with 8 elements at line 1 column 6",
       "invalid length 2, expected struct Point with 8 elements"},
      {"[]", "invalid length 0, expected struct Point with 8 elements at line 1 column 2",
       "invalid length 0, expected struct Point with 8 elements"},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9]", "trailing characters at line 1 column 26",
       "invalid length 9, expected fewer elements in array"},
      {R"({"x": "412", "y": 1, "vw": 1, "vh": 1})",
       "invalid type: string \"412\", expected f64 at line 1 column 11",
       "invalid type: string \"412\", expected f64"},
      {R"({"y": 1, "vh": 1})", "missing field `x` at line 1 column 17", "missing field `x`"},
      {R"({"x": 1, "y": 1, "vh": 1})", "missing field `vw` at line 1 column 25",
       "missing field `vw`"},
      {R"({"x": null, "y": 1, "vw": 1, "vh": 1})",
       "invalid type: null, expected f64 at line 1 column 10", "invalid type: null, expected f64"},
      {"5", "invalid type: integer `5`, expected struct Point at line 1 column 1",
       "invalid type: integer `5`, expected struct Point"},
      {R"({"x": 1, "x": 2})", "duplicate field `x` at line 1 column 12", ""},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto from_text = read_point_from_json(r);
    ASSERT_FALSE(from_text.has_value()) << c.text;
    EXPECT_EQ(from_text.error().text(), c.text_error) << c.text;
    // The duplicate member is checked through the text reader only.
    if (c.value_error.empty()) continue;
    auto from_value = read_point_from_value(json::parse(c.text).value());
    ASSERT_FALSE(from_value.has_value()) << c.text;
    EXPECT_EQ(from_value.error().text(), c.value_error) << c.text;
  }
}

TEST(ModelPoint, WritesFloatsAndOnlyThePresentBox) {
  const Point bare = at(412, 10.5, 800, 600);
  EXPECT_EQ(json::to_text(bare), R"({"x":412.0,"y":10.5,"vw":800.0,"vh":600.0})");
  // The third box value comes after a gap: bh is absent, so bx must follow bw directly in the
  // text, with no null between them.
  const Point boxed{1, 2, 3, 4, 5.0, std::nullopt, 0.25, 1e21};
  EXPECT_EQ(json::to_text(boxed, json::Style::pretty),
            "{\n  \"x\": 1.0,\n  \"y\": 2.0,\n  \"vw\": 3.0,\n  \"vh\": 4.0,\n  \"bw\": 5.0,\n"
            "  \"bx\": 0.25,\n  \"by\": 1e21\n}");
  // The value form sorts its keys, so the box comes first, and the absent bh is still left out.
  EXPECT_EQ(json::dump(json::to_value(boxed)),
            R"({"bw":5.0,"bx":0.25,"by":1e21,"vh":4.0,"vw":3.0,"x":1.0,"y":2.0})");
}

TEST(ModelPoint, RoundTripsTextAndValueExactly) {
  const std::string texts[] = {
      R"({"x":412.0,"y":-3.5,"vw":1280.0,"vh":720.0})",
      R"({"x":1.0,"y":2.0,"vw":3.0,"vh":4.0,"bw":5.0,"bh":6.0,"bx":-0.0,"by":1.5e-7})",
  };
  for (const auto& text : texts) {
    auto point = json::from_text<Point>(text);
    ASSERT_TRUE(point.has_value()) << point.error().text();
    EXPECT_EQ(json::to_text(*point), text);
    auto value = json::parse(text).value();
    auto from_value = json::from_value<Point>(value);
    ASSERT_TRUE(from_value.has_value());
    // The dumps are compared because -0.0 equals 0.0 as a number; only the written text shows that
    // the sign of bx was kept.
    EXPECT_EQ(json::dump(json::to_value(*from_value)), json::dump(value));
  }
}

}  // namespace
}  // namespace velkor::model
