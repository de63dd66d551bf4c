#include "project/masking.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "project/answer_names.hpp"

namespace json = velkor::json;

using namespace velkor::project;

const std::string M(secret_mask);

TEST(MaskAndRedactText, KnownValues) {
  EXPECT_EQ(mask_and_redact_text("ab xy", {"ab", "xy"}), "ab xy");
  EXPECT_EQ(mask_and_redact_text("abc", {"abc"}), M);
  EXPECT_EQ(mask_and_redact_text("s3cret and s3cret", {"s3cret"}), M + " and " + M);
  // The longer value is hidden whole, whatever the order of the list.
  EXPECT_EQ(mask_and_redact_text("x hunter22 y", {"hunter", "hunter22"}), "x " + M + " y");
  EXPECT_EQ(mask_and_redact_text("x hunter22 y", {"hunter22", "hunter"}), "x " + M + " y");
  // Two multi-byte characters count as two, so they are too short to mask.
  EXPECT_EQ(mask_and_redact_text("\xC3\xA9\xC3\xA9", {"\xC3\xA9\xC3\xA9"}), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(mask_and_redact_text("Bearer abcdefgh1234", {}), "Bearer [redacted]");
}

TEST(MaskAndRedactJson, StringsAndMemberNames) {
  json::Value v =
      json::Value::parse(R"({"a":["tok123",{"b":"x tok123"}],"tok123":1,"n":5,"mask":"keep"})");
  mask_and_redact_json(v, {"tok123"});
  EXPECT_EQ(v["a"][0], M);
  EXPECT_EQ(v["a"][1]["b"], "x " + M);
  EXPECT_EQ(v[M], 1);
  EXPECT_FALSE(v.contains("tok123"));
  EXPECT_EQ(v["n"], 5);
  // Names that mask alike keep both values.
  json::Value w = json::Value::parse(R"({"abc1":1,"abc2":2})");
  mask_and_redact_json(w, {"abc1", "abc2"});
  EXPECT_EQ(w.size(), 2u);
}

TEST(MaskSecretInJson, AnyLengthNoPatterns) {
  json::Value v = json::Value::parse(R"({"a":"x ab y","b":["ab"],"c":"Bearer abcdefgh1234"})");
  mask_secret_in_json(v, "ab");
  EXPECT_EQ(v["a"], "x " + M + " y");
  EXPECT_EQ(v["b"][0], M);
  EXPECT_EQ(v["c"], "Bearer " + M + "cdefgh1234");
}

TEST(IsSensitiveFieldName, Stems) {
  for (const char* n : {"Password", "PIN", "otpSecret", "Numer karty",
                        "C\xC3\xB3"
                        "digo de verificaci\xC3\xB3n",
                        "apiToken", "HAS\xC5\x81O",
                        "CONTRASE\xC3\x91"
                        "A",
                        "spinner", "footprint"})
    EXPECT_TRUE(is_sensitive_field_name(n)) << n;
  for (const char* n : {"username", "email", "code"}) EXPECT_FALSE(is_sensitive_field_name(n)) << n;
}

// What a script is answered: the secret in any spelling and its beginnings hidden in every
// string; the answer's own field names kept even where a password begins like one.
TEST(MaskScriptAnswer, ValuesAndCarriedNamesButNotTheFieldsTheScriptReads) {
  const std::string pw = "changeme1!";
  json::Value v = json::Value::parse(R"({"changed":true,"matches":[{"value":"changeme1!",
      "name":"Show changeme"}],"url":"/w?pw=changeme1%21","headers":{"x-changeme1!":"1",
      "changeme1!":"2"},"count":1})");
  mask_script_answer(v, {pw});
  EXPECT_EQ(
      v, json::Value::parse(R"({"changed":true,"matches":[{"value":")" + M + R"(","name":"Show )" +
                            M + R"("}],"url":"/w?pw=)" + M + R"(","headers":{"x-)" + M +
                            R"(":"1",")" + M + R"(":"2"},"count":1})"))
      << v.dump();
  // A field name that is a whole secret is hidden all the same.
  json::Value named = json::Value::parse(R"({"Password":1})");
  mask_script_answer(named, {"Password"});
  EXPECT_TRUE(named.contains(M)) << named.dump();
}

// A server that names a header after each beginning of a typed secret, a page's keys and a
// script's own: every name that is not the program's is masked like a value, while the names
// the program writes keep even a beginning of the secret.
TEST(MaskScriptAnswer, NamesOthersMakeAreMaskedLikeValues) {
  const std::string pw = "correcthorsebattery";
  struct Named {
    const char* name;
    bool kept;
  };
  const std::vector<Named> names = {{"correc", false},         {"correct", false},
                                    {"correcthorse", false},   {"correcthorsebatter", false},
                                    {"xcorrecthorse", false},  {"status", true},
                                    {"changed", true},         {"matches", true},
                                    {"responseHeaders", true}, {"correcthorsebattery", false}};
  json::Value headers = json::Value::object();
  for (const Named& n : names) headers[n.name] = 1;
  json::Value answer = {{"headers", headers}, {"status", 200}};
  mask_script_answer(answer, {pw});
  ASSERT_TRUE(answer.contains("headers")) << answer.dump();
  const json::Value& masked = answer["headers"];
  EXPECT_EQ(masked.size(), names.size()) << masked.dump();
  for (const Named& n : names) EXPECT_EQ(masked.contains(n.name), n.kept) << n.name;
  for (const auto& [name, value] : masked.items())
    EXPECT_EQ(name.find("correc"), std::string::npos) << name;
}

// The names the tool table tells a script its answers hold are the program's own: each word
// inside the braces of a row's answer that stands as a member ("name", "name?" or "name:").
TEST(IsAnswerMemberName, EveryFieldTheToolTableNamesInItsAnswers) {
  for (const velkor::catalog::ToolSpec& row : velkor::catalog::tool_table()) {
    const std::string_view returns = row.traits.script_returns;
    int depth = 0;
    for (std::size_t i = 0; i < returns.size();) {
      const char c = returns[i];
      if (!std::isalpha(static_cast<unsigned char>(c))) {
        depth += (c == '{' || c == '[') ? 1 : (c == '}' || c == ']') ? -1 : 0;
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < returns.size() && std::isalpha(static_cast<unsigned char>(returns[end]))) ++end;
      const std::string_view word = returns.substr(i, end - i);
      const std::size_t after = end < returns.size() && returns[end] == '?' ? end + 1 : end;
      const bool member = depth > 0 && after < returns.size() &&
                          std::string_view(",}:").find(returns[after]) != std::string_view::npos;
      if (member && word.size() >= 6) {
        EXPECT_TRUE(is_answer_member_name(word)) << row.name << ": " << word;
      }
      i = end;
    }
  }
}

TEST(MaskScriptAnswer, NoSecretsChangeNothing) {
  // Not even the pattern redaction: a run without secrets answers as it always did.
  const json::Value before =
      json::Value::parse(R"({"text":"Bearer abcdefgh1234","token":"eyJhbGciOi.eyJzdWIi.sig"})");
  json::Value v = before;
  mask_script_answer(v, {});
  EXPECT_EQ(v, before);
}

// A page that logs its password field on every key stroke, or a text cut before it was masked,
// leaves the first characters of a secret without the whole value.
TEST(MaskAndRedactText, BeginningsOfLongKnownValues) {
  const std::string pw = "Xk9mQ2vL7pR4tW8z";
  EXPECT_EQ(mask_and_redact_text("pw Xk9mQ2 / Xk9mQ / Xk9mQ2vL7p", {pw}),
            "pw " + M + " / Xk9mQ / " + M);
  // A known value under 8 characters is hidden whole only; under 3 not at all.
  EXPECT_EQ(mask_and_redact_text("hunt3r hunt3r7", {"hunt3r7"}), "hunt3r " + M);
  EXPECT_EQ(mask_and_redact_text("Xk9mQ2", {"Xk", pw}), M);
}

TEST(MaskSecretInJson, BeginningsOfALongValue) {
  json::Value v =
      json::Value::parse(R"({"a":"typed Sup3r-Sec","b":["Sup3r-Secret-Value"],"c":"Sup3r"})");
  mask_secret_in_json(v, "Sup3r-Secret-Value");
  EXPECT_EQ(v["a"], "typed " + M);
  EXPECT_EQ(v["b"][0], M);
  EXPECT_EQ(v["c"], "Sup3r");
  EXPECT_EQ(mask_secret_value("refused Sup3r-Se", "Sup3r-Secret-Value"), "refused " + M);
}

// A message quotes the test's own text (a locator, an expectation's description and expected
// text) as the test wrote it, though it begins like a secret; the page's texts beside it, and a
// whole secret anywhere, are masked.
TEST(MaskAndRedactText, TheTestsOwnWordsStayInAMessage) {
  const std::vector<std::string> known = {"Password-7Qm2Vx9L"};
  const std::string mask = std::string(secret_mask);
  struct Case {
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"no visible element matches role=textbox name~\"Password\". Visible textbox elements: "
       "textbox \"Password\" [ref=e2]",
       "no visible element matches role=textbox name~\"Password\". Visible textbox elements: "
       "textbox \"" +
           mask + "\" [ref=e2]"},
      {"role=button name=\"Password-7Q\\\"x\" text~\"Passwords\" css=\"[title=Password]\"",
       "role=button name=\"Password-7Q\\\"x\" text~\"Passwords\" css=\"[title=Password]\""},
      {"username=\"Password\"", "username=\"" + mask + "\""},
      {"name~\"Password-7Qm2Vx9L\"", "name~\"" + mask + "\""},
      {"expect.text failed: text \"Password\" is visible \u2014 expected Password (the text is "
       "not on the page: Password)",
       "expect.text failed: text \"Password\" is visible \u2014 expected Password (the text is "
       "not on the page: " +
           mask + ")"},
      {"expect.visible failed: textbox \"Password\" is visible (no visible element matches "
       "role=textbox name~\"Password\")",
       "expect.visible failed: textbox \"Password\" is visible (no visible element matches "
       "role=textbox name~\"Password\")"},
      {"the page says Password", "the page says " + mask},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_and_redact_text(c.text, known), c.masked) << c.text;
}

TEST(MaskThenClip, TheCutComesAfterTheMask) {
  // Cut first, the 7-character value would leave 6 of its characters, which no mask knows.
  EXPECT_EQ(mask_then_clip("abcd hunt3r7", {"hunt3r7"}, 11, false), "abcd " + M);
  EXPECT_EQ(mask_then_clip("abcd hunt3r7 more", {"hunt3r7"}, 8, false),
            "abcd " + M.substr(0, 9) + "\xE2\x80\xA6");
}
