// Reading report.json as it may be found on disk: edited, truncated or hostile. Every case gives
// the reader's exact message, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "model/report_json.hpp"

using namespace velkor;
using model::read_report_from_json;

namespace {

// The eleven required members, as the smallest object a report reads from.
const std::string kReportRequired =
    R"("version": 1, "id": "20261105-153012-x", "name": "x", "status": "passed", "startedAt": 5, )"
    R"("durationMs": 0, "continueOnFailure": false, "record": "off", )"
    R"("totals": {"steps": 0, "passed": 0, "failed": 0, "assertions": 0, "assertionsFailed": 0, "screenshots": 0}, )"
    R"("steps": [], "scriptRunId": "r")";

// The extra members go after the required ones, so their columns are predictable: the required
// object without its closing brace is 292 characters, and the extra text starts at column 295
// after the comma and space. A repeated "id" thus ends at column 298.
std::string report_with(const std::string& extra) {
  return "{" + kReportRequired + (extra.empty() ? "" : ", " + extra) + "}";
}

// A successful read gives "(read)", so a text that should fail but does not shows up as a plain
// string mismatch.
std::string error_of(const std::string& text) {
  auto r = read_report_from_json(text);
  return r ? std::string("(read)") : r.error().text();
}

// Parses first and then reads the record from the parsed value, so its messages carry no line or
// column. A text that is not JSON at all gets a marked message of its own, which keeps it from
// passing for a refusal by the record reader.
std::string value_error_of(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return "(no value: " + v.error().text() + ")";
  auto r = model::read_report_from_value(*v);
  return r ? std::string("(read)") : r.error().text();
}

}  // namespace

// The members absent from the input but written anyway are the empty summary and the empty
// assertions. A false stopped is left out, and the text ends at the brace without a newline.
TEST(ModelReport, TheSmallestReportGainsOnlySummaryAndAssertions) {
  auto r = read_report_from_json(report_with(""));
  ASSERT_TRUE(r) << r.error().text();
  std::string text = model::write_report_json(*r);
  EXPECT_NE(text.find("  \"totals\": {\n    \"steps\": 0,"), std::string::npos);
  // The written order is fixed by the record: summary and assertions come between totals and
  // steps, although the input has neither.
  EXPECT_NE(text.find("  },\n  \"summary\": \"\",\n  \"assertions\": [],\n  \"steps\": [],\n  "
                      "\"scriptRunId\": \"r\"\n}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("stopped"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

// Reading stops at the first error in the text, so a bad status or record is reported even though
// most required members are missing too. For arrays the length is the position of the first
// required gap: five elements give 6, since position 5 is optional and position 6 is not, and
// sixteen give 18.
TEST(ModelReport, ReaderMessages) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {"{\"Version\": 1}", "missing field `version` at line 1 column 14"},
      {"null", "invalid type: null, expected struct Report at line 1 column 4"},
      {"\"report\"", "invalid type: string \"report\", expected struct Report at line 1 column 8"},
      {report_with("\"id\": \"again\""), "duplicate field `id` at line 1 column 298"},
      {report_with("\"tabId\": 5"),
       "invalid type: integer `5`, expected a string at line 1 column 304"},
      {report_with("\"stopped\": null"),
       "invalid type: null, expected a boolean at line 1 column 309"},
      {report_with("\"notes\": [1]"),
       "invalid type: integer `1`, expected a string at line 1 column 305"},
      {report_with("\"summary\": null"),
       "invalid type: null, expected a string at line 1 column 309"},
      {report_with("\"assertions\": null"),
       "invalid type: null, expected a sequence at line 1 column 312"},
      {report_with("\"endedAt\": 1.5"),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 308"},
      {report_with("\"guide\": 3"),
       "invalid type: integer `3`, expected struct GuideInfo at line 1 column 304"},
      {report_with("\"viewport\": []"),
       "invalid type: sequence, expected struct ViewportRun at line 1 column 306"},
      {report_with("\"layout\": null"),
       "invalid type: null, expected a sequence at line 1 column 308"},
      {"{\"version\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {"{\"version\": 4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {"{\"version\": 1.0}",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {"{\"version\": 1, \"status\": \"Passed\"}",
       "unknown variant `Passed`, expected one of `running`, `passed`, `failed` at line 1 column "
       "33"},
      {"{\"version\": 1, \"record\": \"never\"}",
       "unknown variant `never`, expected one of `off`, `steps`, `actions`, `video` at line 1 "
       "column 32"},
      {"{\"version\": 1, \"durationMs\": -1}",
       "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {"{\"version\": 1, \"durationMs\": 1e3}",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 32"},
      {"[1, \"i\", \"n\", \"passed\", 5, null, 0, null, false, \"off\", [0,0,0,0,0,0], \"\", null, "
       "null, [], []]",
       "invalid length 18, expected struct Report with 32 elements at line 1 column 94"},
      {"[1, \"i\", \"n\", \"passed\", 5]",
       "invalid length 6, expected struct Report with 32 elements at line 1 column 26"},
      // Truncated files.
      {"", "EOF while parsing a value at line 1 column 0"},
      {report_with("").substr(0, 120), "EOF while parsing a string at line 1 column 120"},
      {report_with("") + " x", "trailing characters at line 1 column 295"},
      {report_with("").substr(0, report_with("").size() - 1),
       "EOF while parsing an object at line 1 column 292"},
      // A step whose action lacks its tool fails the whole report.
      {"{\"version\": 1, \"steps\": [{\"index\": 1, \"name\": \"s\", \"status\": \"passed\", "
       "\"startedAt\": 0, "
       "\"endedAt\": 0, \"durationMs\": 0, \"actions\": [{\"Tool\": \"click\", \"ok\": true, "
       "\"ms\": 1}]}]}",
       "missing field `tool` at line 1 column 168"},
  };
  // The whole message is compared, position included, so changing the wording or the required
  // members above moves the expected columns as well.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ModelReport, ReaderTakesTheArrayFormAndNullForOptionals) {
  // The nineteenth element, scriptRunId, is the last required one. The thirteen after it, up to
  // the full 32, may be left off and take their defaults.
  std::string array19 =
      "[1, \"i\", \"n\", \"passed\", 5, null, 0, null, false, \"off\", [0,0,0,0,0,0], \"\", null, "
      "null, [], [], "
      "null, null, \"r\"]";
  auto r = read_report_from_json(array19);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->scriptRunId, "r");
  // For optional members null means the same as absence, also where the member would otherwise be
  // a whole record.
  auto nulls = read_report_from_json(
      report_with(R"("tabId": null, "guide": null, "git": null, "video": null, "evidence": null)"));
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_FALSE(nulls->tabId || nulls->guide || nulls->git || nulls->video || nulls->evidence);
  // An unknown member is skipped whatever its depth and is not kept for writing. An empty error
  // differs from an absent one: it was present, so it must be written again as an empty string.
  auto unknown = read_report_from_json(
      report_with(R"("extra": {"deep": [[[{"x": null}]]]}, "stopped": true, "error": "")"));
  ASSERT_TRUE(unknown) << unknown.error().text();
  std::string written = model::write_report_json(*unknown);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_NE(written.find("  \"error\": \"\",\n"), std::string::npos);
  // No comma follows, because stopped is the last member written here.
  EXPECT_NE(written.find("  \"stopped\": true\n"), std::string::npos);
}

// Deeply nested junk in an unknown member is skipped; nesting past the reader's limit fails
// with its message instead of exhausting the stack.
TEST(ModelReport, NestingIsBounded) {
  std::string deep(100000, '[');
  // Skipping an unknown value does not count against the nesting limit, so the reader runs through
  // all 100000 brackets and fails only at the end of the text: 6 characters before them plus
  // 100000 gives column 100006.
  EXPECT_EQ(error_of("{\"x\": " + deep), "EOF while parsing a list at line 1 column 100006");
  // The brackets are balanced and debug is a known member whose value is kept, so here it is the
  // depth of 200 that fails.
  std::string nested = report_with("\"evidence\": {\"debug\": " + std::string(200, '[') +
                                   std::string(200, ']') + "}");
  EXPECT_NE(error_of(nested).find("recursion limit exceeded"), std::string::npos);
}

TEST(ModelReport, ValueReaderMessages) {
  EXPECT_EQ(value_error_of("3"), "invalid type: integer `3`, expected struct Report");
  // Both members have the wrong type; only the first one met is reported.
  EXPECT_EQ(value_error_of("{\"id\": 5, \"steps\": \"x\"}"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(value_error_of("{\"steps\": \"x\"}"),
            "invalid type: string \"x\", expected a sequence");
  // Removing 14 characters after the brace cuts out the leading "version": 1 with its comma and
  // space. Only the added 3.0 is left, otherwise the text would hold version twice.
  EXPECT_EQ(value_error_of(report_with("\"version\": 3.0").replace(1, 14, "")),
            "invalid type: floating point `3.0`, expected u32");
  // The first 32 elements are all acceptable, so the last 0 is the only fault.
  std::string array33 =
      "[1, \"i\", \"n\", \"passed\", 5, null, 0, null, false, \"off\", [0,0,0,0,0,0], \"\", null, "
      "null, "
      "[], [], null, null, \"r\", null, null, null, null, false, [], null, [], null, null, null, "
      "[], "
      "false, 0]";
  EXPECT_EQ(value_error_of(array33), "invalid length 33, expected fewer elements in array");
  // The same array as text: the reader stops at the extra element, column 187, without counting
  // what follows.
  EXPECT_EQ(error_of(array33), "trailing characters at line 1 column 187");
}
