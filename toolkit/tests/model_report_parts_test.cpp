// The parts of a report: each record's own rules (required keys, defaults, the array form,
// flattened fields, what the writers leave out), read from text and from a value.
#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "model/report.hpp"
#include "record_reading.hpp"

using namespace velkor;
using namespace velkor::model;

using velkor::testing::from_text;
using velkor::testing::from_value;

// An absent ts is written as 0 and an absent navigated as false, while optional members without a
// value are left out. The short object, the array with nulls in the optional places and the object
// with explicit nulls must therefore all give the same text.
TEST(ModelReportParts, Action) {
  const std::string minimal =
      R"((read) {"tool":"click","ok":true,"ms":12,"ts":0,"navigated":false})";
  EXPECT_EQ(from_text<Action>(R"({"tool": "click", "ok": true, "ms": 12})"), minimal);
  EXPECT_EQ(from_text<Action>(R"(["click", null, null, true, null, 12])"), minimal);
  EXPECT_EQ(from_text<Action>(
                R"({"tool": "click", "ok": true, "ms": 12, "target": null, "point": null})"),
            minimal);
  EXPECT_EQ(from_text<Action>("[]"),
            "invalid length 0, expected struct Action with 14 elements at line 1 column 2");
  // The length in the message is the position of the first required element that was not found,
  // not the number of elements given. After "click", positions 1 and 2 may be absent but position
  // 3 (ok) may not, so one element is reported as length 3.
  EXPECT_EQ(from_text<Action>(R"(["click"])"),
            "invalid length 3, expected struct Action with 14 elements at line 1 column 9");
  // The same count from a parsed value: ok is present at position 3, position 4 is optional and ms
  // is due at position 5. A value carries no place in a text, so the message ends without line and
  // column.
  EXPECT_EQ(from_value<Action>(R"(["click", null, null, true])"),
            "invalid length 5, expected struct Action with 14 elements");
  // Member names match by exact case, so "Tool" is skipped as unknown. A missing member can only
  // be known at the closing brace, which is column 39 here.
  EXPECT_EQ(from_text<Action>(R"({"Tool": "click", "ok": true, "ms": 12})"),
            "missing field `tool` at line 1 column 39");
  // An integer field refuses any number written with a fraction, even a whole one such as 12.0. A
  // negative integer is an invalid value instead, because its type is right and only its range is
  // wrong.
  EXPECT_EQ(from_text<Action>(R"({"tool": "c", "ok": true, "ms": 12.0})"),
            "invalid type: floating point `12.0`, expected u64 at line 1 column 36");
  EXPECT_EQ(from_value<Action>(R"({"tool": "c", "ok": true, "ms": -1})"),
            "invalid value: integer `-1`, expected u64");
  // Having a default does not make a member nullable: navigated may be left out, but an explicit
  // null is an error, unlike for target and point.
  EXPECT_EQ(from_text<Action>(R"({"tool": "c", "ok": true, "ms": 1, "navigated": null})"),
            "invalid type: null, expected a boolean at line 1 column 52");
  // Repetition is judged by name before the second value is read: two nulls still clash, and
  // column 57 is the end of the second key.
  EXPECT_EQ(
      from_text<Action>(R"({"tool": "c", "ok": true, "ms": 1, "point": null, "point": null})"),
      "duplicate field `point` at line 1 column 57");
  // The nested point takes the array form too, inside an action written as an object. Its numbers
  // are floating point, so 10 comes back as 10.0, while ts is a signed integer and keeps -5.
  EXPECT_EQ(
      from_text<Action>(
          R"({"tool": "c", "ok": true, "ms": 1, "ts": -5, "point": [10, 20, 800, 600]})"),
      R"((read) {"tool":"c","ok":true,"ms":1,"ts":-5,"point":{"x":10.0,"y":20.0,"vw":800.0,"vh":600.0},"navigated":false})");
  // The note of an action's input comes last: an array of the first thirteen still reads.
  EXPECT_EQ(
      from_text<Action>(R"({"tool": "type", "ok": true, "ms": 3, "note": "typed once"})"),
      R"((read) {"tool":"type","ok":true,"ms":3,"ts":0,"navigated":false,"note":"typed once"})");
  EXPECT_EQ(from_text<Action>(
                R"(["type", null, null, true, null, 3, 0, null, null, null, false, null, null])"),
            R"((read) {"tool":"type","ok":true,"ms":3,"ts":0,"navigated":false})");
}

TEST(ModelReportParts, Step) {
  // Six elements reach durationMs, the last required one. The lists and the evidence after it are
  // defaulted, and they are written even when empty, unlike the two optional elements between
  // them.
  const std::string six = R"([3, "s", "passed", 1000, 1500, 500])";
  EXPECT_EQ(
      from_text<Step>(six),
      R"((read) {"index":3,"name":"s","status":"passed","startedAt":1000,"endedAt":1500,"durationMs":500,)"
      R"("assertions":[],"actions":[],"evidence":{"screenshots":[],"console":[],"errors":[],"notes":[]}})");
  EXPECT_EQ(from_text<Step>("{}"), "missing field `index` at line 1 column 2");
  EXPECT_EQ(from_value<Step>(
                R"({"index": 1, "name": "s", "status": "passed", "startedAt": 0, "endedAt": 0})"),
            "missing field `durationMs`");
  EXPECT_EQ(from_value<Step>("[]"), "invalid length 0, expected struct Step with 11 elements");
  // Position 10 (evidence) is the last of the eleven, so the final 1 is one too many. The value
  // reader knows the size of the whole array and reports all 12 elements.
  EXPECT_EQ(from_value<Step>(R"([3, "s", "passed", 1, 2, 3, null, null, [], [], {}, 1])"),
            "invalid length 12, expected fewer elements in array");
  // The status {"failed": null} is accepted here, since a variant may be a map of its name to
  // null. The failure comes later: evidence may be absent but not null, and column 60 is the end
  // of that null.
  EXPECT_EQ(from_text<Step>(R"([3, "s", {"failed": null}, 1, 2, 3, null, null, [], [], null])"),
            "invalid type: null, expected struct Evidence at line 1 column 60");
  // The map form of a variant must hold exactly one key; with two there is no telling which name
  // is meant.
  EXPECT_EQ(from_value<Step>(R"([3, "s", {"failed": null, "passed": null}, 1, 2, 3])"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(from_value<Step>(R"([3, "s", ["passed"], 1, 2, 3])"),
            "invalid type: sequence, expected string or map");
  EXPECT_EQ(from_text<Step>(R"([1.0, "s", "passed", 1, 2, 3])"),
            "invalid type: floating point `1.0`, expected usize at line 1 column 4");
  EXPECT_EQ(from_value<Step>(R"([-1, "s", "passed", 1, 2, 3])"),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(from_text<Step>(R"([1, "s", "passed", 1, 2, 1.5])"),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 28");
}

TEST(ModelReportParts, Assertion) {
  const std::string minimal = R"((read) {"kind":"k","description":"d","pass":false,"ts":-5})";
  EXPECT_EQ(from_text<Assertion>(R"({"kind": "k", "description": "d", "pass": false, "ts": -5})"),
            minimal);
  // The three nulls cannot be dropped, because elements are matched by position and ts is the
  // seventh.
  EXPECT_EQ(from_text<Assertion>(R"(["k", "d", false, null, null, null, -5])"), minimal);
  // The optional texts may be left off an array only up to the ts that follows them.
  for (const char* text : {R"(["k", "d", false])", R"(["k", "d", false, "e", "a", "m"])"}) {
    // Three and six elements give the same length 6, the position of the missing ts. Only the
    // prefix is compared because the column follows the length of each text.
    EXPECT_TRUE(from_text<Assertion>(text).starts_with(
        "invalid length 6, expected struct Assertion with 7 elements at line 1"))
        << text << ": " << from_text<Assertion>(text);
    EXPECT_EQ(from_value<Assertion>(text),
              "invalid length 6, expected struct Assertion with 7 elements");
  }
  EXPECT_EQ(from_text<Assertion>(R"(["k", "d"])"),
            "invalid length 2, expected struct Assertion with 7 elements at line 1 column 10");
  // Both kind and ts are missing; only the first in the record's own order is reported.
  EXPECT_EQ(from_text<Assertion>(R"({"description": "d", "pass": true})"),
            "missing field `kind` at line 1 column 34");
  EXPECT_EQ(from_text<Assertion>(R"(["k", "d", true, null, null, null, 1.5])"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 38");
}

TEST(ModelReportParts, EvidenceItems) {
  // A null kind reads as absent and is not written back. The stack member is unknown to the
  // record, so its nested value is skipped without a type check.
  EXPECT_EQ(from_text<ConsoleLine>(
                R"({"level": "warn", "text": "t", "kind": null, "stack": {"a": [1]}})"),
            R"((read) {"level":"warn","text":"t"})");
  // The array order differs from the written order: position 1 is optional, so the first gap that
  // matters is position 2, and one element is reported as length 2.
  EXPECT_EQ(from_text<ConsoleLine>(R"(["error"])"),
            "invalid length 2, expected struct ConsoleLine with 4 elements at line 1 column 9");
  EXPECT_EQ(from_text<Shot>(R"(["a.png", "n", true, 1])"),
            "invalid length 4, expected struct Shot with 5 elements at line 1 column 23");
  EXPECT_EQ(from_text<Shot>(R"({"file": "a", "name": "n", "auto": 1, "bytes": 1, "ts": 1})"),
            "invalid type: integer `1`, expected a boolean at line 1 column 36");
  EXPECT_EQ(from_value<Shot>(R"({"file": "a", "name": "n", "auto": true, "bytes": -1, "ts": 1})"),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(from_text<ErrorLine>(R"(["e1", "http", 2, "m"])"),
            R"((read) {"id":"e1","kind":"http","count":2,"message":"m"})");
  // Only the first four elements are required, as the case above shows. The two nulls fall on
  // optional positions, and the seventh element is past the end.
  EXPECT_EQ(from_value<ErrorLine>(R"(["e1", "http", 2, "m", null, null, 7])"),
            "invalid length 7, expected fewer elements in array");
  // The four lists are written even when empty, so a reader of the output finds them in every
  // evidence object.
  EXPECT_EQ(from_text<Evidence>("{}"),
            R"((read) {"screenshots":[],"console":[],"errors":[],"notes":[]})");
  EXPECT_EQ(from_text<Evidence>(R"([null, "title"])"),
            R"((read) {"title":"title","screenshots":[],"console":[],"errors":[],"notes":[]})");
  // A null debug counts as absent, and "URL" differs in case from any known name, so its number
  // raises no type error. None of the three members appears in the output.
  EXPECT_EQ(from_text<Evidence>(R"({"errorDetails": [], "debug": null, "URL": 5})"),
            R"((read) {"screenshots":[],"console":[],"errors":[],"notes":[]})");
  EXPECT_EQ(from_text<Evidence>(R"({"debug": "kept"})"),
            R"((read) {"screenshots":[],"console":[],"errors":[],"debug":"kept","notes":[]})");
  // A list may be left out, but null does not stand for an empty one.
  EXPECT_EQ(from_text<Evidence>(R"({"screenshots": null})"),
            "invalid type: null, expected a sequence at line 1 column 20");
  EXPECT_EQ(from_text<Evidence>(R"({"notes": [], "notes": []})"),
            "duplicate field `notes` at line 1 column 21");
  EXPECT_EQ(from_value<Evidence>("null"), "invalid type: null, expected struct Evidence");
}

TEST(ModelReportParts, NetEvidence) {
  EXPECT_EQ(from_text<NetEvidence>(R"({"total": 0, "failed": 0, "lines": [], "failing": []})"),
            R"((read) {"total":0,"failed":0,"lines":[],"failing":[],"truncated":false})");
  // The lines must be strings, while the elements of failing are arbitrary JSON and pass through
  // unchanged, here an object, a string and a number.
  EXPECT_EQ(
      from_text<NetEvidence>(R"([3, 1, ["a", "b", "c"], [{}, "x", 2]])"),
      R"((read) {"total":3,"failed":1,"lines":["a","b","c"],"failing":[{},"x",2],"truncated":false})");
  // Although failing is a list, it has no default: the array stops at position 3, where it is due.
  EXPECT_EQ(from_text<NetEvidence>(R"([3, 1, ["a"]])"),
            "invalid length 3, expected struct NetEvidence with 5 elements at line 1 column 13");
  // The text reader takes its five elements and then expects the closing bracket, so a sixth is
  // "trailing characters" at its own column, 23. The value reader reports the same mistake as an
  // invalid length.
  EXPECT_EQ(from_text<NetEvidence>(R"([3, 1, [], [], false, 6])"),
            "trailing characters at line 1 column 23");
  EXPECT_EQ(from_value<NetEvidence>(R"([-1, 0, [], []])"),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(from_text<NetEvidence>(R"([0, 2.0, [], []])"),
            "invalid type: floating point `2.0`, expected usize at line 1 column 7");
  // The total is 2^64 - 1, the largest value a 64-bit usize holds. It is read without complaint,
  // so the error comes from the null after it.
  EXPECT_EQ(
      from_text<NetEvidence>(
          R"({"total": 18446744073709551615, "failed": 0, "lines": [], "failing": [], "truncated": null})"),
      "invalid type: null, expected a boolean at line 1 column 90");
}

TEST(ModelReportParts, VideoAndSummary) {
  // The first two positions are optional, so an array must still fill them with null to reach
  // frames at position 2. The last two, truncated and notes, take their defaults.
  EXPECT_EQ(
      from_text<Video>(R"([null, null, [], 4, 0, 0])"),
      R"((read) {"frames":[],"fps":4,"durationMs":0,"bytes":0,"truncated":false,"notes":[]})");
  EXPECT_EQ(from_text<Video>(R"([null, null])"),
            "invalid length 2, expected struct Video with 8 elements at line 1 column 12");
  // A frame may itself be an array, and its second number may be negative. Both are accepted, so
  // reading gets as far as the null notes.
  EXPECT_EQ(
      from_text<Video>(
          R"({"frames": [["frames/000001.png", -1]], "fps": 4, "durationMs": 0, "bytes": 0, "notes": null})"),
      "invalid type: null, expected a sequence at line 1 column 92");
  EXPECT_EQ(
      from_text<Summary>("[3, 2, 1, 4, 1, 5]"),
      R"((read) {"steps":3,"passed":2,"failed":1,"assertions":4,"assertionsFailed":1,"screenshots":5})");
  EXPECT_EQ(
      from_value<Summary>(
          R"({"Steps": 1, "passed": 0, "failed": 0, "assertions": 0, "assertionsFailed": 0, "screenshots": 0})"),
      "missing field `steps`");
  EXPECT_EQ(from_text<Summary>("[3, 2, 1, 4, 1, 5.0]"),
            "invalid type: floating point `5.0`, expected usize at line 1 column 19");
  EXPECT_EQ(from_value<Summary>("[3, 2, -1, 4, 1, 5]"),
            "invalid value: integer `-1`, expected usize");
}

TEST(ModelReportParts, ViewportRunIsFlatAndObjectOnly) {
  const std::string emulation = R"("emulation": ["emulated", "emulated", "notEmulated"])";
  // The viewport's members sit beside emulation in one object, not under a key of their own. Their
  // order does not matter, the null userAgent is left out again and the unknown x is dropped.
  EXPECT_EQ(
      from_text<ViewportRun>(
          R"({)" + emulation +
          R"(, "name": "m", "width": 390, "height": 844, "dpr": 3, "touch": true, "userAgent": null, "x": 1})"),
      R"((read) {"name":"m","width":390,"height":844,"dpr":3.0,"touch":true,"emulation":{"size":"emulated","dpr":"emulated","touch":"notEmulated"}})");
  // Flattened members are found by name, so this record has no array form, not even an empty one.
  EXPECT_EQ(from_value<ViewportRun>("[]"), "invalid type: sequence, expected struct ViewportRun");
  // Flattened members are collected first and converted only after the record's own ones are
  // checked. The missing emulation is therefore reported before the wrong type of width.
  EXPECT_EQ(from_text<ViewportRun>(R"({"width": "wide"})"),
            "missing field `emulation` at line 1 column 17");
  // Because width is converted after the whole object has been read, column 122 is the closing
  // brace and not the place of 390.0.
  EXPECT_EQ(from_text<ViewportRun>(
                R"({)" + emulation +
                R"(, "name": "m", "width": 390.0, "height": 1, "dpr": 1, "touch": false})"),
            "invalid type: floating point `390.0`, expected u32 at line 1 column 122");
  EXPECT_EQ(from_value<Emulation>(R"(["emulated", "emulated", "notEmulated", null, null, [], 7])"),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(from_value<Emulation>(R"(["emulated", "emulated"])"),
            "invalid length 2, expected struct Emulation with 6 elements");
  EXPECT_EQ(
      from_value<Emulation>(R"({"size": "Emulated", "dpr": "emulated", "touch": "emulated"})"),
      "unknown variant `Emulated`, expected one of `emulated`, `resized`, `notEmulated`");
  // The map form of a variant is accepted on reading but written back as the plain name, and an
  // empty notes list is left out.
  EXPECT_EQ(
      from_value<Emulation>(
          R"({"size": {"emulated": null}, "dpr": "emulated", "touch": "emulated", "notes": []})"),
      R"((read) {"size":"emulated","dpr":"emulated","touch":"emulated"})");
  // The value is 2^32, one more than a u32 can hold.
  EXPECT_EQ(from_value<Measured>(R"({"width": 4294967296, "height": 1, "dpr": 1})"),
            "invalid value: integer `4294967296`, expected u32");
}

TEST(ModelReportParts, LayoutPerfAndGuide) {
  // Positions 2 and 3 may be absent, so two elements are reported as length 4, the next required
  // position.
  EXPECT_EQ(from_text<LayoutCheck>(R"(["passed", "m"])"),
            "invalid length 4, expected struct LayoutCheck with 15 elements at line 1 column 15");
  // With two variants the message joins them by "or"; with three or more it lists them after "one
  // of". The bad value stops reading before any missing member is looked for.
  EXPECT_EQ(from_text<Finding>(R"({"rule": "r", "severity": "info"})"),
            "unknown variant `info`, expected `error` or `warning` at line 1 column 32");
  EXPECT_EQ(from_text<Rect>("[1, 2, 3]"),
            "invalid length 3, expected struct Rect with 4 elements at line 1 column 9");
  EXPECT_EQ(from_text<Vital>(R"(["measured", 412.3, "good"])"),
            R"((read) {"status":"measured","value":412.3,"rating":"good"})");
  // In the map form the value beside the variant's name must be null, since these variants carry
  // no data.
  EXPECT_EQ(from_text<Vital>(R"({"status": {"pending": 1}})"),
            "invalid type: integer `1`, expected unit at line 1 column 24");
  // Five elements are given and positions 5 to 10 may be absent, so the gap is reported at
  // position 11.
  EXPECT_EQ(from_text<NavTiming>(R"(["navigate", null, null, null, null])"),
            "invalid length 11, expected struct NavTiming with 15 elements at line 1 column 36");
  EXPECT_EQ(from_text<PerfRecord>(R"({"seq": 1, "id": null})"),
            "invalid type: null, expected a string at line 1 column 21");
  EXPECT_EQ(from_text<GuideInfo>(R"(["guide.md", "guide.html", "en"])"),
            R"((read) {"md":"guide.md","html":"guide.html","lang":"en"})");
  EXPECT_EQ(from_text<GuideInfo>(R"(["guide.md", "guide.html"])"),
            "invalid length 2, expected struct GuideInfo with 8 elements at line 1 column 26");
  // In a map with free keys a repeated key is no error and the last value wins, so b becomes "3".
  // Keys are written in byte order, which puts the capital Z before b.
  EXPECT_EQ(
      from_text<GuideInfo>(
          R"({"md": "m", "html": "h", "lang": "en", "stepTitles": {"b": "1", "Z": "2", "b": "3"}})"),
      R"((read) {"md":"m","html":"h","lang":"en","stepTitles":{"Z":"2","b":"3"}})");
  EXPECT_EQ(from_text<Pace>(R"({"minMs": 1200.0})"),
            "invalid type: floating point `1200.0`, expected u64 at line 1 column 16");
}
