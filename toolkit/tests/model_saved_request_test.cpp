// The JSON forms of a saved request, its transport, body and expectations: what reads, what is
// refused with which words, and the file layout every save writes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "model/saved_request.hpp"

namespace velkor::model {
namespace {

// Written without braces so that request_with can put further members behind it. A member added
// there must not repeat one of these four keys, or the text reader refuses the document as holding
// a duplicate field.
const char* const kMinimalSavedRequest =
    R"("version": 1, "name": "n", "method": "GET", "url": "u")";

// In a fmt pattern a doubled brace stands for one literal brace, so the three in a row are a
// literal brace next to a placeholder. Empty members take a branch of their own because the other
// pattern would leave a comma before the closing brace. With "body": null as members the result
// ends in "url": "u", "body": null}.
std::string request_with(const std::string& members) {
  return members.empty() ? fmt::format("{{{}}}", kMinimalSavedRequest)
                         : fmt::format("{{{}, {}}}", kMinimalSavedRequest, members);
}

// Reads straight from the text, so errors from here end in a line and column, and a repeated key
// is still visible to the reader.
Result<SavedRequest> from_text(const std::string& text) {
  return json::from_text<SavedRequest>(text);
}

// Parses into a generic value first and reads the request from that, so errors carry no position.
// The parse result is unwrapped unchecked, so text passed here has to be well-formed JSON.
Result<SavedRequest> from_value(const std::string& text) {
  return read_saved_request_from_value(json::parse(text).value());
}

// Reading the file text and writing it back gives the same bytes.
void expect_file_round_trip(const std::string& file) {
  // The ASSERT below returns from this helper alone, not from the calling test, so a failed first
  // document does not keep a second one from being tried. It also keeps the dereferences of r from
  // running on an error.
  auto r = from_text(file);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // The comparison is byte for byte, so key order, the two-space indent and the final newline all
  // count. A document passes only if it is already in the saved layout.
  EXPECT_EQ(saved_request_file_text(*r), file);
  EXPECT_EQ(from_value(file).value(), *r);
}

// Pins the exact bytes of a saved file with two documents that between them use each top-level
// member. Changing the key order, the indent or the escaping in the writer breaks this test.
TEST(SavedRequestModel, TheFileLayoutIsFixed) {
  // Top-level keys follow the model's own order, not the alphabet: "ticket" stands between "name"
  // and "method". An empty array stays on one line as [], and the raw string ends after a line
  // break because the file does too.
  expect_file_round_trip(R"({
  "version": 1,
  "name": "Create order",
  "ticket": "Morvantech/velkor#173",
  "method": "POST",
  "url": "{{baseUrl}}/api/orders",
  "headers": {
    "content-type": "application/json"
  },
  "body": {
    "type": "json",
    "json": {
      "items": []
    }
  },
  "transport": "auto",
  "expect": {
    "status": 201
  }
}
)");
  // Covers what a writer easily changes. Non-ASCII letters and the slash stay as they are, while
  // quotes, tabs and line breaks are escaped. Map keys sort by byte, so "B" comes before "a". An
  // empty contentType, an "equals" of null and an empty header check each carry meaning and must
  // survive, unlike members that are merely absent.
  expect_file_round_trip(R"({
  "version": 1,
  "name": "Ünïcode / \"q\"\t",
  "method": "PUT",
  "url": "https://a.test/x",
  "query": {
    "B": "2",
    "a": "1"
  },
  "body": {
    "type": "text",
    "text": "a=1",
    "contentType": ""
  },
  "transport": "tab",
  "expect": {
    "status": [
      200,
      "3xx"
    ],
    "maxMs": 1500,
    "contains": "ok",
    "jsonPath": [
      {
        "path": "$.a",
        "exists": true,
        "equals": null,
        "notEquals": {
          "a": [
            1,
            2.5
          ],
          "b": 1
        }
      }
    ],
    "headers": {
      "Content-Type": {
        "equals": "a"
      },
      "etag": {}
    }
  },
  "notes": "line\nbreak"
}
)");
}

// The second request spells out as empty or null what the first leaves out. Both must produce the
// same file, so saving does not keep the difference between an empty member and a missing one.
TEST(SavedRequestModel, AbsentAndEmptyMembersAreWrittenByTheRules) {
  // Without transport, query, headers, ticket, notes, expect: exactly these keys.
  for (const std::string& text :
       {request_with(""),
        request_with(R"("query": {}, "headers": {}, "ticket": null, "notes": null, "expect": {},
                       "body": {"type": "none"})")}) {
    auto r = from_text(text);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // A missing transport and a missing body take these defaults, yet both are written out below,
    // unlike the other members left at their defaults.
    EXPECT_EQ(r->transport, Transport::automatic);
    EXPECT_EQ(r->body, Body{NoBody{}});
    EXPECT_EQ(saved_request_file_text(*r), R"({
  "version": 1,
  "name": "n",
  "method": "GET",
  "url": "u",
  "body": {
    "type": "none"
  },
  "transport": "auto"
}
)");
  }
}

// A request may also be an array whose elements stand in the order of the fields: version, name,
// ticket, method, url and so on. The null in third place is the ticket. Elements after the url can
// be left off and take the same defaults as missing members.
TEST(SavedRequestModel, ArrayForm) {
  auto r = from_text(R"([1, "n", null, "GET", "u"])");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->url, "u");
  EXPECT_EQ(r->transport, Transport::automatic);
  // The length reported is the number of elements present. Column 8 is the closing bracket of the
  // eight-character text, the place where the reader finds that the array has run out.
  EXPECT_EQ(from_text(R"([1, "n"])").error().text(),
            "invalid length 2, expected struct SavedRequest with 11 elements at line 1 column 8");
  // The same fault read from a value has the same words but no position, as a parsed value no
  // longer knows where it stood in the text.
  EXPECT_EQ(from_value(R"([1, "n"])").error().text(),
            "invalid length 2, expected struct SavedRequest with 11 elements");
  // Twelve elements, one more than the struct has. The first eleven are valid for their places, so
  // it is the extra 1 at the end that causes the refusal.
  EXPECT_FALSE(
      from_text(R"([1,"n",null,"GET","u",{},{},{"type":"none"},"auto",{},null,1])").has_value());
}

// One refused document with the words expected from each of the two readers.
struct SavedRequestErrorCase {
  std::string members;     ///< added to a minimal request ("!" prefix: the whole document)
  std::string text_error;  ///< without its position
  // Two values are markers rather than messages: "=" expects the words of text_error from the
  // value reader as well, and "-" leaves the value reader out. Anything else is the value reader's
  // own message.
  std::string value_error = "=";
};

// Error messages are part of what is tested here, so rewording one in a reader means changing its
// row in this table.
TEST(SavedRequestModel, RefusalsNameTheReadersFault) {
  // The names appear in the order of the fields, the same order that the array form uses for its
  // positions.
  const std::string keys =
      "expected one of `version`, `name`, `ticket`, `method`, `url`, `query`, `headers`, "
      "`body`, `transport`, `expect`, `notes`";
  // Rows with R"!( use ! as the raw string delimiter; the second ! belongs to the content and
  // marks a whole document. The readers differ mostly where the text reader stops at an unexpected
  // token: for a null transport it says "expected value", while the value reader can name the type
  // it holds. In the array form of a body the length leaves out the tag, so ["json"] has length 0
  // and ["form", {}, {}] length 2. A status of 65536 is one above the largest accepted number, and
  // a status that fits no form gets one general message.
  const SavedRequestErrorCase cases[] = {
      {R"("Name": "x")", "unknown field `Name`, " + keys},
      {R"("body": null)", "invalid type: null, expected internally tagged enum Body"},
      {R"("body": "x")", "invalid type: string \"x\", expected internally tagged enum Body"},
      {R"("body": 3)", "invalid type: integer `3`, expected internally tagged enum Body"},
      {R"("query": null)", "invalid type: null, expected a map"},
      {R"("headers": {"a": 1})", "invalid type: integer `1`, expected a string"},
      {R"("transport": null)", "expected value", "invalid type: null, expected string or map"},
      {R"("expect": null)", "invalid type: null, expected struct Expect"},
      {R"("ticket": null, "ticket": "x")", "duplicate field `ticket`", "-"},
      {R"!(!{"version": 1.0, "name": "n", "method": "GET", "url": "u"})!",
       "invalid type: floating point `1.0`, expected u32"},
      {R"!(!{"version": -1, "name": "n", "method": "GET", "url": "u"})!",
       "invalid value: integer `-1`, expected u32"},
      {R"!(!{"version": "1", "name": "n", "method": "GET", "url": "u"})!",
       "invalid type: string \"1\", expected u32"},
      {R"!(!{"name": "n", "url": "u"})!", "missing field `version`"},
      {R"!(!{"version": 1, "name": "n", "url": "u"})!", "missing field `method`"},
      {R"!(!null)!", "invalid type: null, expected struct SavedRequest"},
      // transport
      {R"("transport": "Tab")", "unknown variant `Tab`, expected one of `auto`, `direct`, `tab`"},
      {R"("transport": "tab ")", "unknown variant `tab `, expected one of `auto`, `direct`, `tab`"},
      {R"("transport": {"tab": 1})", "invalid type: integer `1`, expected unit"},
      {R"("transport": {})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"("transport": {"tab": null, "auto": null})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"("transport": [])", "expected value", "invalid type: sequence, expected string or map"},
      // body
      {R"("body": {"type": "json"})", "missing field `json`"},
      {R"("body": {"type": "text", "contentType": "text/csv"})", "missing field `text`"},
      {R"("body": {"type": "text", "text": 5})", "invalid type: integer `5`, expected a string"},
      {R"("body": {"type": "text", "text": "a", "contentType": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"("body": {"type": "form", "form": {"a": 1}})",
       "invalid type: integer `1`, expected a string"},
      {R"("body": {"type": "form", "form": ["a"]})", "invalid type: sequence, expected a map"},
      {R"("body": {"type": "text", "type": "text", "text": "a"})", "duplicate field `type`", "-"},
      {R"("body": {"type": "Json", "json": 1})",
       "unknown variant `Json`, expected one of `none`, `json`, `text`, `form`"},
      {R"("body": {"type": 1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("body": {"text": "a"})", "missing field `type`"},
      {R"("body": [])", "missing field `type`"},
      {R"("body": ["json"])",
       "invalid length 0, expected struct variant Body::Json with 1 element"},
      {R"("body": ["none", 1])", "invalid length 1, expected fewer elements in array"},
      {R"("body": ["form", {}, {}])", "invalid length 2, expected fewer elements in array"},
      // expectations
      {R"("expect": {"status": 65536})",
       "data did not match any variant of untagged enum StatusSpec"},
      {R"("expect": {"status": -1})", "data did not match any variant of untagged enum StatusSpec"},
      {R"("expect": {"status": 200.0})",
       "data did not match any variant of untagged enum StatusSpec"},
      {R"("expect": {"status": true})",
       "data did not match any variant of untagged enum StatusSpec"},
      {R"("expect": {"status": [200, [201]]})",
       "data did not match any variant of untagged enum StatusSpec"},
      {R"("expect": {"status": {"code": 200}})",
       "data did not match any variant of untagged enum StatusSpec"},
      {R"("expect": {"maxMs": -5})", "invalid value: integer `-5`, expected u64"},
      {R"("expect": {"maxMs": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"("expect": {"maxMs": "1500"})", "invalid type: string \"1500\", expected u64"},
      {R"("expect": {"jsonPath": null})", "invalid type: null, expected a sequence"},
      {R"("expect": {"jsonPath": {"path": "$.a"}})", "invalid type: map, expected a sequence"},
      {R"("expect": {"jsonPath": [null]})", "invalid type: null, expected struct JsonPathCheck"},
      {R"("expect": {"headers": null})", "invalid type: null, expected a map"},
      {R"("expect": {"Status": 200})",
       "unknown field `Status`, expected one of `status`, `maxMs`, `contains`, `jsonPath`, "
       "`headers`"},
      {R"("expect": {"status": 200, "status": 201})", "duplicate field `status`", "-"},
      {R"("expect": {"headers": {"etag": {"value": "a"}}})",
       "unknown field `value`, expected `contains` or `equals`"},
      {R"("expect": {"headers": {"etag": 5}})",
       "invalid type: integer `5`, expected struct HeaderCheck"},
      {R"("expect": [200, 1, "x", [], {}, 6])", "trailing characters",
       "invalid length 6, expected fewer elements in array"},
      // JSON path checks
      {R"("expect": {"jsonPath": [{"exists": true}]})", "missing field `path`"},
      {R"("expect": {"jsonPath": [{"path": 5}]})", "invalid type: integer `5`, expected a string"},
      {R"("expect": {"jsonPath": [{"path": null}]})", "invalid type: null, expected a string"},
      {R"("expect": {"jsonPath": [{"path": "$.a", "exists": "yes"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"("expect": {"jsonPath": [{"path": "$.a", "Exists": true}]})",
       "unknown field `Exists`, expected one of `path`, `exists`, `equals`, `notEquals`"},
      {R"("expect": {"jsonPath": [{"path": "$.a", "path": "$"}]})", "duplicate field `path`", "-"},
      {R"("expect": {"jsonPath": [[]]})",
       "invalid length 0, expected struct JsonPathCheck with 4 elements"},
      {R"("expect": {"jsonPath": [["$.a", null, null, null, null]]})", "trailing characters",
       "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // Dropping the marker leaves the document itself; other rows are wrapped in the minimal
    // request.
    const std::string text =
        c.members.starts_with('!') ? c.members.substr(1) : request_with(c.members);
    auto t = from_text(text);
    ASSERT_FALSE(t.has_value()) << text;
    // Cuts the message in front of its position, so that the table does not depend on columns that
    // shift with the minimal request.
    EXPECT_EQ(t.error().text().substr(0, t.error().text().find(" at line ")), c.text_error) << text;
    // Needed beside the comparison above: if the position were missing, find would give npos,
    // substr would return the whole message and that comparison would still pass.
    EXPECT_NE(t.error().text().find(" at line "), std::string::npos) << t.error().text();
    // The rows marked this way give a key twice. A parsed object holds one member per key, so the
    // value reader has no repetition left to refuse.
    if (c.value_error == "-") continue;
    auto v = from_value(text);
    ASSERT_FALSE(v.has_value()) << text;
    // Compared in full, without cutting, so a position in the value reader's message would fail
    // the test.
    EXPECT_EQ(v.error().text(), c.value_error == "=" ? c.text_error : c.value_error) << text;
  }
}

// Each body reads from text and value alike and is written back as given.
TEST(SavedRequestModel, BodiesReadAndWriteBack) {
  // Each pair holds a body as given and its compact written form. A "none" body ignores other
  // members, and "type" may come last. A null "json" is a real body holding null, whereas a null
  // contentType counts as absent. In the array form the tag comes first and the members follow in
  // order, so the third element of a text body is its content type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type": "none", "json": 5, "extra": [1]})", R"({"type":"none"})"},
      {R"({"json": {"b": 1, "a": [1, 2.0]}, "type": "json"})",
       R"({"type":"json","json":{"a":[1,2.0],"b":1}})"},
      {R"({"type": "json", "json": null})", R"({"type":"json","json":null})"},
      {R"({"type": "text", "text": "a"})", R"({"type":"text","text":"a"})"},
      {R"({"type": "text", "text": "a", "contentType": null})", R"({"type":"text","text":"a"})"},
      {R"({"type": "form", "form": {"b": "2", "a": "1"}})",
       R"({"type":"form","form":{"a":"1","b":"2"}})"},
      {R"({"type": "form", "form": {}})", R"({"type":"form","form":{}})"},
      {R"(["text", "hi", "text/csv"])", R"({"type":"text","text":"hi","contentType":"text/csv"})"},
      {R"(["form", {"a": "1"}])", R"({"type":"form","form":{"a":"1"}})"},
      {R"(["none"])", R"({"type":"none"})"},
  };
  for (const auto& [text, written] : cases) {
    // The body reader is called directly here, on a text that holds nothing but the body.
    json::Reader r(text);
    auto t = read_body_from_json(r);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().text();
    SavedRequest holder;
    // The body is written as part of a request, so an otherwise default one serves as its holder.
    holder.body = *t;
    const std::string file = json::to_text(holder);
    // Searching for the neighbours on both sides pins the whole body: a member too many at its end
    // would stand between it and "transport", and the search would fail.
    EXPECT_NE(file.find(R"("body":)" + written + R"(,"transport")"), std::string::npos) << file;
    auto v = read_body_from_value(json::parse(text).value());
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(*v, *t);
  }
  // A key given twice inside a form or a JSON document keeps its later value.
  json::Reader r(R"({"type": "form", "form": {"a": "1", "a": "2"}})");
  // A named variable is needed because the preprocessor does not treat braces as grouping: the
  // comma inside them would split the macro's arguments if this stood in EXPECT_EQ.
  const Body expected = FormBody{{{"a", "2"}}};
  EXPECT_EQ(read_body_from_json(r).value(), expected);
  // As a value the keys sort: "json" before "type", "contentType" before "text".
  EXPECT_EQ(json::dump(body_to_value(TextBody{"t", "c"})),
            R"({"contentType":"c","text":"t","type":"text"})");
}

// Follows each set of expectations through both readers and both writers. The two outputs differ
// in key order: the text keeps the order of the fields, the value sorts its keys.
TEST(SavedRequestModel, ExpectationsReadAndWriteBack) {
  struct Case {
    std::string text;
    std::string written;  ///< write_expect_json's compact text ("" for the default)
    std::string value;    ///< expect_to_value
  };
  // Null means absent for status, maxMs, contains and exists, but for equals it is a comparison
  // with null, so ["$.b", null, null] keeps "equals":null and drops exists. An empty status list
  // is kept while an empty jsonPath list equals the default. The status "200" stays a string, and
  // header names that differ in case stay separate entries.
  const Case cases[] = {
      {"{}", "", "{}"},
      {R"({"status": 200})", R"({"status":200})", R"({"status":200})"},
      {R"({"status": "2xx"})", R"({"status":"2xx"})", R"({"status":"2xx"})"},
      {R"({"status": "200"})", R"({"status":"200"})", R"({"status":"200"})"},
      {R"({"status": 65535})", R"({"status":65535})", R"({"status":65535})"},
      {R"({"status": [200, 201, "3xx"]})", R"({"status":[200,201,"3xx"]})",
       R"({"status":[200,201,"3xx"]})"},
      {R"({"status": []})", R"({"status":[]})", R"({"status":[]})"},
      {R"({"status": null, "maxMs": null, "contains": null})", "", "{}"},
      {R"({"maxMs": 1500})", R"({"maxMs":1500})", R"({"maxMs":1500})"},
      {R"({"headers": {"etag": {}}})", R"({"headers":{"etag":{}}})", R"({"headers":{"etag":{}}})"},
      {R"({"headers": {"content-type": {"contains": "json"}, "Content-Type": {"equals": "a"}}})",
       R"({"headers":{"Content-Type":{"equals":"a"},"content-type":{"contains":"json"}}})",
       R"({"headers":{"Content-Type":{"equals":"a"},"content-type":{"contains":"json"}}})"},
      {R"({"jsonPath": []})", "", "{}"},
      {R"({"jsonPath": [{"path": "$.a"}]})", R"({"jsonPath":[{"path":"$.a"}]})",
       R"({"jsonPath":[{"path":"$.a"}]})"},
      {R"({"jsonPath": [{"path": "$.a", "exists": null}]})", R"({"jsonPath":[{"path":"$.a"}]})",
       R"({"jsonPath":[{"path":"$.a"}]})"},
      {R"({"jsonPath": [{"path": "$.a", "exists": true, "equals": 1}]})",
       R"({"jsonPath":[{"path":"$.a","exists":true,"equals":1}]})",
       R"({"jsonPath":[{"equals":1,"exists":true,"path":"$.a"}]})"},
      {R"({"jsonPath": [{"path": "$.a", "exists": false, "equals": 1}]})",
       R"({"jsonPath":[{"path":"$.a","exists":false,"equals":1}]})",
       R"({"jsonPath":[{"equals":1,"exists":false,"path":"$.a"}]})"},
      {R"({"jsonPath": [["$.a", null, 3], ["$.b", null, null], ["$.c", true]]})",
       R"({"jsonPath":[{"path":"$.a","equals":3},{"path":"$.b","equals":null},{"path":"$.c","exists":true}]})",
       R"({"jsonPath":[{"equals":3,"path":"$.a"},{"equals":null,"path":"$.b"},{"exists":true,"path":"$.c"}]})"},
      {R"([200, 1000])", R"({"status":200,"maxMs":1000})", R"({"maxMs":1000,"status":200})"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto t = read_expect_from_json(r);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().text();
    auto v = read_expect_from_value(json::parse(c.text).value());
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(*v, *t) << c.text;
    // Holds in both directions: an empty written column must mean the default, and any other row
    // must differ from it.
    EXPECT_EQ(*t == Expect{}, c.written.empty()) << c.text;
    // write_expect_json is tried only on expectations that differ from the default.
    if (!c.written.empty()) {
      json::Writer w;
      // write_expect_json adds a member with its "expect" key, not a complete document, so the
      // caller has to open and close the object around it.
      w.begin_object();
      write_expect_json(w, *t);
      w.end_object();
      EXPECT_EQ(w.take(), R"({"expect":)" + c.written + "}") << c.text;
    }
    EXPECT_EQ(json::dump(expect_to_value(*t)), c.value) << c.text;
    // Going to a value and back must lose nothing, including an "equals" of null.
    EXPECT_EQ(read_expect_from_value(expect_to_value(*t)).value(), *t) << c.text;
  }
  // A header name given twice in text keeps the later check.
  json::Reader r(R"({"headers": {"etag": {"contains": "a"}, "etag": {"equals": "b"}}})");
  // The later check replaces the earlier one as a whole: "contains" from the first is gone, not
  // merged with "equals" from the second. The extra parentheses keep the comma in the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(read_expect_from_json(r).value().headers.at("etag"), (HeaderCheck{std::nullopt, "b"}));
}

// A transport is either a plain name or an object with that name as its single key and null as its
// value; both mean the same.
TEST(SavedRequestModel, TransportReadsFromTextAndFromAValue) {
  for (const char* text : {R"("tab")", R"({"tab": null})", R"( { "tab" : null } )"}) {
    json::Reader r(text);
    EXPECT_EQ(read_transport_from_json(r).value(), Transport::tab) << text;
    EXPECT_EQ(read_transport_from_value(json::parse(text).value()).value(), Transport::tab);
  }
  // Each transport must be read back from the value it was turned into, so a new one needs its
  // name in both directions.
  for (auto t : {Transport::automatic, Transport::direct, Transport::tab}) {
    EXPECT_EQ(read_transport_from_value(transport_to_value(t)).value(), t);
  }
  // The name in the file is "auto", not the enumerator's name.
  EXPECT_EQ(json::dump(transport_to_value(Transport::automatic)), R"("auto")");
}

TEST(SavedRequestModel, NestingIsBoundedOverTheWholeDocument) {
  // The request's own object is level 1, "body" level 2: the JSON document may add 125 more.
  auto with_depth = [](int arrays) {
    // Puts the given number of arrays inside one another, so arrays = 2 gives [[]] as the JSON
    // body.
    return request_with(R"("body": {"type": "json", "json": )" + std::string(arrays, '[') +
                        std::string(arrays, ']') + "}");
  };
  // 1 + 1 + 125 = 127 levels still read, while one more makes 128 and is refused. The count runs
  // over the whole request, so the body does not start again from zero.
  EXPECT_TRUE(from_text(with_depth(125)).has_value());
  // The first 24 characters are exactly the words compared; the rest of the message is left out.
  EXPECT_EQ(from_text(with_depth(126)).error().text().substr(0, 24), "recursion limit exceeded");
}

}  // namespace
}  // namespace velkor::model
