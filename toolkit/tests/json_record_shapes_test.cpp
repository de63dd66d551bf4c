// The stricter and richer shapes of the record layer: records that refuse unknown keys, members
// left out when they hold their default, internally tagged and untagged enumerations.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>

#include "json/record.hpp"

namespace velkor::json::shapes_test {

// Runs one set of documents through both readers, from_text on the characters and from_value on
// the parsed value, and expects the same record or the same complaint unless a case says
// otherwise. Plain structs are tied to JSON by constexpr descriptions, which the define macros
// turn into the readers and writers that the tests call. Shapes and sizes are both std::variant,
// so the description of Drawing names the codec that tells them apart: by a tag for shapes, by
// trial for sizes. Results are also written and read back to show that nothing is lost.
struct Limits {
  std::uint32_t low = 0;
  std::optional<std::string> note;
  friend bool operator==(const Limits&, const Limits&) = default;
};
VELKOR_JSON_RECORD(Limits);

struct Strict {
  std::string id;
  Limits limits;
  // Repeats the default given in strict_json. This initialiser serves records built in C++, the
  // one in the description serves documents without the key, so the two have to be changed
  // together.
  std::uint32_t retries = 3;
  friend bool operator==(const Strict&, const Strict&) = default;
};
VELKOR_JSON_RECORD(Strict);

// A shape: nothing, a circle with a radius, or a label with a text and an optional colour.
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
VELKOR_JSON_RECORD(Nothing);
struct Circle {
  // Holds JSON of whatever kind, so null counts as a radius: {"kind": "circle", "radius": null}
  // gives a Circle, while leaving the key out is an error.
  Value radius;
  friend bool operator==(const Circle&, const Circle&) = default;
};
VELKOR_JSON_RECORD(Circle);
struct Label {
  std::string text;
  std::optional<std::string> colour;
  friend bool operator==(const Label&, const Label&) = default;
};
VELKOR_JSON_RECORD(Label);
using Shape = std::variant<Nothing, Circle, Label>;

struct ShapeTagging {
  static constexpr std::string_view name = "Shape";
  static constexpr std::string_view tag_key = "kind";
  // Matched to the alternatives of Shape by position: index 1 is "circle" and Circle. Reordering
  // one list without the other would read documents into the wrong alternative.
  static constexpr std::string_view tags[] = {"nothing", "circle", "label"};
};
using ShapeCodec = InternallyTagged<ShapeTagging>;

// A size: a number of pixels or a word, or a list of them.
using SizeItem = std::variant<std::uint16_t, std::string>;
using Size = std::variant<SizeItem, std::vector<SizeItem>>;
inline constexpr std::string_view kSizeItem = "SizeItem";
// The name that a failed size reports. A bad item inside a list also ends in an error about Size,
// not SizeItem, because the outer choice is the one that runs out of forms.
inline constexpr std::string_view kSize = "Size";
using SizeItemCodec = Untagged<kSizeItem, Codec<std::uint16_t>, Codec<std::string>>;
using SizeCodec = Untagged<kSize, SizeItemCodec, VectorOf<SizeItemCodec>>;

struct Drawing {
  Shape shape;
  std::optional<Size> size;
  friend bool operator==(const Drawing&, const Drawing&) = default;
};
VELKOR_JSON_RECORD(Drawing);

namespace {
// With both fields defaulted, {} and the short array [2] are complete; the latter gives low 2 and
// no note.
constexpr auto limits_json = record<Limits>("Limits", field("low", &Limits::low).defaulted(),
                                            field("note", &Limits::note).defaulted())
                                 .deny_unknown();
// Omission compares with the declared default, not with zero. For retries that is 3, so a 0 is
// written out. The id has no default and is the one key a document must have.
constexpr auto strict_json =
    record<Strict>("Strict", field("id", &Strict::id),
                   field("limits", &Strict::limits).defaulted().omit_default(),
                   field("retries", &Strict::retries).defaulted([] { return 3u; }).omit_default())
        .deny_unknown();
// The variant records know nothing of the tag. Their element counts leave it out, which is why
// ["circle"] is reported as length 0 against 1 element.
constexpr auto nothing_json = record<Nothing>("Shape::Nothing").as_variant();
constexpr auto circle_json =
    record<Circle>("Shape::Circle", field("radius", &Circle::radius)).as_variant();
constexpr auto label_json = record<Label>("Shape::Label", field("text", &Label::text),
                                          field("colour", &Label::colour).defaulted())
                                .as_variant();
// The member types alone can't say how a variant is laid out, so the codecs are given here. A
// document must have a shape; an absent or null size becomes an empty optional.
constexpr auto drawing_json =
    record<Drawing>("Drawing", field<ShapeCodec>("shape", &Drawing::shape),
                    field<OptionalOf<SizeCodec>>("size", &Drawing::size).defaulted());
}  // namespace

VELKOR_JSON_RECORD_DEFINE(Limits, limits_json)
VELKOR_JSON_RECORD_DEFINE(Strict, strict_json)
VELKOR_JSON_RECORD_DEFINE(Nothing, nothing_json)
VELKOR_JSON_RECORD_DEFINE(Circle, circle_json)
VELKOR_JSON_RECORD_DEFINE(Label, label_json)
VELKOR_JSON_RECORD_DEFINE(Drawing, drawing_json)

namespace {

// The text reader's error without its position, and the value reader's error ("=" when the
// value reader says the same; "-" when the text is no value).
struct ShapeCase {
  std::string text;
  std::string text_error;
  std::string value_error = "=";
};

// The fatal assertions return from this function only, so a caller's loop still goes on to its
// next case after a failure.
template <class T>
void expect_errors(const ShapeCase& c) {
  auto t = from_text<T>(c.text);
  ASSERT_FALSE(t.has_value()) << c.text;
  // Cuts the position off before comparing. If there were none, find would give npos and the whole
  // text would be compared, so the next check makes sure a position was really there.
  EXPECT_EQ(t.error().text().substr(0, t.error().text().find(" at line ")), c.text_error) << c.text;
  EXPECT_NE(t.error().text().find(" at line "), std::string::npos) << t.error().text();
  // Has to come before the parse below, whose value() needs a valid document. Cases with a
  // repeated key carry the mark too, so the value reader is not tried on them.
  if (c.value_error == "-") return;
  auto v = from_value<T>(parse(c.text).value());
  ASSERT_FALSE(v.has_value()) << c.text;
  EXPECT_EQ(v.error().text(), c.value_error == "=" ? c.text_error : c.value_error) << c.text;
}

TEST(JsonRecordShapes, StrictRecordsNameTheDeclaredKeys) {
  // Keys are matched by exact case, so "Retries" is unknown. The message joins two names with "or"
  // and lists three after "one of". In the array case Limits has two fields, so the third element
  // is surplus: the text reader stops there, the value reader reports the full length 3.
  const ShapeCase cases[] = {
      {R"({"id": "a", "Retries": 1})",
       "unknown field `Retries`, expected one of `id`, `limits`, `retries`"},
      {R"({"id": "a", "limits": {"high": 1}})", "unknown field `high`, expected `low` or `note`"},
      {R"({"id": "a", "id": "b"})", "duplicate field `id`", "-"},
      {R"({"limits": {}})", "missing field `id`"},
      {R"(["a", [1, null, 3]])", "trailing characters",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) expect_errors<Strict>(c);
  // Known keys in any order, the array form and defaults stay as for every record.
  auto s = from_text<Strict>(R"(["a", [2]])");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  // The array ends after two elements, and the missing third takes its default of 3.
  EXPECT_EQ(*s, (Strict{"a", Limits{2, std::nullopt}, 3}));
}

TEST(JsonRecordShapes, MembersEqualToTheirDefaultAreLeftOut) {
  Strict s{"a", {}, 3};
  EXPECT_EQ(to_text(s), R"({"id":"a"})");
  EXPECT_EQ(dump(to_value(s)), R"({"id":"a"})");
  // An empty note is still a note, so limits no longer equals its default and is written whole.
  // Its low of 0 appears as well, since the fields of Limits have no omission rule of their own.
  s.limits.note = "";
  s.retries = 0;
  EXPECT_EQ(to_text(s), R"({"id":"a","limits":{"low":0,"note":""},"retries":0})");
  EXPECT_EQ(from_text<Strict>(to_text(s)).value(), s);
}

TEST(JsonRecordShapes, TaggedVariantsReadWhereverTheTagStands) {
  // When the radius comes before the kind, it can't be given to a record until the tag is known.
  // Members the chosen record doesn't declare are ignored, as with "radius" beside "nothing". In
  // the array form the tag is the first element and the fields follow in declared order.
  const std::pair<std::string, Shape> cases[] = {
      {R"({"kind": "nothing", "radius": 5, "extra": [1]})", Nothing{}},
      {R"({"radius": {"b": 1, "a": [1, 2.0]}, "kind": "circle"})",
       Circle{parse(R"({"a": [1, 2.0], "b": 1})").value()}},
      {R"({"kind": "circle", "radius": null})", Circle{Value(nullptr)}},
      {R"({"kind": "label", "text": "hi", "colour": null})", Label{"hi", std::nullopt}},
      {R"(["label", "hi", "red"])", Label{"hi", "red"}},
      {R"(["label", "hi"])", Label{"hi", std::nullopt}},
      {R"(["nothing"])", Nothing{}},
  };
  for (const auto& [text, shape] : cases) {
    const std::string doc = R"({"shape": )" + text + "}";
    auto t = from_text<Drawing>(doc);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().text();
    EXPECT_EQ(t->shape, shape) << text;
    auto v = from_value<Drawing>(parse(doc).value());
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().text();
    EXPECT_EQ(v->shape, shape) << text;
  }
}

TEST(JsonRecordShapes, TaggedVariantsWriteTheTagFirst) {
  Drawing d{Circle{parse(R"({"b": 1, "a": 2.0})").value()}, std::nullopt};
  EXPECT_EQ(to_text(d), R"({"shape":{"kind":"circle","radius":{"a":2.0,"b":1}}})");
  // Values sort their keys, and "kind" sorts before "radius", so both writers give the same text
  // here. The size is empty and left out, not written as null.
  EXPECT_EQ(dump(to_value(d)), R"({"shape":{"kind":"circle","radius":{"a":2.0,"b":1}}})");
  d.shape = Label{"x", std::nullopt};
  EXPECT_EQ(to_text(d), R"({"shape":{"kind":"label","text":"x"}})");
  d.shape = Nothing{};
  EXPECT_EQ(to_text(d), R"({"shape":{"kind":"nothing"}})");
  for (const Shape& shape : {Shape{Nothing{}}, Shape{Label{"x", "y"}}, Shape{Circle{Value(3)}}}) {
    d.shape = shape;
    EXPECT_EQ(from_text<Drawing>(to_text(d, Style::pretty)).value(), d);
    EXPECT_EQ(from_value<Drawing>(to_value(d)).value(), d);
  }
}

TEST(JsonRecordShapes, TaggedVariantErrors) {
  auto wrap = [](const std::string& shape) { return R"({"shape": )" + shape + "}"; };
  // A tag must match exactly, so "Circle" is unknown. An empty array lacks its tag and is reported
  // like an object without the key. A syntax error inside the radius, [1,], still surfaces
  // although the field takes any JSON.
  const ShapeCase cases[] = {
      {wrap("null"), "invalid type: null, expected internally tagged enum Shape"},
      {wrap(R"("circle")"),
       "invalid type: string \"circle\", expected internally tagged enum Shape"},
      {wrap(R"({"radius": 1})"), "missing field `kind`"},
      {wrap(R"({"kind": "Circle", "radius": 1})"),
       "unknown variant `Circle`, expected one of `nothing`, `circle`, `label`"},
      {wrap(R"({"kind": 1})"), "invalid type: integer `1`, expected variant identifier"},
      {wrap(R"({"kind": "circle"})"), "missing field `radius`"},
      {wrap(R"({"kind": "label", "colour": "red"})"), "missing field `text`"},
      {wrap(R"({"kind": "label", "text": 5})"), "invalid type: integer `5`, expected a string"},
      {wrap(R"({"kind": "label", "kind": "label", "text": "a"})"), "duplicate field `kind`", "-"},
      {wrap(R"({"kind": "label", "text": "a", "text": "b"})"), "duplicate field `text`", "-"},
      {wrap("[]"), "missing field `kind`"},
      {wrap(R"(["circle"])"),
       "invalid length 0, expected struct variant Shape::Circle with 1 element"},
      {wrap(R"(["label"])"),
       "invalid length 0, expected struct variant Shape::Label with 2 elements"},
      {wrap(R"(["nothing", 1])"), "invalid length 1, expected fewer elements in array"},
      {wrap(R"({"kind": "circle", "radius": [1,]})"), "trailing comma", "-"},
  };
  for (const auto& c : cases) expect_errors<Drawing>(c);
}

TEST(JsonRecordShapes, UntaggedValuesTakeTheFirstFormThatFits) {
  // The number form is tried before the word and single items before the list, so 200 becomes a
  // number while "200" in quotes stays a word. 65535 is the largest number that fits. Null is
  // taken by the optional before a size is tried.
  const std::pair<std::string, std::optional<Size>> cases[] = {
      {"200", Size{SizeItem{std::uint16_t{200}}}},
      {"65535", Size{SizeItem{std::uint16_t{65535}}}},
      {R"("200")", Size{SizeItem{std::string("200")}}},
      {R"([200, "2xx"])", Size{std::vector<SizeItem>{std::uint16_t{200}, std::string("2xx")}}},
      {"[]", Size{std::vector<SizeItem>{}}},
      {"null", std::nullopt},
  };
  for (const auto& [text, size] : cases) {
    const std::string doc = R"({"shape": ["nothing"], "size": )" + text + "}";
    auto t = from_text<Drawing>(doc);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().text();
    EXPECT_EQ(t->size, size) << text;
    EXPECT_EQ(from_value<Drawing>(parse(doc).value()).value().size, size) << text;
    // An empty size is not written, so there would be no member to compare with the source text.
    if (size) {
      EXPECT_EQ(from_text<Drawing>(to_text(*t)).value(), *t);
      EXPECT_EQ(dump(to_value(*t)["size"]), dump(parse(text).value()));
    }
  }
  // Each of these fails every form: 65536 and -1 are out of range, 200.0 is not an integer, and a
  // list item can't itself be a list. The reasons of the single attempts are not reported, just
  // one message for the whole size.
  for (const char* bad : {"65536", "-1", "200.0", "true", R"([200, [201]])", R"({"code": 200})"}) {
    const std::string doc = R"({"shape": ["nothing"], "size": )" + std::string(bad) + "}";
    expect_errors<Drawing>({doc, "data did not match any variant of untagged enum Size"});
  }
}

}  // namespace
}  // namespace velkor::json::shapes_test
