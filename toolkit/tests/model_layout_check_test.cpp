// Layout checks as report.json stores them: written and read back byte for byte, and the exact
// messages of every reader for edited or truncated records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "model/layout_check.hpp"
#include "record_reading.hpp"

using namespace velkor;
using namespace velkor::model;
using Checks = std::vector<LayoutCheck>;

namespace {

using velkor::testing::from_text;
using velkor::testing::from_value;

// Drops " at line L column C" from a text reader's message, to compare it with the value
// reader's.
std::string without_position(std::string message) {
  // The search runs from the end, so the same words inside a quoted input value do not cut the
  // message short.
  const auto at = message.rfind(" at line ");
  // A message without a position passes through whole, which also covers a "(read) " answer from a
  // successful read.
  return at == std::string::npos ? message : message.substr(0, at);
}

// This text is compared byte for byte with the pretty writer's output, so its two-space indent,
// key order and escapes must be exactly the writer's. It holds the limits of the number types:
// 18446744073709551615 for an unsigned count, and the lowest and highest i64 for x and y. It also
// sets present but empty strings (fix, related, reason) beside members that are absent, and dpr as
// 3.0, which must not shrink to 3.
const std::string kFull = R"([
  {
    "status": "failed",
    "viewport": "mobile",
    "rules": [
      "horizontal-overflow",
      "overlap"
    ],
    "errors": 18446744073709551615,
    "warnings": 1,
    "total": 3,
    "truncated": true,
    "findings": [
      {
        "rule": "overlap",
        "severity": "error",
        "selector": "#buy",
        "rect": {
          "x": -9223372036854775808,
          "y": 9223372036854775807,
          "w": -3,
          "h": 0
        },
        "viewport": "mobile",
        "message": "overlaps #sell by 10x44 px",
        "fix": "",
        "related": "",
        "text": "Buy \"now\" — ✓"
      },
      {
        "rule": "tap-target",
        "severity": "warning",
        "selector": "",
        "rect": {
          "x": 1,
          "y": 2,
          "w": 3,
          "h": 4
        },
        "viewport": "mobile",
        "message": "m",
        "fix": "f"
      }
    ],
    "measured": {
      "width": 390,
      "height": 844,
      "dpr": 3.0
    },
    "url": "https://shop.test/cart",
    "screenshot": "03-step2-layout-mobile.png",
    "invalidIgnore": [
      "[unclosed"
    ],
    "step": 2,
    "ts": -5
  },
  {
    "status": "skipped",
    "viewport": "page",
    "reason": "",
    "rules": [],
    "errors": 0,
    "warnings": 0,
    "total": 0,
    "truncated": false,
    "findings": [],
    "step": 0,
    "ts": 1767225600000
  }
])";

// A minimal check with one member replaced, or added.
std::string check_with(const std::string& key, const std::string& value) {
  // The values are raw JSON text, so a string needs its own quotes. The value parameter is pasted
  // in the same way, which lets a test put any kind of value, even a wrong one, under a key.
  std::vector<std::pair<std::string, std::string>> members = {
      {"status", "\"passed\""}, {"viewport", "\"v\""}, {"errors", "0"}, {"warnings", "0"},
      {"total", "0"},           {"findings", "[]"},    {"ts", "1"}};
  bool replaced = false;
  for (auto& [k, v] : members) {
    if (k == key) {
      v = value;
      replaced = true;
    }
  }
  // A key outside the list, such as rules, step or truncated, goes after ts.
  if (!replaced) members.emplace_back(key, value);
  std::string text = "{";
  // The size is 1 while only the opening brace is there, so the first member gets no comma and
  // each later one does: {"status": "passed", "viewport": "v" and so on.
  for (const auto& [k, v] : members) text += (text.size() > 1 ? ", \"" : "\"") + k + "\": " + v;
  return text + "}";
}

const std::string kMinimal =
    R"({"status": "passed", "viewport": "desktop", "errors": 0, "warnings": 0, "total": 0, )"
    R"("findings": [], "ts": 1767225600000})";

}  // namespace

TEST(ModelLayoutCheck, WrittenAndReadBackByteForByte) {
  auto checks = json::from_text<Checks>(kFull);
  ASSERT_TRUE(checks) << checks.error().text();
  EXPECT_EQ(json::to_text(*checks, json::Style::pretty), kFull);
  // Checked with ASSERT, because the lines below index into the list.
  ASSERT_EQ(checks->size(), 2u);
  // An empty optional does not equal any string, so this holds only if related was read as
  // present.
  EXPECT_EQ((*checks)[0].findings[0].related, "");  // present empty stays present
  EXPECT_FALSE((*checks)[0].findings[1].related);

  // Through a value and back, as the report's masking does.
  auto back = json::from_value<Checks>(json::to_value(*checks));
  // The record must survive the trip through a value whole, including the counts and coordinates
  // at the limits of their types.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, *checks);

  // A minimal check gains rules, truncated and step when written, and nothing else.
  EXPECT_EQ(from_text<LayoutCheck>(kMinimal),
            R"((read) {"status":"passed","viewport":"desktop","rules":[],"errors":0,"warnings":0,)"
            R"("total":0,"truncated":false,"findings":[],"step":0,"ts":1767225600000})");
  // Nulls for the optional members read as absent; an empty invalidIgnore is not written back.
  std::string with_nulls = kMinimal;
  // Position 1 is just after the opening brace, and the inserted text ends with a comma, so it
  // joins on to "status". The text in kMinimal must therefore start with the brace and nothing
  // before it.
  with_nulls.insert(1, R"("reason": null, "url": null, "screenshot": null, "measured": null, )"
                       R"("invalidIgnore": [], "counts": {"overlap": 1}, "lang": null, )");
  // Both sides are the written-back records. Two equal error messages would match as well, but the
  // expectation above already fixes what kMinimal reads as.
  EXPECT_EQ(from_text<LayoutCheck>(with_nulls), from_text<LayoutCheck>(kMinimal));
  EXPECT_EQ(from_value<LayoutCheck>(with_nulls), from_text<LayoutCheck>(kMinimal));
  // The array forms.
  EXPECT_EQ(from_text<LayoutCheck>(
                R"(["skipped", "page", null, [], 0, 0, 0, false, [], null, null, null, [], 0, 7])"),
            R"((read) {"status":"skipped","viewport":"page","rules":[],"errors":0,"warnings":0,)"
            R"("total":0,"truncated":false,"findings":[],"step":0,"ts":7})");
  // A variant may be given as a bare string or as a map from its name to null, so {"warning":
  // null} reads as "warning". The rect array is x, y, w, h. Only seven of the nine elements are
  // given, which leaves related and text absent.
  EXPECT_EQ(
      from_text<Finding>(
          R"(["overlap", {"warning": null}, "#a", [-4, 10, 0, 12], "mobile", "", ""])"),
      R"((read) {"rule":"overlap","severity":"warning","selector":"#a","rect":{"x":-4,"y":10,)"
      R"("w":0,"h":12},"viewport":"mobile","message":"","fix":""})");
  // The map form of a variant works through the value reader too, here for status.
  EXPECT_EQ(from_value<LayoutCheck>(R"({"status": {"failed": null}, "viewport": "v", "errors": 1,
      "warnings": 0, "total": 1, "findings": [], "ts": 0})"),
            R"((read) {"status":"failed","viewport":"v","rules":[],"errors":1,"warnings":0,)"
            R"("total":1,"truncated":false,"findings":[],"step":0,"ts":0})");
}

TEST(ModelLayoutCheck, ReaderMessages) {
  // Left open after "rect": each case that uses it adds the rect value and then closes the finding
  // and the list.
  const std::string finding =
      R"({"rule": "overlap", "severity": "error", "selector": "#a", "viewport": "v", )"
      R"("message": "", "fix": "", "rect": )";
  struct Case {
    std::string text;
    std::string message;  ///< without the position; both readers give it
  };
  // For arrays the reported length is the index of the first required element that is missing, not
  // the number given. After ["passed", "m"] the reason and rules may be left out, so errors at
  // index 4 is missed and the length is 4. With seven elements truncated is passed over and
  // findings gives 8; with ten, only ts at index 14 is missed. Numbers are judged by how they
  // parse: 18446744073709551616 is one too large for an unsigned 64-bit integer, becomes floating
  // point and is refused as such, as is -0, while 9223372036854775808 is still an integer but too
  // large for i64.
  const std::vector<Case> checks = {
      {R"({"status": "passed", "errors": 0, "warnings": 0, "total": 0, "findings": []})",
       "missing field `viewport`"},
      {R"({"status": "passed", "viewport": "v", "errors": 0, "warnings": 0, "total": 0})",
       "missing field `findings`"},
      {R"({"viewport": "v", "errors": 0, "warnings": 0, "total": 0, "findings": []})",
       "missing field `status`"},
      {check_with("status", R"("Passed")"),
       "unknown variant `Passed`, expected one of `passed`, `failed`, `skipped`"},
      {check_with("errors", R"(-1)"), "invalid value: integer `-1`, expected usize"},
      {check_with("step", R"(1.0)"), "invalid type: floating point `1.0`, expected usize"},
      {check_with("total", R"(18446744073709551616)"),
       "invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {check_with("step", R"(null)"), "invalid type: null, expected usize"},
      {check_with("ts", R"("2026-01-01")"), "invalid type: string \"2026-01-01\", expected i64"},
      {check_with("ts", R"(9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {check_with("rules", R"(null)"), "invalid type: null, expected a sequence"},
      {check_with("rules", R"([1])"), "invalid type: integer `1`, expected a string"},
      {check_with("truncated", R"(null)"), "invalid type: null, expected a boolean"},
      {check_with("findings", "null"), "invalid type: null, expected a sequence"},
      {check_with("findings", R"([5])"), "invalid type: integer `5`, expected struct Finding"},
      {check_with("findings", R"([)" + finding + R"({"x": 1.5, "y": 0, "w": 1, "h": 1}}])"),
       "invalid type: floating point `1.5`, expected i64"},
      {check_with("findings", R"([)" + finding + R"({"x": -0, "y": 0, "w": 1, "h": 1}}])"),
       "invalid type: floating point `-0.0`, expected i64"},
      {check_with("findings", R"([)" + finding + R"([1, 2, 3]}])"),
       "invalid length 3, expected struct Rect with 4 elements"},
      {check_with("findings", R"([)" + finding + R"({"x": 1, "y": 2, "w": 3}}])"),
       "missing field `h`"},
      {check_with("findings", R"([{"rule": "r", "severity": "info"}])"),
       "unknown variant `info`, expected `error` or `warning`"},
      {check_with("findings", R"([{"severity": "error"}])"), "missing field `rule`"},
      {check_with("findings", R"([["overlap", "error", "#a", [0, 0, 0, 0], "v", ""]])"),
       "invalid length 6, expected struct Finding with 9 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct LayoutCheck"},
      {R"(["passed", "m"])", "invalid length 4, expected struct LayoutCheck with 15 elements"},
      {R"(["passed", "m", null, [], 0])",
       "invalid length 5, expected struct LayoutCheck with 15 elements"},
      {R"(["passed", "m", null, [], 0, 0, 0])",
       "invalid length 8, expected struct LayoutCheck with 15 elements"},
      {R"(["passed", "m", null, [], 0, 0, 0, false, [], null])",
       "invalid length 14, expected struct LayoutCheck with 15 elements"},
      {R"(["passed", "m", null, null, 0, 0, 0, false, [], null, null, null, [], 0, 1])",
       "invalid type: null, expected a sequence"},
  };
  for (const Case& c : checks) {
    // Only the text reader's answer has a position to remove; the value reader's is compared as it
    // stands.
    EXPECT_EQ(without_position(from_text<LayoutCheck>(c.text)), c.message) << c.text;
    EXPECT_EQ(from_value<LayoutCheck>(c.text), c.message) << c.text;
  }
  // Messages only one reader can give.
  EXPECT_EQ(from_text<LayoutCheck>(R"({"status": "passed", "errors": 0, "errors": 1})"),
            "duplicate field `errors` at line 1 column 42");
  // Sixteen elements for a record of fifteen. The value reader reports the full length of the
  // array.
  EXPECT_EQ(from_value<LayoutCheck>(
                R"(["passed", "m", null, [], 0, 0, 0, false, [], null, null, null, [], 0, 1, 2])"),
            "invalid length 16, expected fewer elements in array");
  // The text reader stops at the first element too many, so it cannot give a total and reports
  // trailing characters instead.
  EXPECT_EQ(without_position(from_text<LayoutCheck>(
                R"(["passed", "m", null, [], 0, 0, 0, false, [], null, null, null, [], 0, 1, 2])")),
            "trailing characters");
  // A number is neither of the two forms a variant may take. The readers word this differently, so
  // it cannot go in the shared table above.
  EXPECT_EQ(from_value<LayoutCheck>(check_with("status", R"(3)")),
            "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(without_position(from_text<LayoutCheck>(check_with("status", R"(3)"))),
            "expected value");
  // In the map form the name must be paired with null; any other content is refused even when the
  // name is known.
  EXPECT_EQ(from_value<LayoutCheck>(check_with("status", R"({"failed": 1})")),
            "invalid type: integer `1`, expected unit");
  // For a list null is not the same as empty: it is refused, while the empty array below is read.
  EXPECT_EQ(from_value<Checks>("null"), "invalid type: null, expected a sequence");
  EXPECT_EQ(from_value<Checks>("[]"), "(read) []");
}
