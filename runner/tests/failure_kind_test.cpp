#include "failure_kind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velkor::runner;

namespace {

std::string numbered_lines(int n, const std::string& prefix = "line ") {
  std::string text;
  for (int i = 1; i <= n; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

}  // namespace

TEST(FailureKindName, EveryKind) {
  const std::vector<std::pair<FailureKind, std::string>> names = {
      {FailureKind::assertion, "assertion"}, {FailureKind::action, "action"},
      {FailureKind::script, "script"},       {FailureKind::timeout, "timeout"},
      {FailureKind::config, "config"},       {FailureKind::engine, "engine"},
      {FailureKind::stopped, "stopped"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(failure_kind_name(kind), name);
}

TEST(ClassifyFailure, ByTelltaleWords) {
  struct Case {
    std::string message;
    bool failing_action;
    bool stopped;
    FailureKind want;
  };
  const std::vector<Case> cases = {
      {"anything", false, true, FailureKind::stopped},
      {"the run was STOPPED BY THE USER", false, false, FailureKind::stopped},
      {"navigation TIMED OUT after 30000 ms", true, false, FailureKind::timeout},
      {"time ran out", false, false, FailureKind::timeout},
      {"the script did not stop after 5 s", false, false, FailureKind::timeout},
      {"the Time Limit of the step passed", false, false, FailureKind::timeout},
      {"Keychain entry missing", true, false, FailureKind::config},
      {"credential admin: VELKOR_TEST_X is not set", true, false, FailureKind::config},
      {"the test does not declare credential admin", false, false, FailureKind::config},
      {"credential admin has no key otp", false, false, FailureKind::config},
      {"environment variable VELKOR_TEST_PW is empty", false, false, FailureKind::config},
      {"the credential field was typed", true, false, FailureKind::action},
      {"the credential field was typed", false, false, FailureKind::script},
      {"the DevTools connection closed", false, false, FailureKind::engine},
      {"the tab is gone", true, false, FailureKind::engine},
      {"the browser did not answer", false, false, FailureKind::engine},
      {"the page did not answer", true, false, FailureKind::action},
      {"ReferenceError: x is not defined", false, false, FailureKind::script},
      // Earlier rules win.
      {"timed out waiting for the devtools connection", false, false, FailureKind::timeout},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_failure(c.message, c.failing_action, c.stopped), c.want) << c.message;
}

TEST(FailureHint, ByKindAndMessage) {
  EXPECT_EQ(failure_hint(FailureKind::timeout, "x"),
            "the step waited for something that never happened; raise --timeout-ms only if the "
            "app is just slow");
  EXPECT_EQ(failure_hint(FailureKind::config, "could not read the keychain"),
            "velkor-test cannot read the OS keychain: a credential stored with {\"keychain\": "
            "\xE2\x80\xA6} only works in the Velkor app. For CI, reference it as {\"env\": "
            "\"VELKOR_TEST_<NAME>\"} (set the variable as a CI secret) or {\"local\": \"<key>\"} "
            "(.velkor/secrets.local.json, gitignored) in .velkor/config.json");
  // The keychain hint needs the word in lower case; the kind is config either way.
  const std::string capital = "Keychain entry missing";
  EXPECT_EQ(classify_failure(capital, false, false), FailureKind::config);
  EXPECT_EQ(failure_hint(FailureKind::config, capital),
            "check .velkor/config.json and the VELKOR_TEST_* variables / "
            ".velkor/secrets.local.json (velkor-test doctor)");
  EXPECT_EQ(failure_hint(FailureKind::engine, ""),
            "the browser stopped answering; run velkor-test doctor, or try the other engine");
  for (auto kind :
       {FailureKind::assertion, FailureKind::action, FailureKind::script, FailureKind::stopped})
    EXPECT_EQ(failure_hint(kind, "timed out keychain"), std::nullopt);
}

TEST(FirstQuotedText, FirstPairOnly) {
  EXPECT_EQ(first_quoted_text("click button \"Save\" failed"), "\"Save\"");
  EXPECT_EQ(first_quoted_text("\"a\""), "\"a\"");
  EXPECT_EQ(first_quoted_text("\"\" then \"Save\""), std::nullopt);
  EXPECT_EQ(first_quoted_text("only \" one"), std::nullopt);
  EXPECT_EQ(first_quoted_text("none"), std::nullopt);
  EXPECT_EQ(first_quoted_text("\"a b\" and \"c\""), "\"a b\"");
}

TEST(DomExcerpt, AroundTheTarget) {
  // The match on the third line: lines one to thirteen, "> " on the third.
  const std::string dom = numbered_lines(30) + "";
  std::string text = dom;
  text.replace(text.find("line 3\n"), 7, "button \"Save\"\n");
  std::string want;
  for (int i = 1; i <= 13; ++i)
    want += i == 3 ? "> button \"Save\"\n" : "  line " + std::to_string(i) + "\n";
  want.pop_back();
  EXPECT_EQ(dom_excerpt(text, std::string("button \"Save\"")), want);

  // Deep in the page: six before, the match, ten after.
  text = dom;
  text.replace(text.find("line 20\n"), 8, "link \"Next\"\r\n");
  const std::string excerpt = dom_excerpt(text, std::string("click \"Next\" failed"));
  EXPECT_EQ(excerpt.substr(0, 10), "  line 14\n");
  EXPECT_NE(excerpt.find("\n> link \"Next\"\n"), std::string::npos);
  EXPECT_EQ(excerpt.substr(excerpt.size() - 9), "  line 30");
}

TEST(DomExcerpt, TopOfThePage) {
  const std::string dom = numbered_lines(40);
  std::string top;
  for (int i = 1; i <= 25; ++i) top += "  line " + std::to_string(i) + "\n";
  top.pop_back();
  EXPECT_EQ(dom_excerpt(dom, std::nullopt), top);
  const std::string header = "(the target is not in the page's tree; its top:)\n";
  EXPECT_EQ(dom_excerpt(dom, std::string("button \"Missing\"")), header + top);
  EXPECT_EQ(dom_excerpt(dom, std::string("no quotes here")), header + top);
  EXPECT_EQ(dom_excerpt("", std::string("x")), "(the target is not in the page's tree; its top:)");
  EXPECT_EQ(dom_excerpt("", std::nullopt), "");
  EXPECT_EQ(dom_excerpt("a\nb\n", std::nullopt), "  a\n  b");
}

TEST(DomExcerpt, LongExcerptIsCutAt2500Characters) {
  // 25 lines of 118 characters plus the two-space indent and line feed: 3000 characters.
  std::string dom;
  for (int i = 0; i < 25; ++i) dom += std::string(117, 'x') + "\xC3\xA9\n";
  const std::string excerpt = dom_excerpt(dom, std::nullopt);
  const std::string tail = "\n\xE2\x80\xA6";
  ASSERT_EQ(excerpt.substr(excerpt.size() - tail.size()), tail);
  std::size_t chars = 0;
  for (unsigned char c : excerpt.substr(0, excerpt.size() - tail.size()))
    if ((c & 0xC0) != 0x80) ++chars;
  EXPECT_EQ(chars, 2500u);
}
