/*
 * Checks how the report of a finished test run becomes the details of its failure: a kind, a hint,
 * a message with its place in the test file, evidence, and an excerpt of the page's tree. The
 * first tests call the small text functions with literal input; later ones build a Report in
 * memory and hand it to describe_failure, which has to combine those same rules. Between them sits
 * the search for the target: an action's target text becomes a lookup, the lookup a request, the
 * answer a place, and the place the needles that centre the excerpt. Many tests are tables in
 * which the order of rules matters, so a row often holds words that two rules could claim.
 */
#include "run/failure_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"

namespace json = velkor::json;

using namespace velkor::run;

namespace {

std::string numbered_lines(int n, const std::string& prefix = "line ") {
  std::string text;
  for (int i = 1; i <= n; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

}  // namespace

TEST(FailureKindName, EveryKind) {
  // The loop checks just the kinds listed here, so a new kind needs its own row.
  const std::vector<std::pair<FailureKind, std::string>> names = {
      {FailureKind::assertion, "assertion"}, {FailureKind::action, "action"},
      {FailureKind::script, "script"},       {FailureKind::timeout, "timeout"},
      {FailureKind::config, "config"},       {FailureKind::engine, "engine"},
      {FailureKind::stopped, "stopped"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(failure_kind_name(kind), name);
}

// A stored report keeps only a failure's text, so its kind is read from the words the host
// writes there.
TEST(ClassifyFailure, AStoredReportsTextByItsTelltaleWords) {
  struct Case {
    std::string message;
    // Decides between action and script when no telltale word settles the kind; the rows with "the
    // credential field was typed" differ in this flag alone.
    bool failing_action;
    // Outranks the message: the first row has a text that says nothing and is still a stop.
    bool stopped;
    FailureKind want;
  };
  // Near misses sit side by side. "stopped by the user" is a stop, "stopped after 300000 ms" a
  // timeout, and "stopped by Velkor" neither, so it falls to script. In the same way the word
  // "credential" alone does not make a config failure, and a browser that did not answer is an
  // engine failure while a page that did not answer is not. Capitals make no difference in the
  // rows that vary them.
  const std::vector<Case> cases = {
      {"anything", false, true, FailureKind::stopped},
      {"the run was STOPPED BY THE USER", false, false, FailureKind::stopped},
      {"navigation TIMED OUT after 30000 ms", true, false, FailureKind::timeout},
      {"time ran out", false, false, FailureKind::timeout},
      {"the script did not stop after 5 s", false, false, FailureKind::timeout},
      {"the Time Limit of the step passed", false, false, FailureKind::timeout},
      {"the script was stopped after 300000 ms (--timeout-ms; max 600000)", false, false,
       FailureKind::timeout},
      {"the script was stopped by Velkor", false, false, FailureKind::script},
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
      {"click: the page crashed (the renderer was killed or ran out of memory)", true, false,
       FailureKind::engine},
      {"the page did not answer", true, false, FailureKind::action},
      {"ReferenceError: x is not defined", false, false, FailureKind::script},
      // Earlier rules win.
      {"timed out waiting for the devtools connection", false, false, FailureKind::timeout},
  };
  // The message is printed on a mismatch, since it is what tells the rows apart.
  for (const auto& c : cases)
    EXPECT_EQ(classify_failure(c.message, c.failing_action, c.stopped), c.want) << c.message;
}

// This overload gets the kind of the error instead of its words, and the two can differ: tab_gone
// with a failing action is an action failure here, while the text "the tab is gone" is an engine
// failure above.
TEST(ClassifyFailure, ByTheKindTheHostGave) {
  using K = velkor::Error::Kind;
  struct Case {
    K kind;
    bool failing_action;
    bool stopped;
    FailureKind want;
  };
  // The stopped flag is tested first, so timed_out with stopped set is a stop. Timeout, config and
  // engine kinds then hold with or without a failing action where both are listed; other,
  // tab_gone, refused and unanswered leave the choice to that flag.
  const std::vector<Case> cases = {
      {K::other, false, true, FailureKind::stopped},
      {K::timed_out, true, true, FailureKind::stopped},
      {K::stopped, false, false, FailureKind::stopped},
      {K::timed_out, true, false, FailureKind::timeout},
      {K::timed_out, false, false, FailureKind::timeout},
      {K::config, true, false, FailureKind::config},
      {K::keychain, false, false, FailureKind::config},
      {K::engine, true, false, FailureKind::engine},
      {K::engine, false, false, FailureKind::engine},
      {K::page_crashed, true, false, FailureKind::engine},
      {K::other, true, false, FailureKind::action},
      {K::other, false, false, FailureKind::script},
      {K::tab_gone, true, false, FailureKind::action},
      {K::refused, false, false, FailureKind::script},
      {K::unanswered, true, false, FailureKind::action},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_failure(c.kind, c.failing_action, c.stopped), c.want)
        << static_cast<int>(c.kind);
}

TEST(FailureHint, ByKind) {
  // Hints are compared word for word, so a change of wording in failure_hint has to be made here
  // too.
  EXPECT_EQ(failure_hint(FailureKind::timeout),
            "the step waited for something that never happened; raise --timeout-ms only if the "
            "app is just slow");
  // The second argument picks the keychain text over the general config one. It defaults to the
  // general text, as the next check shows by leaving it out.
  EXPECT_EQ(failure_hint(FailureKind::config, true),
            "velkor-test cannot read the OS keychain: a credential stored with {\"keychain\": "
            "\xE2\x80\xA6} only works in the Velkor app. For CI, reference it as {\"env\": "
            "\"VELKOR_TEST_<NAME>\"} (set the variable as a CI secret) or {\"local\": \"<key>\"} "
            "(.velkor/secrets.local.json, gitignored) in .velkor/config.json");
  EXPECT_EQ(failure_hint(FailureKind::config),
            "check .velkor/config.json and the VELKOR_TEST_* variables / "
            ".velkor/secrets.local.json (velkor-test doctor)");
  EXPECT_EQ(failure_hint(FailureKind::engine),
            "the browser stopped answering; run velkor-test doctor, or try the other engine");
  // These kinds have no hint of their own, and passing true for the keychain does not give them
  // one.
  for (auto kind :
       {FailureKind::assertion, FailureKind::action, FailureKind::script, FailureKind::stopped})
    EXPECT_EQ(failure_hint(kind, true), std::nullopt);
}

TEST(FirstQuotedText, FirstPairOnly) {
  // The quotes stay in the result, so it can serve as a needle that matches a quoted name in the
  // tree and not the same word elsewhere.
  EXPECT_EQ(first_quoted_text("click button \"Save\" failed"), "\"Save\"");
  EXPECT_EQ(first_quoted_text("\"a\""), "\"a\"");
  // An empty first pair ends the search: the result is nothing, not the later "Save".
  EXPECT_EQ(first_quoted_text("\"\" then \"Save\""), std::nullopt);
  EXPECT_EQ(first_quoted_text("only \" one"), std::nullopt);
  EXPECT_EQ(first_quoted_text("none"), std::nullopt);
  EXPECT_EQ(first_quoted_text("\"a b\" and \"c\""), "\"a b\"");
}

TEST(DomExcerpt, AroundTheNeedle) {
  // The match on the third line: lines one to thirteen, "> " on the third.
  const std::string dom = numbered_lines(30) + "";
  std::string text = dom;
  text.replace(text.find("line 3\n"), 7, "button \"Save\" [ref=e4]\n");
  std::string want;
  for (int i = 1; i <= 13; ++i)
    want += i == 3 ? "> button \"Save\" [ref=e4]\n" : "  line " + std::to_string(i) + "\n";
  // An excerpt does not end with a line feed.
  want.pop_back();
  EXPECT_EQ(dom_excerpt(text, {{"\"Save\""}, std::nullopt}), want);
  // The text for a miss is left out once a needle is found.
  EXPECT_EQ(dom_excerpt(text, {{"[ref=e4]"}, "(missing)"}), want);

  // Deep in the page: six before, the match, ten after.
  text = dom;
  // The line ends in a carriage return and a line feed here; the excerpt has to drop the carriage
  // return, or the search for the marked line below would fail.
  text.replace(text.find("line 20\n"), 8, "link \"Next\"\r\n");
  const std::string excerpt = dom_excerpt(text, {{"\"Next\""}, std::nullopt});
  EXPECT_EQ(excerpt.substr(0, 10), "  line 14\n");
  EXPECT_NE(excerpt.find("\n> link \"Next\"\n"), std::string::npos);
  // 20 + 10 = 30, which is also the last line of the page, and no line feed follows it.
  EXPECT_EQ(excerpt.substr(excerpt.size() - 9), "  line 30");
}

TEST(DomExcerpt, TopOfThePage) {
  const std::string dom = numbered_lines(40);
  std::string top;
  // With nothing to centre on, the first 25 lines are shown, indented but with no "> " mark.
  for (int i = 1; i <= 25; ++i) top += "  line " + std::to_string(i) + "\n";
  top.pop_back();
  EXPECT_EQ(dom_excerpt(dom, {}), top);
  // A miss says what the search gives it to say, and nothing when it gives nothing.
  EXPECT_EQ(dom_excerpt(dom, {{"[ref=e9]"}, "(not here)"}), "(not here)\n" + top);
  EXPECT_EQ(dom_excerpt(dom, {{"\"Missing\""}, std::nullopt}), top);
  // An empty list of needles counts as a miss, so the text for it is still put on top.
  EXPECT_EQ(dom_excerpt(dom, {{}, "(not here)"}), "(not here)\n" + top);
  // On an empty page the text for a miss stands alone, with no line feed after it.
  EXPECT_EQ(dom_excerpt("", {{"x"}, "(not here)"}), "(not here)");
  EXPECT_EQ(dom_excerpt("", {}), "");
  // The line feed at the end closes the last line and does not open an empty third one.
  EXPECT_EQ(dom_excerpt("a\nb\n", {}), "  a\n  b");
}

// What the excerpt is centred on, by what the run found of the target in the page, then by
// what the failure names: only a target the page was asked about is said to be missing.
TEST(ExcerptSearch, ByWhereThePagePutTheTarget) {
  using Kind = TargetPlace::Kind;
  const std::string absent = "(the target is not in the page's tree; its top:)";
  const std::string no_line = "(the target has no line of its own in the page's tree; its top:)";
  // Carries both a target and an actual value, so the rows below show that the target is the one
  // searched for.
  FailureDetails on_target;
  on_target.target = "button \"Save preferences\"";
  on_target.actual = "\"Saved\"";
  FailureDetails by_css = on_target;
  by_css.target = "css \"#save-prefs\"";
  FailureDetails no_target;
  no_target.actual = "\"Not saved\"";
  FailureDetails nothing;
  // A refusal naming the matches, and one naming what covers the target.
  FailureDetails refused = on_target;
  // The needles have to be e10 and e11 from this list; the quoted "Save" before them is not used.
  refused.message =
      "2 elements match role=button name~\"Save\": button \"Save\" [ref=e10], button \"Save "
      "as\" [ref=e11]. Pass nth (0-based), exact=true, or a ref";
  FailureDetails covered = by_css;
  // Two bracketed refs, of which the rows below expect e4 alone: "x" does not have the form of a
  // ref.
  covered.message = "another element covers the target …; obscuredBy: dialog [ref=e4] [ref=x]";
  // A failed expectation after a navigation: the step's last action is the navigation.
  FailureDetails expected;
  // An address has no quoted text and gives no needle, so the search has to go on to what the
  // message says was found.
  expected.target = "http://127.0.0.1:8080/report.html";
  expected.assertion = "text: table \"Totals\" contains \"South\"";
  expected.message = "found table \"Totals\" with text \"Region Total North 12\"";
  FailureDetails expected_no_role = expected;
  // "element" stands where a role and a quoted name would be, so nothing is taken from this
  // message, not even the quoted "Decorative".
  expected_no_role.message = "found element with text \"Decorative\", hidden from the …";
  struct Case {
    // Points at the locals above, which outlive the table; several rows share one failure.
    const FailureDetails* failure;
    TargetPlace place;
    std::vector<std::string> needles;
    std::optional<std::string> miss;
  };
  // The place decides first. Found gives the ref as needle, with a text in case the tree has no
  // such line; named gives the ref and claims nothing on a miss. Absent clears the needles, even
  // the e10 and e11 of a refusal, so that the top of the page is shown under its notice. An empty
  // place falls back on the texts of the failure. A failure without a target ignores the place.
  const std::vector<Case> cases = {
      {&by_css, {Kind::found, "e4"}, {"[ref=e4]"}, no_line},
      {&on_target, {Kind::found, "e12"}, {"[ref=e12]"}, no_line},
      {&by_css, {Kind::absent, ""}, {}, absent},
      {&by_css, {Kind::named, "e7"}, {"[ref=e7]"}, std::nullopt},
      // Not asked (not an element, no answer): the target's quoted text, as before, unclaimed.
      {&on_target, {}, {"\"Save preferences\""}, std::nullopt},
      {&by_css, {}, {"\"#save-prefs\""}, std::nullopt},
      // No target: the actual value, and nothing said of a target whatever the place.
      {&no_target, {}, {"\"Not saved\""}, std::nullopt},
      {&no_target, {Kind::absent, ""}, {"\"Not saved\""}, std::nullopt},
      {&nothing, {}, {}, std::nullopt},
      // The refs a refusal names, after the target's own line, each once.
      {&refused, {Kind::found, "e3"}, {"[ref=e3]", "[ref=e10]", "[ref=e11]"}, no_line},
      {&refused, {}, {"[ref=e10]", "[ref=e11]", "\"Save preferences\""}, std::nullopt},
      {&refused, {Kind::absent, ""}, {}, absent},
      {&covered, {Kind::found, "e9"}, {"[ref=e9]", "[ref=e4]"}, no_line},
      // The element a failed expectation found, by its role and name.
      {&expected, {}, {"table \"Totals\""}, std::nullopt},
      {&expected_no_role, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const ExcerptSearch got = excerpt_search(*c.failure, c.place);
    EXPECT_EQ(got.needles, c.needles) << c.failure->target.value_or("-") << " " << c.place.ref;
    EXPECT_EQ(got.miss, c.miss) << c.failure->target.value_or("-") << " " << c.place.ref;
  }
}

// The first needle that a line holds decides, whatever the order of the lines.
TEST(DomExcerpt, TheFirstNeedleALineHoldsDecides) {
  std::string dom = numbered_lines(40);
  dom.replace(dom.find("line 5\n"), 7, "button \"Save as\" [ref=e11]\n");
  dom.replace(dom.find("line 30\n"), 8, "table \"Totals\" [ref=e1]:\n");
  const std::string excerpt =
      dom_excerpt(dom, {{"[ref=e99]", "table \"Totals\"", "[ref=e11]"}, "(not here)"});
  EXPECT_EQ(excerpt.substr(0, 10), "  line 24\n");
  EXPECT_NE(excerpt.find("\n> table \"Totals\" [ref=e1]:\n"), std::string::npos) << excerpt;
  // One needle without a line is not a miss as long as a later one has a line.
  EXPECT_EQ(excerpt.find("(not here)"), std::string::npos) << excerpt;
}

TEST(DomExcerpt, LongExcerptIsCutAt2500Characters) {
  // 25 lines of 118 characters plus the two-space indent and line feed: 3000 characters.
  std::string dom;
  // The last letter of each line takes two bytes, so a cut by bytes would give another count than
  // one by characters. An excerpt line has 2 + 118 + 1 = 121 characters; twenty make 2420, and the
  // cut falls 80 characters into the next. After 2500 bytes it would be just 2480 characters.
  for (int i = 0; i < 25; ++i) dom += std::string(117, 'x') + "\xC3\xA9\n";
  const std::string excerpt = dom_excerpt(dom, {});
  // A cut excerpt ends with a line feed and an ellipsis, which come on top of the 2500 characters.
  const std::string tail = "\n\xE2\x80\xA6";
  ASSERT_EQ(excerpt.substr(excerpt.size() - tail.size()), tail);
  std::size_t chars = 0;
  // Counts characters, not bytes: a UTF-8 continuation byte has 10 as its top two bits and is
  // skipped.
  for (unsigned char c : excerpt.substr(0, excerpt.size() - tail.size()))
    if ((c & 0xC0) != 0x80) ++chars;
  EXPECT_EQ(chars, 2500u);
}

namespace {

using velkor::model::Action;
using velkor::model::Assertion;
using velkor::model::ConsoleLine;
using velkor::model::ErrorLine;
using velkor::model::Evidence;
using velkor::model::NetEvidence;
using velkor::model::Report;
using velkor::model::RunStatus;
using velkor::model::Shot;
using velkor::model::Step;

// The duration follows from the index, ten milliseconds for step 1, so a test can tell that it
// came from the right step.
Step step_of(std::uint64_t index, std::string name, RunStatus status) {
  Step s;
  s.index = index;
  s.name = std::move(name);
  s.status = status;
  s.durationMs = 10 * index;
  return s;
}

// The tool is "click" unless a test overwrites it, which matters where the tool decides if a
// target is an element.
Action action_of(bool ok, std::optional<std::string> target) {
  Action a;
  a.tool = "click";
  a.ok = ok;
  a.target = std::move(target);
  return a;
}

Shot shot_of(std::string file, bool automatic) {
  Shot s;
  s.file = std::move(file);
  s.automatic = automatic;
  return s;
}

// Names of evidence files are joined to this folder; the expected paths in ChosenEvidenceFile are
// built from it.
const std::filesystem::path kLoginRunFolder = "/runs/20261104-153012-login";

}  // namespace

TEST(StepOutcomes, InReportOrder) {
  Report report;
  report.steps = {step_of(0, "open", RunStatus::passed), step_of(1, "pay", RunStatus::failed),
                  step_of(2, "still going", RunStatus::running)};
  // Set on the failed step alone, so that the error in the outcomes can be matched to its step.
  report.steps[1].error = "boom";
  const auto outcomes = step_outcomes(report);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].name, "open");
  EXPECT_FALSE(outcomes[0].failed);
  EXPECT_EQ(outcomes[1].error, "boom");
  EXPECT_EQ(outcomes[1].index, 1u);
  EXPECT_EQ(outcomes[1].duration_ms, 10u);
  EXPECT_TRUE(outcomes[1].failed);
  EXPECT_FALSE(outcomes[2].failed);  // a running step is not failed
}

TEST(SplitFailurePlace, TheFirstFrameInATestFile) {
  struct Case {
    std::string text;
    std::string message;
    // When there is no place, the message has to equal the whole text, stack included: a stack is
    // cut off only if it yields a place.
    std::optional<std::string> at;
  };
  // A frame counts when it is on a line of its own after the message, names a file with something
  // before ".velkor.js" and has both line and column. "cart.velkor.js:4" lacks the column,
  // ".velkor.js:4:1" the name, and a text that starts with "at" has no message before it. Frames
  // in eval_script are passed over, so 7:3 is taken in the second case and not the outer 2:1.
  const std::vector<Case> cases = {
      // The engine's own syntax error, its stack ending in a line break.
      {"SyntaxError: unexpected token in expression: ';'\n    at cart.velkor.js:4:15\n",
       "SyntaxError: unexpected token in expression: ';'", "cart.velkor.js:4:15"},
      // An error that left the test: the first frame in the test's file, past the others.
      {"TypeError: x is not a function\n    at step (eval_script:212:9)\n    at <anonymous> "
       "(checkout-2.velkor.js:7:3)\n    at <anonymous> (checkout-2.velkor.js:2:1)",
       "TypeError: x is not a function", "checkout-2.velkor.js:7:3"},
      // A message of several lines keeps them all.
      {"expect.text failed: two\nlines\n    at cart.velkor.js:9:21",
       "expect.text failed: two\nlines", "cart.velkor.js:9:21"},
      // No frame in a test file, a line that only looks like a frame, or text after the stack:
      // the text stays whole.
      {"Error: x\n    at <anonymous> (eval_script:3:1)",
       "Error: x\n    at <anonymous> (eval_script:3:1)", std::nullopt},
      {"Error: x\n    at cart.velkor.js:4", "Error: x\n    at cart.velkor.js:4", std::nullopt},
      {"Error: x\n    at .velkor.js:4:1", "Error: x\n    at .velkor.js:4:1", std::nullopt},
      {"Error: x\n    at cart.velkor.js:4:1\nmore", "Error: x\n    at cart.velkor.js:4:1\nmore",
       std::nullopt},
      {"at cart.velkor.js:4:1", "at cart.velkor.js:4:1", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const PlacedMessage placed = split_failure_place(c.text);
    EXPECT_EQ(placed.message, c.message) << c.text;
    EXPECT_EQ(placed.at, c.at) << c.text;
  }
}

TEST(DescribeFailure, ThePlaceInTheTestFile) {
  // A failed assertion keeps its own message and takes the place from the step's error.
  Report report;
  report.status = RunStatus::failed;
  Step step = step_of(1, "pay", RunStatus::failed);
  // Filled by position: kind, description, whether it held, expected, actual, message and a last
  // number. Expected and actual are next to each other and of like type, so a swap would compile.
  step.failedAssertion = Assertion{"text",       "text \"Paid\" is visible",    false, "Paid",
                                   std::nullopt, "the text is not on the page", 0};
  // The message comes from the assertion and the place from this text, so both have to be kept in
  // the report.
  step.error = "expect.text failed: text \"Paid\" is visible\n    at keychain.velkor.js:4:21";
  report.steps = {step};
  auto d = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->message, "the text is not on the page");
  EXPECT_EQ(d->at, "keychain.velkor.js:4:21");

  // An error is told without its stack, and the file's name never decides the kind.
  report.steps[0].failedAssertion.reset();
  // "Keychain" in a message means a config failure, and this file is named keychain. The kind
  // stays script only if the stack is split off before the words are read.
  report.steps[0].error = "TypeError: boom\n    at keychain.velkor.js:5:7";
  d = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->message, "TypeError: boom");
  EXPECT_EQ(d->at, "keychain.velkor.js:5:7");
  EXPECT_EQ(d->kind, FailureKind::script);

  // Outside the steps, the test's own error.
  report.steps.clear();
  // With no step left to blame, the report's own error is split in the same way.
  report.error = "Error: no cart\n    at keychain.velkor.js:2:7";
  d = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->message, "Error: no cart");
  EXPECT_EQ(d->at, "keychain.velkor.js:2:7");
}

TEST(DescribeFailure, PassedAndStoppedReports) {
  Report report;
  report.status = RunStatus::passed;
  EXPECT_FALSE(describe_failure(report, kLoginRunFolder));

  // The status is still passed; the stop alone is enough to give details.
  report.stopped = true;
  const auto stopped = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, FailureKind::stopped);
  // The message used when neither an assertion nor an error has one.
  EXPECT_EQ(stopped->message, "the test failed");
  EXPECT_FALSE(stopped->hint);

  Report bare;
  bare.status = RunStatus::failed;
  const auto details = describe_failure(bare, kLoginRunFolder);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->kind, FailureKind::script);
  EXPECT_EQ(details->message, "the test failed");
  EXPECT_FALSE(details->step || details->step_name || details->hint || details->target);
}

TEST(DescribeFailure, FailedAssertionOfTheStep) {
  Report report;
  report.status = RunStatus::failed;
  Step step = step_of(2, "check the total", RunStatus::failed);
  // This assertion has no message, so its description becomes the message; in the test above,
  // where both are present, the message wins.
  step.failedAssertion =
      Assertion{"text", "total shows 12,50 €", false, "12,50 €", "0,00 €", std::nullopt, 0};
  step.actions = {action_of(true, "button \"Pay\""), action_of(true, "text \"Total\"")};
  step.evidence.url = "https://shop.example/cart";
  step.evidence.title = "Cart";
  report.steps = {step_of(0, "open", RunStatus::passed), step};
  const auto d = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, FailureKind::assertion);
  EXPECT_EQ(d->message, "total shows 12,50 €");
  EXPECT_EQ(d->step, 2u);
  EXPECT_EQ(d->step_name, "check the total");
  // Made of the kind, a colon and the description.
  EXPECT_EQ(d->assertion, "text: total shows 12,50 €");
  EXPECT_EQ(d->expected, "12,50 €");
  EXPECT_EQ(d->actual, "0,00 €");
  EXPECT_EQ(d->target, "text \"Total\"");  // no failing action: the last action's target
  EXPECT_EQ(d->url, "https://shop.example/cart");
  EXPECT_EQ(d->title, "Cart");
  EXPECT_FALSE(d->hint);

  // Stopped after the check failed: still an assertion, with its details.
  report.stopped = true;
  // An assertion that failed before the stop says more than the stop does, so it is looked at
  // first. Take it away, as below, and the stop outranks the step's error.
  const auto stopped = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, FailureKind::assertion);
  EXPECT_EQ(stopped->assertion, "text: total shows 12,50 €");
  EXPECT_EQ(stopped->step, 2u);
  // Without the assertion the same stopped step is a stop, whatever its error says.
  report.steps[1].failedAssertion.reset();
  report.steps[1].error = "Error: boom";
  EXPECT_EQ(describe_failure(report, kLoginRunFolder)->kind, FailureKind::stopped);
}

TEST(DescribeFailure, ReportAssertionAndUrlAsActual) {
  Report report;
  report.status = RunStatus::failed;
  // The empty description leaves just "url" as the assertion, with no colon. The actual value is
  // missing too, and for a url assertion the address in the evidence takes its place.
  report.failedAssertion =
      Assertion{"url", "", false, "/done", std::nullopt, "left on the wrong page", 0};
  Evidence evidence;
  evidence.url = "https://shop.example/cart";
  report.evidence = evidence;
  const auto d = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->message, "left on the wrong page");
  EXPECT_EQ(d->assertion, "url");
  EXPECT_EQ(d->actual, "https://shop.example/cart");
  // The assertion belongs to the report and not to a step, so no step is named.
  EXPECT_FALSE(d->step);
}

TEST(DescribeFailure, FailingActionAndEvidenceRows) {
  Report report;
  report.status = RunStatus::failed;
  // Must not turn up in the details: the failed step has an error of its own, and that one comes
  // first.
  report.error.emplace("not this one");
  Step step = step_of(1, "pay", RunStatus::failed);
  step.error = "click timed out after 5000 ms";
  // The last failing action has no target. The search does not go back to the earlier failing
  // "Pay" but takes the step's last action, "Help", though that one succeeded.
  step.actions = {action_of(false, "button \"Pay\""), action_of(false, std::nullopt),
                  action_of(true, "link \"Help\"")};
  for (int i = 0; i < 15; ++i) {
    step.evidence.console.push_back(
        ConsoleLine{"error", std::nullopt, "line " + std::to_string(i), std::nullopt});
    step.evidence.errors.push_back(
        ErrorLine{"e" + std::to_string(i), "js", 2, "boom", "app.js:1", std::nullopt});
  }
  NetEvidence net;
  // Rows that do not read properly are kept with defaults and not dropped, which is why four are
  // expected. A method that is no string becomes GET, a missing url is empty, and a status of -1
  // or the floating-point 404.0 counts as none.
  net.failing = {json::Value{{"method", "POST"}, {"url", "https://api/x"}, {"status", 500}},
                 json::Value{{"method", 7}, {"status", -1}},
                 json::Value{{"url", "https://api/y"}, {"status", 404.0}},
                 json::Value("not an object")};
  step.evidence.network = net;
  report.steps = {step};
  const auto d = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, FailureKind::timeout);
  EXPECT_EQ(d->message, "click timed out after 5000 ms");
  // The last failing action has no target: the step's last action gives it.
  EXPECT_EQ(d->target, "link \"Help\"");
  EXPECT_EQ(d->hint, failure_hint(FailureKind::timeout));
  ASSERT_EQ(d->console.size(), 10u);
  EXPECT_EQ(d->console[9].text, "line 9");
  ASSERT_EQ(d->errors.size(), 10u);
  EXPECT_EQ(d->errors[0].count, 2u);
  EXPECT_EQ(d->errors[0].at, "app.js:1");
  ASSERT_EQ(d->failing_requests.size(), 4u);
  EXPECT_EQ(d->failing_requests[0].method, "POST");
  EXPECT_EQ(d->failing_requests[0].status, 500u);
  EXPECT_EQ(d->failing_requests[1].method, "GET");
  EXPECT_EQ(d->failing_requests[1].url, "");
  EXPECT_FALSE(d->failing_requests[1].status);
  EXPECT_FALSE(d->failing_requests[2].status);
  EXPECT_EQ(d->failing_requests[3].method, "GET");

  // With a failing action that has a target, that target is named; without steps that
  // failed the kind falls back on the action flag.
  report.steps[0].actions.pop_back();
  // The second removal leaves the failing "Pay" as the step's one action. The new error has no
  // telltale words, so the failing action makes the kind action.
  report.steps[0].actions.pop_back();
  report.steps[0].error = "the element is covered";
  const auto action = describe_failure(report, kLoginRunFolder);
  EXPECT_EQ(action->target, "button \"Pay\"");
  EXPECT_EQ(action->kind, FailureKind::action);
}

TEST(DescribeFailure, ChosenEvidenceFile) {
  struct Case {
    std::vector<Shot> shots;
    std::optional<std::string> screenshot;
    std::optional<std::string> dom;
  };
  // The slash is added here because the expected paths are made by joining strings.
  const std::string folder = kLoginRunFolder.string() + "/";
  // The last automatic shot wins, even over a later one that is not automatic, so b.png is chosen
  // and not c.png; without automatic ones it is the last of the rest. One file is chosen in total:
  // when it is a ".dom.txt" it fills the DOM field, and x.png does not become the screenshot.
  // Joining an absolute name with std::filesystem would discard the run folder, so such a name is
  // refused like the ones with "..".
  const std::vector<Case> cases = {
      {{shot_of("a.png", true), shot_of("b.png", true), shot_of("c.png", false)},
       folder + "b.png",
       std::nullopt},
      {{shot_of("a.png", false), shot_of("b.png", false)}, folder + "b.png", std::nullopt},
      {{shot_of("final.dom.txt", true), shot_of("x.png", false)},
       std::nullopt,
       folder + "final.dom.txt"},
      {{}, std::nullopt, std::nullopt},
      // A name that leaves the run folder is not used.
      {{shot_of("../../etc/passwd", true)}, std::nullopt, std::nullopt},
      {{shot_of("/etc/passwd", false)}, std::nullopt, std::nullopt},
      {{shot_of("..", false)}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Report report;
    report.status = RunStatus::failed;
    Evidence evidence;
    evidence.screenshots = c.shots;
    report.evidence = evidence;
    const auto d = describe_failure(report, kLoginRunFolder);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->screenshot, c.screenshot);
    EXPECT_EQ(d->dom_snapshot, c.dom);
  }
}

// The page the test left is asked for the target by the test's own locator, whatever its kind;
// a target that is not an element, or that the report cut or masked, is not looked up.
TEST(TargetLookup, FromTheActionsTarget) {
  // Sets the tool as well as the target, since a lookup depends on both.
  const auto with_tool = [](std::string tool, std::optional<std::string> target) {
    Action a = action_of(true, std::move(target));
    a.tool = std::move(tool);
    return a;
  };
  const auto css = target_lookup(with_tool("click", "css \"#save-prefs\""));
  ASSERT_TRUE(css);
  EXPECT_FALSE(css->ref || css->role || css->name || css->text);
  EXPECT_EQ(css->css, "#save-prefs");
  // The document id goes along as expectDoc, tying the request to one document. Without an nth a
  // single match is enough, so the limit is 1.
  EXPECT_EQ(find_request(*css, "d1"),
            json::Value::parse(R"({"css": "#save-prefs", "limit": 1, "expectDoc": "d1"})"));
  const auto role = target_lookup(with_tool("type", "textbox \"Delivery time\" nth 2"));
  ASSERT_TRUE(role);
  EXPECT_EQ(role->nth, 2u);
  // The nth counts from 0, so nth 2 needs three matches: the limit is nth + 1 = 3. The nth itself
  // is not sent; it is applied to the answer later.
  EXPECT_EQ(find_request(*role, "d2"),
            json::Value::parse(
                R"({"role": "textbox", "name": "Delivery time", "limit": 3, "expectDoc": "d2"})"));
  // A name the test matched exactly is asked for exactly: a longer name holding it is another
  // element.
  const auto exact = target_lookup(with_tool("click", "button \"Confirm\" exact"));
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->exact);
  EXPECT_EQ(find_request(*exact, "d3"),
            json::Value::parse(R"({"role": "button", "name": "Confirm", "exact": true, "limit": 1,
                                   "expectDoc": "d3"})"));
  // Without the word "exact" in the target the flag stays off, and the request above has no
  // "exact" key at all.
  EXPECT_FALSE(role->exact);
  const auto ref = target_lookup(with_tool("select", "ref e12"));
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->ref, "e12");

  // Nothing is better than a wrong element here. A masked name or a selector cut at the ellipsis
  // is no longer what the test used, and nth 50 is turned down where nth 2 was taken. A tool that
  // is not known is refused even with a css target that reads well.
  const std::vector<Action> not_looked_up = {
      with_tool("navigate", "https://shop.test/"),
      with_tool("request_run", "checkout"),  // reads as a role, but the tool takes no element
      with_tool("press_key", "key Enter"),
      with_tool("click", std::nullopt),
      with_tool("click",
                "button \"\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                "\xE2\x80\xA2\""),
      with_tool("click", "css \"" + std::string(80, 'a') + "\xE2\x80\xA6\""),
      with_tool("click", "css \"li\" nth 50"),
      with_tool("no_such_tool", "css \"a\""),
  };
  for (const Action& a : not_looked_up)
    EXPECT_FALSE(target_lookup(a)) << a.tool << " " << a.target.value_or("-");
}

TEST(TargetLookup, ThePlaceFindGives) {
  using Kind = TargetPlace::Kind;
  // Asks for the second li, as nth counts from 0: the answer has to hold two matches, and the ref
  // is that of the second, e5.
  TargetLookup second;
  second.css = "li";
  second.nth = 1;
  struct Case {
    const char* answer;
    Kind kind;
    std::string ref;
  };
  // Absent is a claim about the page, so it needs an answer that reads well and is for the right
  // document: one match where two are needed, or none. A different doc, missing matches or a ref
  // that is a number give unknown, from which no claim follows.
  const std::vector<Case> cases = {
      {R"({"doc": "d1", "count": 2, "matches": [{"ref": "e3"}, {"ref": "e5"}]})", Kind::found,
       "e5"},
      {R"({"doc": "d1", "count": 1, "matches": [{"ref": "e3"}]})", Kind::absent, ""},
      {R"({"doc": "d1", "count": 0, "matches": []})", Kind::absent, ""},
      // Another document than the tree's, or an answer that does not read: nothing is said.
      {R"({"doc": "d2", "count": 2, "matches": [{"ref": "e3"}, {"ref": "e5"}]})", Kind::unknown,
       ""},
      {R"({"doc": "d1"})", Kind::unknown, ""},
      {R"({"doc": "d1", "matches": [{}, {"ref": 5}]})", Kind::unknown, ""},
      {R"([])", Kind::unknown, ""},
  };
  for (const Case& c : cases) {
    // "d1" is the document the tree was taken from; refs from another document would not fit its
    // lines.
    const TargetPlace place = found_target_place(second, json::Value::parse(c.answer), "d1");
    EXPECT_EQ(place.kind, c.kind) << c.answer;
    EXPECT_EQ(place.ref, c.ref) << c.answer;
  }
}

TEST(DescribeFailure, TheTargetsAction) {
  Report report;
  report.status = RunStatus::failed;
  // A report without steps has no such action, and the result is a null pointer, so callers have
  // to check it.
  EXPECT_EQ(failure_target_action(report), nullptr);
  Step failed = step_of(2, "save", RunStatus::failed);
  report.steps = {step_of(1, "open", RunStatus::passed), failed};
  // The passed step has an action with a target, but it must not stand in for the failed step's.
  report.steps[0].actions = {action_of(true, "link \"Open\"")};
  EXPECT_EQ(failure_target_action(report), nullptr);  // the failed step made no action
  report.steps[1].actions = {action_of(false, "css \"#pay\""), action_of(true, "button \"Ok\"")};
  // The failing action is preferred to the later one that succeeded; once its target is removed
  // below, the last action takes over.
  EXPECT_EQ(failure_target_action(report)->target, "css \"#pay\"");
  report.steps[1].actions[0].target.reset();
  EXPECT_EQ(failure_target_action(report)->target, "button \"Ok\"");
}

// A tool the run's options left off is refused naming the option; the report keeps only those
// words, and the failure block then gives the option to pass.
TEST(FailureHint, ForAToolTheRunsOptionsLeftOff) {
  // The whole phrase is needed, not just the option: a page that happens to say --allow-upload
  // gets no hint, nor does a tool turned off by the user. Words before the phrase do no harm. The
  // hint names the call a test makes, so page_fetch becomes velkor.fetch and stream_send becomes
  // velkor.streams.send.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"the upload tool is turned off: this run was started without --allow-upload",
       "pass --allow-upload to velkor-test run to let tests call velkor.upload"},
      {"the page_fetch tool is turned off: this run was started without --allow-fetch",
       "pass --allow-fetch to velkor-test run to let tests call velkor.fetch"},
      {"transport tab: the stream_send tool is turned off: this run was started without "
       "--allow-stream-send",
       "pass --allow-stream-send to velkor-test run to let tests call velkor.streams.send"},
      {"the click tool is turned off by the user (Velkor \u2192 Settings \u2192 Developer)",
       std::nullopt},
      {"the page says --allow-upload", std::nullopt},
  };
  for (const auto& [message, hint] : cases) EXPECT_EQ(option_hint(message), hint) << message;

  Report report;
  report.status = RunStatus::failed;
  Step step = step_of(1, "attach", RunStatus::failed);
  // The stack follows the refusal, as in a real report, so the message has to be split from it
  // before it is compared.
  step.error = cases[0].first + "\n    at upload.velkor.js:3:16";
  step.actions = {action_of(false, "css \"#file\"")};
  step.actions[0].tool = "upload";
  report.steps = {step};
  const auto d = describe_failure(report, kLoginRunFolder);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->message, cases[0].first);
  EXPECT_EQ(d->kind, FailureKind::action);
  // The action kind has no hint of its own, so this one can only come from the words of the
  // refusal.
  EXPECT_EQ(d->hint, cases[0].second);
}
