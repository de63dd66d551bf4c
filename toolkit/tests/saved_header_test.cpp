/*
 * Pins how a saved test's header comment is parsed, refused and written back, and how tests are
 * loaded and scripts scanned for names. Parsing goes in stages: the opening marker, the closing of
 * the comment, then the JSON record, and each stage has its own error text. The expected messages
 * are compared whole, including line and column, so a change in wording or in where an error is
 * noticed breaks them. Rendering is checked by parsing its output again. The scanners work on raw
 * script text, so their cases deal with quoting, white space, length limits and invalid bytes.
 */
#include <gtest/gtest.h>

#include "saved/header.hpp"
#include "saved/store.hpp"
#include "temp_dir.hpp"

using namespace velkor::saved;
using velkor::testing::TempDir;

namespace {
// Left without its closing brace so that a case can append more fields or close it. It is 46
// characters long, which the column numbers below build on: base + "} x" has its stray x at column
// 49.
const std::string base = R"({"version":1,"id":"a","name":"A","createdAt":1)";

// Returns a marker text when parsing succeeds, so a case that is wrongly accepted shows up as a
// readable mismatch.
std::string header_refused(const std::string& text) {
  auto parsed = parse_saved_test_header(text);
  return parsed ? "(accepted)" : parsed.error().text();
}
}  // namespace

TEST(SavedHeader, PrefixAndClosing) {
  // Accepted forms: repeated byte order marks, blank lines and spaces ahead of the comment, source
  // on the same line as the closing, and no space before the closing.
  for (const std::string& text :
       {"\xEF\xBB\xBF\xEF\xBB\xBF/* velkor-test " + base + "} */\nx",
        "\n\n  /* velkor-test " + base + "} */x", "/* velkor-test " + base + "}*/\nx"})
    EXPECT_TRUE(parse_saved_test_header(text)) << text;
  const std::string not_test = "not a saved Velkor test: it must start with /* velkor-test {…} */";
  EXPECT_EQ(header_refused("/*velkor-test " + base + "} */"), not_test);
  EXPECT_EQ(header_refused("// velkor-test " + base + "}"), not_test);
  EXPECT_EQ(header_refused(""), not_test);
  EXPECT_EQ(header_refused("/* velkor-test " + base + "}"),
            "the /* velkor-test … */ header is not closed");
}

TEST(SavedHeader, DefaultsAndOptionalNulls) {
  // A null ticket counts as absent, and the unknown key foo is skipped without an error.
  auto parsed = parse_saved_test_header("/* velkor-test " + base + R"(,"ticket":null,"foo":1} */)");
  ASSERT_TRUE(parsed) << parsed.error().text();
  const Meta& m = parsed->meta;
  EXPECT_EQ(m.record, RecordMode::steps);
  EXPECT_EQ(m.author, TestAuthor::agent);
  EXPECT_EQ(m.updated_at, 0);
  EXPECT_FALSE(m.ticket);
  EXPECT_TRUE(m.credentials.empty() && m.viewports.empty());
  EXPECT_FALSE(m.temporary || m.read_only || m.read_only_approved || m.layout_check);

  auto full = parse_saved_test_header(
      "/* velkor-test " + base +
      R"(,"version":7,"record":{"video":null},"author":"human","expiresAt":-5,"viewports":["mobile",{"w":1}],"credentials":["admin"]} */)");
  EXPECT_FALSE(full);  // version twice
  // A version other than 1 is kept as read, and times may be negative. The object form
  // {"video":null} means the same as the string "video". The viewports are carried without being
  // checked here, so {"w":1} passes.
  auto ok = parse_saved_test_header(
      R"(/* velkor-test {"version":7,"id":"a","name":"A","createdAt":-1,"record":{"video":null},"author":"human","expiresAt":-5,"viewports":["mobile",{"w":1}],"credentials":["admin"]} */)");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->meta.version, 7u);
  EXPECT_EQ(ok->meta.record, RecordMode::video);
  EXPECT_EQ(ok->meta.author, TestAuthor::human);
  EXPECT_EQ(ok->meta.expires_at, -5);
  EXPECT_EQ(ok->meta.viewports.size(), 2u);
}

TEST(SavedHeader, RecordRuleMessages) {
  // For most rows the column is the last character read when the error is noticed. The second "id"
  // key fills columns 23 to 26, so its duplicate is reported at 26, before its value is looked at;
  // a null value makes no difference. A missing field is noticed only at the closing brace: column
  // 35 for the first row. For an array, the length in the message is the index of the first
  // required element that is absent: [1,"a","A"] has three, but createdAt sits at index 10. In the
  // nested row, the outer object is level 1 and the 127th bracket, at column 46 + 13 + 127 = 186,
  // is level 128, where parsing stops.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"a","name":"A","createdAt":1})", "missing field `version` at line 1 column 35"},
      {R"({"version":1,"name":"A","createdAt":1})", "missing field `id` at line 1 column 38"},
      {R"({"version":1,"id":"a","createdAt":1})", "missing field `name` at line 1 column 36"},
      {R"({"version":1,"id":"a","name":"A"})", "missing field `createdAt` at line 1 column 33"},
      {R"({"version":1,"id":"a","id":"b","name":"A","createdAt":1})",
       "duplicate field `id` at line 1 column 26"},
      {R"({"version":1,"id":"a","id":null,"name":"A","createdAt":1})",
       "duplicate field `id` at line 1 column 26"},
      // Inside the values the record carries as they are, and inside keys it skips, too.
      {base + R"(,"viewports":["mobile",{"name":"a","name":"b"}]})",
       "duplicate field `viewports[1].name` at line 1 column 87"},
      {base + R"(,"notes":{"x":1,"x":2}})", "duplicate field `notes.x` at line 1 column 65"},
      {base + R"(,"record":null})", "expected value at line 1 column 57"},
      {base + R"(,"credentials":null})",
       "invalid type: null, expected a sequence at line 1 column 65"},
      {base + R"(,"temporary":null})",
       "invalid type: null, expected a boolean at line 1 column 63"},
      {base + R"(,"record":"always"})",
       "unknown variant `always`, expected one of `off`, `steps`, `actions`, `video` at line 1 "
       "column 64"},
      {base + R"(,"author":"robot"})",
       "unknown variant `robot`, expected `agent` or `human` at line 1 column 63"},
      {R"({"version":-1,"id":"a","name":"A","createdAt":1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":1.0,"id":"a","name":"A","createdAt":1})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {"{\"version\":1,\n\"id\":5}",
       "invalid type: integer `5`, expected a string at line 2 column 6"},
      {R"("x")", "invalid type: string \"x\", expected struct Meta at line 1 column 3"},
      {R"([1,"a"])", "invalid length 2, expected struct Meta with 19 elements at line 1 column 7"},
      {R"([1,"a","A"])",
       "invalid length 10, expected struct Meta with 19 elements at line 1 column 11"},
      {base + "} x", "trailing characters at line 1 column 49"},
      {base + R"(,"viewports":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column " + std::to_string(base.size() + 13 + 127)},
  };
  for (const auto& [json, message] : cases)
    EXPECT_EQ(header_refused("/* velkor-test " + json + " */\n"),
              "the velkor-test header is not valid: " + message)
        << json;
  // The record may also be an array, read by position: record is at index 7 and createdAt at index
  // 10. Elements after that may be left out.
  auto array = parse_saved_test_header(
      R"(/* velkor-test [1,"a","A",null,null,null,[],"off","agent",null,5] */)");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->meta.record, RecordMode::off);
  EXPECT_EQ(array->meta.created_at, 5);
}

TEST(SavedHeader, RoundTripAndSourceRules) {
  Meta meta;
  meta.id = "login";
  // A name that contains the comment's own closing would end the header early if written as it is.
  // JSON allows a slash to be escaped, so it is written as *\/ and reads back unchanged.
  meta.name = "closes */ here";
  meta.ticket = "T-1";
  meta.created_at = 5;
  meta.read_only_approved = true;
  // White space at the end of the source is cut and one line break is added, while the blank lines
  // at its start are kept. With the break after the header that makes three in a row. Optional
  // fields that are not set, such as expiresAt and viewports, are left out.
  const std::string text = render_saved_test_file(meta, "\n\n  run();  \n\n");
  EXPECT_EQ(text,
            "/* velkor-test {\"version\":1,\"id\":\"login\",\"name\":\"closes *\\/ "
            "here\",\"ticket\":\"T-1\","
            "\"credentials\":[],\"record\":\"steps\",\"author\":\"agent\",\"createdAt\":5,"
            "\"updatedAt\":0,"
            "\"temporary\":false,\"readOnly\":false,\"readOnlyApproved\":true} */\n\n\n  run();\n");
  auto back = parse_saved_test_header(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->meta, meta);
  // The source does not come back byte for byte: parsing drops the leading blank lines but keeps
  // the indentation of the first line with code.
  EXPECT_EQ(back->source, "  run();\n");
}

TEST(SavedStore, LoadingAndSourceReaders) {
  TempDir dir;
  dir.write("login.velkor.js",
            "/* velkor-test {\"version\":1,\"id\":\"other\",\"name\":\"L\",\"createdAt\":1} "
            "*/\nrun();\n");
  // The byte 0xFF cannot occur in UTF-8, so the load fails while reading, before the header is
  // looked at.
  dir.write("bad.velkor.js", std::string("/* velkor-test ") + "\xFF */");
  auto test = load_saved_test(dir.path(), "login");
  ASSERT_TRUE(test);
  // The file name decides the id; the "other" in the header is ignored.
  EXPECT_EQ(test->meta.id, "login");
  EXPECT_EQ(test->path, dir.path() / "login.velkor.js");
  EXPECT_EQ(
      load_saved_test(dir.path(), "Login").error().text(),
      "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
  EXPECT_EQ(load_saved_test(dir.path(), "absent").error().text(), "no saved test absent");
  EXPECT_EQ(load_saved_test(dir.path(), "bad").error().text(),
            "could not read " + (dir.path() / "bad.velkor.js").string() +
                ": stream did not contain valid UTF-8");

  // Dashes may end an id or follow each other, but not begin it. A name of 49 characters is too
  // long.
  for (const char* id : {"a", "a-", "a--b", "0"}) EXPECT_TRUE(is_saved_test_id(id)) << id;
  for (const std::string& id : {std::string(), std::string("-a"), std::string("A"),
                                std::string("a_b"), std::string("a.b"), std::string(49, 'a')})
    EXPECT_FALSE(is_saved_test_id(id)) << id;

  // Both the call and the property form count, and a name is listed once, at its first use: admin
  // occurs twice but appears once. A variable or a template with a substitution has no fixed name
  // and is skipped; a plain template is fine.
  EXPECT_EQ(
      script_credential_refs("credential(\"admin\"); credential: 'admin'; credential ( 'shop' ); "
                             "credential(name); credential(`x${y}`); credential(`ok`)"),
      (std::vector<std::string>{"admin", "shop", "ok"}));
  // Unlike credentials, steps keep repeats, empty names and their order, so the list mirrors the
  // calls in the script.
  EXPECT_EQ(saved_test_step_names(
                "velkor.step(''); velkor.step( \"b\"); velkor.step(`c`); velkor.step('b')", 100),
            (std::vector<std::string>{"", "b", "c", "b"}));
  std::string many;
  for (int i = 0; i < 101; ++i) many += "velkor.step('s" + std::to_string(i) + "');";
  // With 101 calls and a limit of 100, the first 100 are kept, s0 to s99.
  const auto steps = saved_test_step_names(many, 100);
  ASSERT_EQ(steps.size(), 100u);
  EXPECT_EQ(steps.back(), "s99");
}

TEST(SavedStore, QuotedNamesAreBoundedInCharacters) {
  // Each é takes two bytes in UTF-8, so this is 80 characters but 160 bytes. It passes only if the
  // limit counts characters.
  const std::string e80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string source;
    std::vector<std::string> credentials;
  };
  // 80 characters is the longest name taken, and an empty one is refused. In the nested row the
  // outer text is 70 + 17 = 87 characters and is dropped, but scanning goes on inside it and finds
  // "b". The word must match whole, so credentials( is not a reference.
  const Case cases[] = {
      {"credential('" + std::string(80, 'a') + "')", {std::string(80, 'a')}},
      {"credential('" + std::string(81, 'a') + "')", {}},
      {"credential('" + e80 + "')", {e80}},
      {"credential('" + e80 + "x')", {}},
      {"credential('')", {}},
      // A name too long to count does not hide a reference inside it.
      {"credential('" + std::string(70, 'a') + " credential(\"b\") '", {"b"}},
      // Unicode white space, a line separator included, between the parts.
      {"credential\u00a0(\u2028'c')", {"c"}},
      {"credential\t\u0085:\r\n\"d\"", {"d"}},
      // Neither a lone separator nor bytes that are not UTF-8 make a name.
      {"credential(", {}},
      {"credential:", {}},
      {"credentials('e')", {}},
      {"credential('f\xff') credential('g')", {"g"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(script_credential_refs(c.source), c.credentials) << c.source;

  // Step names have their own bound, 120 characters. A longer one is left out, not shortened.
  EXPECT_EQ(saved_test_step_names("velkor.step('" + std::string(120, 's') + "')", 100),
            std::vector<std::string>{std::string(120, 's')});
  EXPECT_EQ(saved_test_step_names("velkor.step('" + std::string(121, 's') + "')", 100),
            std::vector<std::string>{});
  // A line break inside the quotes rules a name out, but one between the parenthesis and the quote
  // does not.
  EXPECT_EQ(
      saved_test_step_names("velkor.step(`a${b}`); velkor.step(\"x\ny\"); velkor.step(\n'z')", 100),
      std::vector<std::string>{"z"});
}
