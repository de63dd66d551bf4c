// The record rules: one declaration gives the text and value readers and both writers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "json/record.hpp"

namespace velkor::json::record_test {

// Checks that one description per record drives reading from text, reading from a parsed value,
// both writers and the walk over texts. The types come first, then their constexpr descriptions,
// then the macros that bind the two; the tests use only the resulting functions. A table of faulty
// documents pins the exact messages and positions, and shows where the two readers differ because
// a parsed value has lost the document's order, positions and repeated keys. The remaining tests
// cover defaults, omission, nesting depth, flattened records and use inside a hand-written reader.
enum class Mode { off, steps, actions, video };
VELKOR_JSON_ENUM(Mode);
// Names belong to enumerators by position, so "steps" is the second because Mode::steps is. A new
// enumerator needs its name at the same place in this list.
VELKOR_JSON_ENUM_DEFINE(Mode, "off", "steps", "actions", "video")

enum class Level { error, warning };
VELKOR_JSON_ENUM(Level);
VELKOR_JSON_ENUM_DEFINE(Level, "error", "warning")

struct Inner {
  std::uint32_t a = 0;
  std::optional<std::string> b;
  friend bool operator==(const Inner&, const Inner&) = default;
};
VELKOR_JSON_RECORD(Inner);

struct Sample {
  std::string name;
  // The range ends at 4294967295; 4294967296 is refused as an invalid value. 1.0 and 1e3 are
  // refused as the wrong type, although they are whole, because they are written as floating
  // point. So is -0, which is read as -0.0 to keep its sign.
  std::uint32_t count = 0;
  // 18446744073709551616 is one more than this type can hold. It fits no integer kind, so it is
  // read as floating point, and the message complains of the type, not of the value.
  std::uint64_t big = 0;
  // 9223372036854775808 is too large here but still fits an unsigned integer, so it is an invalid
  // value. -9223372036854775809 fits neither kind and is reported as floating point.
  std::int64_t ts = 0;
  // This 0 applies to a Sample built in C++. A document without the key gets 1.5 from sample_json.
  double ratio = 0;
  bool flag = false;
  std::optional<std::string> note;
  // An absent list becomes empty, but a null is refused: the default replaces a missing key, not a
  // null.
  std::vector<Inner> items;
  // Read from a name or from an object with that name as its single key and null as its value, so
  // "actions" and {"actions": null} mean the same.
  std::optional<Mode> mode;
  Value extra;
  // Stored like big, but described with the Usize codec, so its errors say "expected usize" where
  // those of big say "expected u64".
  std::uint64_t size = 0;
  friend bool operator==(const Sample&, const Sample&) = default;
};
VELKOR_JSON_RECORD(Sample);

// A record with another record's fields at its own level.
struct Spec {
  std::string name;
  std::uint32_t width = 0;
  std::optional<std::string> agent;
  friend bool operator==(const Spec&, const Spec&) = default;
};
VELKOR_JSON_RECORD(Spec);

// In JSON there is no "spec" key: the fields of Spec stand beside "level" in one object.
struct Shot {
  Spec spec;
  Level level = Level::error;
  friend bool operator==(const Shot&, const Shot&) = default;
};
VELKOR_JSON_RECORD(Shot);

// A map whose keys are data, not member names.
struct Titles {
  // Titles has no operator==, so the test that fills it compares the two maps one at a time.
  std::map<std::string, std::string> by_step;
  std::map<std::string, Inner> inner_by_name;
};
VELKOR_JSON_RECORD(Titles);

namespace {
// The JSON names are the strings given here and owe nothing to the member names: by_step is read
// and written as "byStep".
constexpr auto titles_json =
    record<Titles>("Titles", field("byStep", &Titles::by_step),
                   field("innerByName", &Titles::inner_by_name).defaulted());
constexpr auto inner_json =
    record<Inner>("Inner", field("a", &Inner::a), field("b", &Inner::b).defaulted());
// The order here is the order of the array form and of the written text. An optional without
// defaulted(), such as note, may be absent from an object but not from an array: ["a", 1] fails
// with length 6, the index of note, because big, ts, ratio and flag before it can be filled in.
// The omission rules cover flag and items; extra and size have none and are written even as null
// and 0.
constexpr auto sample_json = record<Sample>(
    "Sample", field("name", &Sample::name), field("count", &Sample::count),
    field("big", &Sample::big).defaulted(), field("ts", &Sample::ts).defaulted(),
    field("ratio", &Sample::ratio).defaulted([] { return 1.5; }),
    field("flag", &Sample::flag).defaulted().omit_false(), field("note", &Sample::note),
    field("items", &Sample::items).defaulted().omit_empty(),
    field("mode", &Sample::mode).defaulted(), field("extra", &Sample::extra).defaulted(),
    field<Usize>("size", &Sample::size).defaulted());
constexpr auto spec_json =
    record<Spec>("Spec", field("name", &Spec::name), field("width", &Spec::width),
                 field("agent", &Spec::agent).defaulted());
// A record with a flattened member can't be read from an array. The flattened fields are written
// where flatten stands, so before "level".
constexpr auto shot_json = record<Shot>("Shot", flatten(&Shot::spec), field("level", &Shot::level));
}  // namespace

VELKOR_JSON_RECORD_DEFINE(Inner, inner_json)
VELKOR_JSON_RECORD_DEFINE(Sample, sample_json)
VELKOR_JSON_RECORD_DEFINE(Spec, spec_json)
VELKOR_JSON_RECORD_DEFINE(Shot, shot_json)
VELKOR_JSON_RECORD_DEFINE(Titles, titles_json)

namespace {

// Errors expected from the text reader (with position) and from the value reader of the same
// document (without); an empty value error means the value reader says the same as the text one.
struct ErrorCase {
  std::string text;
  std::string text_error;
  std::string value_error;
};

// Each row of the table becomes a test of its own, so a fatal assertion in one leaves the others
// running.
class SampleErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SampleErrorTest, TextAndValueReadersAgree) {
  const auto& c = GetParam();
  auto from_text_result = from_text<Sample>(c.text);
  ASSERT_FALSE(from_text_result.has_value()) << c.text;
  EXPECT_EQ(from_text_result.error().text(), c.text_error) << c.text;
  if (c.value_error == "-") return;  // not a JSON value at all
  auto v = parse(c.text);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  // A value keeps its keys sorted, so this reader may meet another fault first. In {"name": 5,
  // "count": "x"} the text reader stops at name, but here count comes first and is the one
  // reported. A repeated key is no fault here either: the later entry stands, so a second "name"
  // of null is reported as a wrong type.
  auto from_value_result = from_value<Sample>(*v);
  ASSERT_FALSE(from_value_result.has_value()) << c.text;
  std::string expected = c.value_error;
  if (expected.empty()) expected = c.text_error.substr(0, c.text_error.find(" at line "));
  EXPECT_EQ(from_value_result.error().text(), expected) << c.text;
}

// A wrong scalar is reported at its last character, since it is read before it is refused: in
// {"name":"a","count":1.0} the number takes columns 21 to 23. A map in place of a list is refused
// before its brace is taken, so the error stands at column 30, the colon, and not at 31. A missing
// field is noticed at the closing brace. Tests are named by row index, so a row put in the middle
// renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Record, SampleErrorTest,
    ::testing::Values(
        // missing and duplicate
        ErrorCase{R"({"count": 1})", "missing field `name` at line 1 column 12", ""},
        ErrorCase{R"({})", "missing field `name` at line 1 column 2", ""},
        ErrorCase{R"({"Name": "a", "count": 1})", "missing field `name` at line 1 column 25", ""},
        ErrorCase{R"({"name": "a"})", "missing field `count` at line 1 column 13", ""},
        ErrorCase{"{\"name\": \"a\", \"count\": 1,\n \"name\": null}",
                  "duplicate field `name` at line 2 column 7",
                  "invalid type: null, expected a string"},
        ErrorCase{R"({"note": null, "note" : 2})", "duplicate field `note` at line 1 column 22",
                  "invalid type: integer `2`, expected a string"},
        // integer widths and kinds
        ErrorCase{R"({"name":"a","count":1.0})",
                  "invalid type: floating point `1.0`, expected u32 at line 1 column 23", ""},
        ErrorCase{R"({"name":"a","count":-1})",
                  "invalid value: integer `-1`, expected u32 at line 1 column 22", ""},
        ErrorCase{R"({"name":"a","count":4294967296})",
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 30", ""},
        ErrorCase{R"({"name":"a","count":"5"})",
                  "invalid type: string \"5\", expected u32 at line 1 column 23", ""},
        ErrorCase{R"({"name":"a","count":null})",
                  "invalid type: null, expected u32 at line 1 column 24", ""},
        ErrorCase{R"({"name":"a","count":1e3})",
                  "invalid type: floating point `1000.0`, expected u32 at line 1 column 23", ""},
        ErrorCase{R"({"name":"a","count":-0})",
                  "invalid type: floating point `-0.0`, expected u32 at line 1 column 22", ""},
        ErrorCase{R"({"name":"a","count":1,"big":-1})",
                  "invalid value: integer `-1`, expected u64 at line 1 column 30", ""},
        ErrorCase{R"({"name":"a","count":1,"big":18446744073709551616})",
                  "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
                  "column 48",
                  ""},
        ErrorCase{R"({"name":"a","count":1,"ts":9223372036854775808})",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 46",
                  ""},
        ErrorCase{R"({"name":"a","count":1,"ts":-9223372036854775809})",
                  "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 "
                  "column 47",
                  ""},
        ErrorCase{R"({"name":"a","count":1,"ts":null})",
                  "invalid type: null, expected i64 at line 1 column 31", ""},
        ErrorCase{R"({"name":"a","count":1,"size":-2})",
                  "invalid value: integer `-2`, expected usize at line 1 column 31", ""},
        ErrorCase{R"({"name":"a","count":1,"ratio":"x"})",
                  "invalid type: string \"x\", expected f64 at line 1 column 33", ""},
        ErrorCase{R"({"name":"a","count":1,"ratio":null})",
                  "invalid type: null, expected f64 at line 1 column 34", ""},
        // texts, flags, lists, nested records
        ErrorCase{R"({"name":true,"count":1})",
                  "invalid type: boolean `true`, expected a string at line 1 column 12", ""},
        ErrorCase{R"({"name":"a","count":1,"flag":null})",
                  "invalid type: null, expected a boolean at line 1 column 33", ""},
        ErrorCase{R"({"name":"a","count":1,"items":null})",
                  "invalid type: null, expected a sequence at line 1 column 34", ""},
        ErrorCase{R"({"name":"a","count":1,"items":{}})",
                  "invalid type: map, expected a sequence at line 1 column 30", ""},
        ErrorCase{R"({"name":"a","count":1,"items":[5]})",
                  "invalid type: integer `5`, expected struct Inner at line 1 column 32", ""},
        ErrorCase{R"({"name":"a","count":1,"items":[{"a":1},{"b":"x"}]})",
                  "missing field `a` at line 1 column 48", ""},
        ErrorCase{R"({"name":"a","count":1,"items":[[]]})",
                  "invalid length 0, expected struct Inner with 2 elements at line 1 column 33",
                  ""},
        ErrorCase{R"({"name":"a","count":1,"items":[[1,"x",3]]})",
                  "trailing characters at line 1 column 39",
                  "invalid length 3, expected fewer elements in array"},
        ErrorCase{R"({"name":"a","count":1,"items":[[1,"x",]]})",
                  "trailing comma at line 1 column 39", "-"},
        // enumerations
        ErrorCase{R"({"name":"a","count":1,"mode":"Steps"})",
                  "unknown variant `Steps`, expected one of `off`, `steps`, `actions`, `video` "
                  "at line 1 column 36",
                  ""},
        ErrorCase{R"({"name":"a","count":1,"mode":{"steps":1}})",
                  "invalid type: integer `1`, expected unit at line 1 column 39", ""},
        ErrorCase{R"({"name":"a","count":1,"mode":5})", "expected value at line 1 column 30",
                  "invalid type: integer `5`, expected string or map"},
        ErrorCase{R"({"name":"a","count":1,"mode":{}})", "expected value at line 1 column 31",
                  "invalid value: map, expected map with a single key"},
        ErrorCase{R"({"name":"a","count":1,"mode":{"off":null,"steps":null}})",
                  "expected value at line 1 column 40",
                  "invalid value: map, expected map with a single key"},
        // the variant's name stands where a key stands
        ErrorCase{R"({"name":"a","count":1,"mode":{1: null}})",
                  "key must be a string at line 1 column 31", "-"},
        ErrorCase{R"({"name":"a","count":1,"mode":{ )",
                  "EOF while parsing an object at line 1 column 31", "-"},
        ErrorCase{R"({"name":"a","count":1,"mode":{"off")",
                  "EOF while parsing an object at line 1 column 35", "-"},
        ErrorCase{R"({"name":"a","count":1,"mode":{"off":)",
                  "EOF while parsing a value at line 1 column 36", "-"},
        // the record itself
        ErrorCase{R"(null)", "invalid type: null, expected struct Sample at line 1 column 4", ""},
        ErrorCase{R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3",
                  ""},
        // array form
        ErrorCase{R"([])",
                  "invalid length 0, expected struct Sample with 11 elements at line 1 column 2",
                  ""},
        ErrorCase{R"(["a"])",
                  "invalid length 1, expected struct Sample with 11 elements at line 1 column 5",
                  ""},
        ErrorCase{R"(["a", 1])",
                  "invalid length 6, expected struct Sample with 11 elements at line 1 column 8",
                  ""},
        ErrorCase{R"(["a",1,0,0,1.0,false,null,[],null,null,0,7])",
                  "trailing characters at line 1 column 42",
                  "invalid length 12, expected fewer elements in array"},
        // which fault comes first: document order in text, sorted key order in a value
        ErrorCase{R"({"name": 5, "count": "x"})",
                  "invalid type: integer `5`, expected a string at line 1 column 10",
                  "invalid type: string \"x\", expected u32"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(JsonRecord, ReadsObjectAndArrayFormsAlike) {
  // The unknown "zzz" is passed over with its nested content, and the fields stand out of declared
  // order. The integer 3 is accepted for the floating point ratio.
  const char* object = R"({"zzz": [1, {"a": null}], "count": 3, "name": "n", "note": null,
      "items": [{"a": 1, "b": "x"}, [2]], "mode": {"actions": null}, "extra": {"k": [1, 2.5]},
      "ts": -5, "ratio": 3})";
  // Ten of the eleven fields, by position. Fields the object form simply omits, such as big and
  // flag, need a placeholder here because later ones follow; only the last, size, can be left off.
  const char* array = R"(["n", 3, 0, -5, 3, false, null, [{"a": 1, "b": "x"}, [2, null]],
      "actions", {"k": [1, 2.5]}])";
  Sample expected;
  expected.name = "n";
  expected.count = 3;
  expected.ts = -5;
  expected.ratio = 3.0;
  expected.items = {Inner{1, "x"}, Inner{2, std::nullopt}};
  expected.mode = Mode::actions;
  expected.extra = parse(R"({"k": [1, 2.5]})").value();
  for (const char* text : {object, array}) {
    auto t = from_text<Sample>(text);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    EXPECT_EQ(*t, expected);
    auto v = from_value<Sample>(parse(text).value());
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(*v, expected);
  }
}

TEST(JsonRecord, AbsentFieldsTakeTheirDefaults) {
  auto s = from_text<Sample>(R"({"name": "n", "count": 0})");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  // Tells the two defaults apart: the description gives 1.5, the member initialiser would give 0.
  EXPECT_EQ(s->ratio, 1.5);
  EXPECT_FALSE(s->note.has_value());
  EXPECT_FALSE(s->mode.has_value());
  EXPECT_TRUE(s->extra.is_null());
}

TEST(JsonRecord, WritesDeclaredOrderAndLeavesOutWhatTheRulesSay) {
  Sample s;
  s.name = "n";
  s.ratio = 2;
  // The false flag, the empty list and the two empty optionals are gone, while the null extra
  // stays. The ratio of 2 is written as 2.0, so it reads back as floating point.
  EXPECT_EQ(to_text(s),
            R"({"name":"n","count":0,"big":0,"ts":0,"ratio":2.0,"extra":null,"size":0})");
  s.flag = true;
  s.note = "x\ty";
  s.items = {Inner{7, std::nullopt}};
  s.mode = Mode::video;
  // An empty object, unlike an empty items list, is not subject to omission and is written as {}.
  s.extra = Value::object();
  s.ts = -1;
  EXPECT_EQ(to_text(s, Style::pretty),
            "{\n"
            "  \"name\": \"n\",\n"
            "  \"count\": 0,\n"
            "  \"big\": 0,\n"
            "  \"ts\": -1,\n"
            "  \"ratio\": 2.0,\n"
            "  \"flag\": true,\n"
            "  \"note\": \"x\\ty\",\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"a\": 7\n"
            "    }\n"
            "  ],\n"
            "  \"mode\": \"video\",\n"
            "  \"extra\": {},\n"
            "  \"size\": 0\n"
            "}");
  // The same record through a value comes out in sorted key order, from "big" to "ts", not in
  // declared order.
  EXPECT_EQ(
      dump(to_value(s)),
      R"({"big":0,"count":0,"extra":{},"flag":true,"items":[{"a":7}],"mode":"video","name":"n","note":"x\ty","ratio":2.0,"size":0,"ts":-1})");
  // The dumped text can't show whether a number is held as signed or unsigned, so the kinds are
  // asked for directly.
  EXPECT_TRUE(to_value(s)["ts"].is_number_integer());
  EXPECT_TRUE(to_value(s)["big"].is_number_unsigned());
  auto back = from_value<Sample>(to_value(s));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, s);
  auto again = from_text<Sample>(to_text(s, Style::pretty));
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(*again, s);
}

TEST(JsonRecord, EnumerationsFromTextAndValue) {
  EXPECT_EQ(from_text<Level>(R"("warning")").value(), Level::warning);
  EXPECT_EQ(from_text<Level>(R"( { "error" : null } )").value(), Level::error);
  // The position is the end of the name: "Warn" with its quotes takes six columns.
  EXPECT_EQ(from_text<Level>(R"("Warn")").error().text(),
            "unknown variant `Warn`, expected `error` or `warning` at line 1 column 6");
  EXPECT_EQ(from_value<Level>(parse(R"({"warning": null})").value()).value(), Level::warning);
  EXPECT_EQ(from_value<Level>(parse(R"({"x": null})").value()).error().text(),
            "unknown variant `x`, expected `error` or `warning`");
  EXPECT_EQ(from_value<Level>(Value(nullptr)).error().text(),
            "invalid type: null, expected string or map");
  EXPECT_EQ(enum_name(Mode::steps), "steps");
  EXPECT_EQ(enum_from_name<Mode>("video"), Mode::video);
  // A lookup by name answers an unknown name with an empty optional and not with an error, and it
  // matches case exactly.
  EXPECT_EQ(enum_from_name<Mode>("Video"), std::nullopt);
}

TEST(JsonRecord, NestingDepthCountsDeclaredRecordsAndLists) {
  // 126 arrays around one Inner object: 127 levels read, one more fails.
  auto nested = [](int arrays) {
    // For example, nested(2) gives [[{"a": 1}]], which is three levels deep: the object counts as
    // one.
    return std::string(arrays, '[') + R"({"a": 1})" + std::string(arrays, ']');
  };
  using Deep = std::vector<std::vector<std::vector<Inner>>>;
  EXPECT_TRUE(from_text<Deep>("[[[{\"a\": 1}]]]").has_value());
  const std::string deepest = nested(126);
  const std::string deeper = nested(127);
  Reader ok(deepest);
  Value v;
  EXPECT_TRUE(read_value(ok, v).has_value());
  Reader too_deep(deeper);
  // The 127 opening brackets fill columns 1 to 127, so the brace at column 128 opens the level
  // that is one too many.
  EXPECT_EQ(read_value(too_deep, v).error().text(),
            "recursion limit exceeded at line 1 column 128");
  // An unknown key's value is skipped at any depth.
  std::string skipped =
      R"({"name": "n", "count": 1, "zzz": )" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_TRUE(from_text<Sample>(skipped).has_value());
}

TEST(JsonRecord, KeysAreMatchedAfterUnescaping) {
  auto s = from_text<Sample>(R"({"n\u0061me": "n", "count": 1})");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->name, "n");
}

TEST(JsonRecord, FlattenedFieldsReadAfterTheObject) {
  // The fields of both records are mixed, with an unknown key between them. They must be sorted
  // out by name, since the order tells nothing about which record a key belongs to.
  const char* text = R"({"width": 3, "level": "warning", "x": [1], "name": "n"})";
  auto t = from_text<Shot>(text);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(*t, (Shot{Spec{"n", 3, std::nullopt}, Level::warning}));
  EXPECT_EQ(to_text(*t), R"({"name":"n","width":3,"level":"warning"})");
  EXPECT_EQ(dump(to_value(*t)), R"({"level":"warning","name":"n","width":3})");
  EXPECT_EQ(from_value<Shot>(to_value(*t)).value(), *t);

  struct Case {
    std::string text;
    std::string text_error;
    // Empty means here that the value reader is not checked, unlike in ErrorCase, where it means
    // the same message.
    std::string value_error;
  };
  // Flattened fields are held back until the object closes. So a missing level is reported
  // although the width of -1 came earlier, and once level is there, the bad width is reported at
  // column 44, the closing brace. A repeated "level" is caught at its second key, column 26, but a
  // repeated "name" only at the end, column 56. An array is refused before anything is read, hence
  // column 0.
  const Case cases[] = {
      {R"({"width": -1, "name": "n"})", "missing field `level` at line 1 column 26",
       "missing field `level`"},
      {R"({"width": -1, "name": "n", "level": "error"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 44",
       "invalid value: integer `-1`, expected u32"},
      {R"({"level": "error", "name": "n", "name": "m", "width": 1})",
       "duplicate field `name` at line 1 column 56", ""},
      {R"({"level": "error", "level": "error"})", "duplicate field `level` at line 1 column 26",
       ""},
      {R"(["n", 1, null, "error"])",
       "invalid type: sequence, expected struct Shot at line 1 column 0",
       "invalid type: sequence, expected struct Shot"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Shot>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.text_error) << c.text;
    if (c.value_error.empty()) continue;
    auto v = from_value<Shot>(parse(c.text).value());
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().text(), c.value_error) << c.text;
  }
}

TEST(JsonRecord, RecordsNestInsideHandWrittenReaders) {
  Reader r(R"({"list": [{"a": 1}, {"a": 2, "b": "x"}], "after": true})");
  std::vector<Inner> list;
  bool after = false;
  auto s = read_object(r, "struct Holder", [&](std::string_view key) -> Status {
    // Copied before the reader moves on, so the comparisons below don't depend on the view staying
    // valid.
    const std::string name(key);
    // The callback is called with the reader just behind the key. It has to take the colon and
    // then exactly one value, or the object would be read on from the wrong place.
    if (auto c = r.read_colon(); !c) return c;
    if (name == "list") return read(r, list);
    if (name == "after") return read(r, after);
    // Even an unwanted value must be consumed, so that the reader stands at the next comma or
    // brace.
    return r.skip_value();
  });
  ASSERT_TRUE(s.has_value()) << s.error().text();
  // Confirms that nothing but the object was in the text; read_object itself succeeds once the
  // object is closed.
  EXPECT_TRUE(r.end().has_value());
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(after);
}

// Marks every text it is shown and counts the carried values.
class Marker final : public TextVisitor {
 public:
  // Changes the text in place and adds to what is there, so a text shown twice would come out with
  // two stars and fail the comparison.
  void text(std::string& text) override { text = "*" + text; }
  // A Value arrives whole, and strings inside it are not shown to text(). Replacing it makes the
  // visit visible to the test.
  void carried(Value& value) override {
    ++carried_values;
    value = "carried";
  }
  int carried_values = 0;
};

// The walk follows the declarations: every text at any depth, through optionals, lists, maps
// and flattened records, and nothing else.
TEST(JsonRecord, VisitTextsShowsEveryTextAndNothingElse) {
  Sample sample;
  sample.name = "n";
  sample.count = 7;
  sample.note = "note";
  sample.items = {Inner{1, "b1"}, Inner{2, std::nullopt}};
  sample.mode = Mode::steps;
  // The object holds a text, "v", which must not be marked by itself: the whole member is handed
  // over as one carried value.
  sample.extra = Value{{"k", "v"}};
  Marker marker;
  visit_texts(sample, marker);
  EXPECT_EQ(sample.name, "*n");
  EXPECT_EQ(sample.note, "*note");
  EXPECT_EQ(sample.items[0].b, "*b1");
  // An empty optional has no text to show and must not be filled by the walk.
  EXPECT_FALSE(sample.items[1].b);
  EXPECT_EQ(sample.count, 7u);
  EXPECT_EQ(sample.mode, Mode::steps);
  EXPECT_EQ(sample.extra, "carried");
  EXPECT_EQ(marker.carried_values, 1);

  Shot shot{Spec{"phone", 390, "agent"}, Level::warning};
  visit_texts(shot, marker);
  // The fields of the flattened Spec are reached through Shot, while the number and the
  // enumeration stay as they were.
  EXPECT_EQ(shot, (Shot{Spec{"*phone", 390, "*agent"}, Level::warning}));

  Titles titles{{{"step one", "One"}}, {{"x", Inner{3, "in"}}}};
  visit_texts(titles, marker);
  // Map keys are texts too. Since std::map doesn't let a key be altered in place, the entry has to
  // be put back under its new key, here "*step one".
  EXPECT_EQ(titles.by_step, (std::map<std::string, std::string>{{"*step one", "*One"}}));
  EXPECT_EQ(titles.inner_by_name, (std::map<std::string, Inner>{{"*x", Inner{3, "*in"}}}));
}

}  // namespace
}  // namespace velkor::json::record_test
