// The git state record: its readers, its three writers and their key orders.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "model/git_state.hpp"

namespace velkor::model {
namespace {

// Forty hexadecimal digits, the form of a full SHA-1 commit id. The readers do not insist on it:
// the round trip test below also accepts a head made of an accented letter, a quote, a backslash
// and a control character.
const std::string kHead = "0123456789abcdef0123456789abcdef01234567";

// Folds the reader's result into an optional. An empty return means the read failed, and the
// reason goes to *error when the caller passed a pointer. On success *error is left as it was.
std::optional<GitState> read_git_state(const std::string& text, std::string* error = nullptr) {
  json::Reader r(text);
  auto state = git_state_from_json_for_report(r);
  if (state) {
    // The end of the text is asked for only after a successful read, so an error from the record
    // itself is kept and not replaced by one about what follows it.
    if (auto end = r.end(); !end) state = std::unexpected(end.error());
  }
  if (!state) {
    if (error) *error = state.error().text();
    return std::nullopt;
  }
  return *state;
}

TEST(ModelGitState, ReadsWhatTheRecordRulesAllow) {
  // Each text goes through the text reader and, once parsed, through the value reader, and both
  // must give the same state.
  struct Case {
    std::string text;
    std::optional<GitState> state;  // nullopt: reads as no state
  };
  // "null" means there is no state, while "{}" is a state with its defaults: no head, not dirty,
  // no count. In the array form the order is head, dirty, changed, and a shorter array leaves the
  // rest absent, so [null, true] sets dirty alone. 4294967295 is the largest u32 and must still be
  // read.
  const Case cases[] = {
      {"null", std::nullopt},
      {"{}", GitState{}},
      {R"({"head": null, "changed": null})", GitState{}},
      {R"({"dirty": true, "head": ")" + kHead + R"(", "changed": 4294967295})",
       GitState{kHead, true, 4294967295u}},
      {R"({"other": {"deep": [1, 2]}, "dirty": true})", GitState{std::nullopt, true, std::nullopt}},
      {"[null, true]", GitState{std::nullopt, true, std::nullopt}},
      {R"([")" + kHead + R"(", false, 3])", GitState{kHead, false, 3u}},
  };
  for (const auto& c : cases) {
    std::string error;
    json::Reader r(c.text);
    auto from_text = git_state_from_json_for_run_record(r);
    // Two layers are checked here: has_value() says that the read succeeded, which holds for
    // "null" too, and the optional inside says whether there is a state.
    ASSERT_TRUE(from_text.has_value()) << c.text << ": " << from_text.error().text();
    EXPECT_EQ(*from_text, c.state) << c.text;
    auto from_value = git_state_from_value(json::parse(c.text).value());
    ASSERT_TRUE(from_value.has_value()) << c.text << ": " << from_value.error().text();
    EXPECT_EQ(*from_value, c.state) << c.text;
  }
}

TEST(ModelGitState, RefusesWrongKindsWithTheReaderWording) {
  // text_error carries the position and value_error does not, as a parsed value has none. An empty
  // value_error marks a text that is checked through the text reader only.
  struct Case {
    std::string text;
    std::string text_error;
    std::string value_error;
  };
  // The column is that of the last character read. In {"dirty": null} the final l of null is
  // character 14. The repeated head is refused at column 21, the closing quote of the second key,
  // before its value is looked at.
  const Case cases[] = {
      {R"({"dirty": null})", "invalid type: null, expected a boolean at line 1 column 14",
       "invalid type: null, expected a boolean"},
      {R"({"changed": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14",
       "invalid value: integer `-1`, expected u32"},
      {R"({"changed": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"changed": 2.5})",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 15",
       "invalid type: floating point `2.5`, expected u32"},
      {R"({"changed": "3"})", "invalid type: string \"3\", expected u32 at line 1 column 15",
       "invalid type: string \"3\", expected u32"},
      {R"({"head": 7})", "invalid type: integer `7`, expected a string at line 1 column 10",
       "invalid type: integer `7`, expected a string"},
      {R"({"head": null, "head": "x"})", "duplicate field `head` at line 1 column 21", ""},
      {R"("main")", "invalid type: string \"main\", expected struct GitState at line 1 column 6",
       "invalid type: string \"main\", expected struct GitState"},
      {"12", "invalid type: integer `12`, expected struct GitState at line 1 column 2",
       "invalid type: integer `12`, expected struct GitState"},
      {R"([null, false, 1, 2])", "trailing characters at line 1 column 18",
       "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    std::string error;
    // This goes through the report's text reader, while the accepted texts above use the run
    // record's, so the two entry points share one set of rules.
    EXPECT_FALSE(read_git_state(c.text, &error).has_value()) << c.text;
    EXPECT_EQ(error, c.text_error) << c.text;
    if (c.value_error.empty()) continue;
    auto v = git_state_from_value(json::parse(c.text).value());
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().text(), c.value_error) << c.text;
  }
}

TEST(ModelGitState, WritersKeepTheirKeyOrders) {
  // dirty is false and changed is 0 to show that both are still written: a zero count is present,
  // unlike an absent one.
  const GitState full{kHead, false, 0u};
  json::Writer pretty(json::Style::pretty);
  pretty.begin_object();
  // The writer adds the "git" key together with its object, so the caller must already have an
  // object open and must close it afterwards.
  serialize_git_state_pretty(pretty, full);
  pretty.end_object();
  EXPECT_EQ(pretty.str(), "{\n  \"git\": {\n    \"head\": \"" + kHead +
                              "\",\n    \"dirty\": false,\n    \"changed\": 0\n  }\n}");

  json::Writer compact;
  compact.begin_object();
  serialize_git_state_compact(compact, full);
  compact.end_object();
  EXPECT_EQ(compact.str(), R"({"git":{"head":")" + kHead + R"(","dirty":false,"changed":0}})");

  json::Value object = json::Value::object();
  git_state_to_value(object, full);
  // In a value the keys come out sorted, changed before dirty before head, whereas both text
  // writers keep head, dirty, changed.
  EXPECT_EQ(json::dump(object), R"({"git":{"changed":0,"dirty":false,"head":")" + kHead + R"("}})");

  // Absent members are left out altogether, not written as null, but dirty is written even when
  // false.
  EXPECT_EQ(json::to_text(GitState{}), R"({"dirty":false})");
  EXPECT_EQ(json::to_text(GitState{}, json::Style::pretty), "{\n  \"dirty\": false\n}");
}

TEST(ModelGitState, RoundTripsTextAndValueExactly) {
  // These must already be in the writer's own form, compact and in its key order, because the text
  // written back is compared with them exactly.
  const std::string texts[] = {
      R"({"dirty":true})",
      R"({"head":")" + kHead + R"(","dirty":false,"changed":12})",
      R"({"head":"é\"\\\u0001","dirty":true})",
  };
  for (const auto& text : texts) {
    auto state = json::from_text<GitState>(text);
    ASSERT_TRUE(state.has_value()) << state.error().text();
    EXPECT_EQ(json::to_text(*state), text);
    auto value = json::parse(text).value();
    auto from_value = json::from_value<GitState>(value);
    ASSERT_TRUE(from_value.has_value());
    EXPECT_EQ(json::to_value(*from_value), value);
    // The comparison is with the dump of the parsed value and not with the text, since a dumped
    // value sorts its keys.
    EXPECT_EQ(json::dump(json::to_value(*from_value)), json::dump(value));
  }
}

}  // namespace
}  // namespace velkor::model
