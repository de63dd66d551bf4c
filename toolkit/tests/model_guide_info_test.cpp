// The guide record of a report, as report.json carries it and as the command line reads it
// back: one reader for both, with the same member rules and texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "json/value.hpp"
#include "model/report_json.hpp"

using namespace velkor;
using namespace velkor::model;

namespace {

// The reader's message without its position, or "(read) " and the record written back.
std::string read_guide_info(const std::string& text) {
  auto r = json::from_text<GuideInfo>(text);
  if (r) return "(read) " + json::to_text(*r);
  // The last match is taken, so a message that quotes input containing the same words loses only
  // its real position. When nothing is found, substr gets npos as its length and returns the whole
  // message.
  const auto at = r.error().text().rfind(" at line ");
  return r.error().text().substr(0, at);
}

// The same answer as read_guide_info, but through a parsed value, whose messages have no position
// to cut. The text must be valid JSON, because the parse result is dereferenced directly.
std::string read_value(const std::string& text) {
  auto r = json::from_value<GuideInfo>(*json::parse(text));
  return r ? "(read) " + json::to_text(*r) : r.error().text();
}

// The three members the reader requires, without the surrounding braces so that more can be joined
// on.
constexpr std::string_view kBase = R"("md": "guide.md", "html": "guide.html", "lang": "en")";

std::string with(std::string_view members) {
  // Doubled braces are fmt's escape for a literal one, so the format gives "{", the base, ", ",
  // the members and "}". The members must not be empty, or a trailing comma would be left.
  return fmt::format("{{{}, {}}}", kBase, members);
}

}  // namespace

TEST(ModelGuideInfo, ReadingRules) {
  // The record written back when nothing optional is set. Unknown members, a null title and empty
  // stepTitles all end up as this text.
  const std::string minimal = R"((read) {"md":"guide.md","html":"guide.html","lang":"en"})";
  // A length error gives the index of the first required element that is missing. An empty media
  // array reports 1, because its first element is optional and is passed over before vtt is
  // missed; an empty pace array reports 0, as its first element is required. A repeated member is
  // refused, but a repeated key inside stepTitles is data and the last one wins, so "a" ends as
  // "3". Whole numbers must be written as such: 1e3 is refused for a u64, while
  // 18446744073709551615, the largest, is read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fmt::format("{{{}}}", kBase), minimal},
      {R"({"md": "m", "html": "h", "lang": "fr"})", R"((read) {"md":"m","html":"h","lang":"fr"})"},
      {"{}", "missing field `md`"},
      {R"({"md": "m"})", "missing field `html`"},
      {R"({"md": "m", "html": "h"})", "missing field `lang`"},
      {R"({"md": "m", "md": "m", "html": "h", "lang": "en"})", "duplicate field `md`"},
      {R"({"Md": "m", "html": "h", "lang": "en"})", "missing field `md`"},
      {with(R"("x": {"a": [1, {"b": [[]]}]})"), minimal},
      {with(R"("title": null)"), minimal},
      {with(R"("title": 5)"), "invalid type: integer `5`, expected a string"},
      {with(R"("stepTitles": null)"), "invalid type: null, expected a map"},
      {with(R"("stepTitles": {"b": "2", "a": "1", "a": "3"})"),
       R"((read) {"md":"guide.md","html":"guide.html","lang":"en","stepTitles":{"a":"3","b":"2"}})"},
      {with(R"("stepTitles": {})"), minimal},
      {with(R"("media": {})"), "missing field `vtt`"},
      {with(R"("media": {"vtt": "subtitles.vtt"})"), "missing field `srt`"},
      {with(R"("media": {"vtt": "v", "srt": "s"})"),
       R"((read) {"md":"guide.md","html":"guide.html","lang":"en","media":{"vtt":"v","srt":"s"}})"},
      {with(R"("media": [])"), "invalid length 1, expected struct GuideMedia with 4 elements"},
      {with(R"("media": [null, "v", "s"])"),
       R"((read) {"md":"guide.md","html":"guide.html","lang":"en","media":{"vtt":"v","srt":"s"}})"},
      {with(R"("media": {"vtt": "v", "srt": "s", "warnings": null})"),
       "invalid type: null, expected a sequence"},
      {with(R"("media": 3)"), "invalid type: integer `3`, expected struct GuideMedia"},
      {with(R"("pace": [1200, 55, 8000])"),
       R"((read) {"md":"guide.md","html":"guide.html","lang":"en","pace":{"minMs":1200,"perCharMs":55,"maxMs":8000}})"},
      {with(R"("pace": [1200, 55])"), "invalid length 2, expected struct Pace with 3 elements"},
      {with(R"("pace": [])"), "invalid length 0, expected struct Pace with 3 elements"},
      {with(R"("pace": {"minMs": 1200, "perCharMs": 55})"), "missing field `maxMs`"},
      {with(R"("pace": {"perCharMs": 55, "maxMs": 1})"), "missing field `minMs`"},
      {with(R"("pace": {"minMs": -1, "perCharMs": 0, "maxMs": 0})"),
       "invalid value: integer `-1`, expected u64"},
      {with(R"("pace": {"minMs": 1.5, "perCharMs": 0, "maxMs": 0})"),
       "invalid type: floating point `1.5`, expected u64"},
      {with(R"("pace": {"minMs": 1e3, "perCharMs": 0, "maxMs": 0})"),
       "invalid type: floating point `1000.0`, expected u64"},
      {with(R"("pace": {"minMs": 18446744073709551615, "perCharMs": 0, "maxMs": 0})"),
       R"((read) {"md":"guide.md","html":"guide.html","lang":"en","pace":{"minMs":18446744073709551615,"perCharMs":0,"maxMs":0}})"},
      {with(R"("pace": "fast")"), R"(invalid type: string "fast", expected struct Pace)"},
      {R"(["guide.md", "guide.html", "es"])",
       R"((read) {"md":"guide.md","html":"guide.html","lang":"es"})"},
      {R"(["guide.md", "guide.html"])",
       "invalid length 2, expected struct GuideInfo with 8 elements"},
      {R"(["m", "h", "l", null, null, {}, null, null, 9])", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct GuideInfo"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_guide_info(text), expected) << text;
  // The value reader must count in the same way, although it could know the array's real length,
  // which is 0.
  EXPECT_EQ(read_value(with(R"("media": [])")),
            "invalid length 1, expected struct GuideMedia with 4 elements");
  // perCharMs and maxMs are both missing, and the one declared first is reported.
  EXPECT_EQ(read_value(with(R"("pace": {"minMs": 1200})")), "missing field `perCharMs`");
}

TEST(ModelGuideInfo, WrittenInDeclaredOrderAsTextAndSortedAsValue) {
  GuideInfo g;
  g.md = "guide.md";
  g.html = "guide.html";
  g.lang = "es";
  g.title.emplace("Title");
  // "Z" is given last but written first, since the titles are ordered by byte value and capitals
  // come before small letters.
  g.stepTitles = {{"a", "1"}, {"Z", "2"}};
  // The absent first member and the empty last one are both left out of the written media, so only
  // vtt and srt appear below.
  g.media = GuideMedia{std::nullopt, "subtitles.vtt", "subtitles.srt", {}};
  EXPECT_EQ(
      json::to_text(g),
      R"({"md":"guide.md","html":"guide.html","lang":"es","title":"Title","stepTitles":{"Z":"2","a":"1"},)"
      R"("media":{"vtt":"subtitles.vtt","srt":"subtitles.srt"}})");
  // Sorting reaches into nested objects as well: srt now comes before vtt, the reverse of the text
  // form.
  EXPECT_EQ(
      json::dump(guide_info_to_value(g)),
      R"({"html":"guide.html","lang":"es","md":"guide.md","media":{"srt":"subtitles.srt","vtt":"subtitles.vtt"},)"
      R"("stepTitles":{"Z":"2","a":"1"},"title":"Title"})");
  // Reading goes by name, so the declared order and the sorted order must both lead back to an
  // equal record, including the members that were not written.
  EXPECT_EQ(json::from_text<GuideInfo>(json::to_text(g, json::Style::pretty)).value(), g);
  EXPECT_EQ(json::from_value<GuideInfo>(guide_info_to_value(g)).value(), g);
}
