// The one-op tools on Chromium: find, scroll, select, the three checks and evaluate, with the
// arguments each sends and the refusals each makes before the page is asked.
#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"

namespace velkor {
namespace {

// Adds nothing to the base fixture; it only gives these tests a suite name of their own. Each test
// opens its own page and passes that tab's id to every tool call, so no test relies on what
// another did to a page.
class PageToolsOps : public testing::PageToolsTest {};

TEST_F(PageToolsOps, FindLimitsItsMatches) {
  const std::string tab = open_page("/items.html");
  // A null `limit` marks the row that leaves the argument out, so 20 is the default. The other
  // rows show the range: 0 is raised to 1, 500 is lowered to 50, and -3 and 2.5 fall back to 20
  // instead of being refused. The page needs at least 50 buttons for the 500 row to hold.
  const struct {
    json::Value limit;
    std::size_t matches;
  } cases[] = {{nullptr, 20}, {0, 1}, {7, 7}, {500, 50}, {-3, 20}, {2.5, 20}};
  for (const auto& c : cases) {
    json::Value args = {{"tabId", tab}, {"role", "button"}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const json::Value got = value("find", args);
    // Stops the test here, since the next line would read a member that is not there.
    ASSERT_TRUE(got.contains("matches")) << got.dump();
    EXPECT_EQ(got["matches"].size(), c.matches) << c.limit.dump();
  }
  EXPECT_EQ(label("find", {{"tabId", tab}, {"role", "button"}}),
            "the elements of tab " + tab + " matching a locator");
  EXPECT_EQ(error("find", {{"tabId", tab}}),
            "a locator needs at least one of role, name, text, css");
}

TEST_F(PageToolsOps, ScrollAnswersWithoutDocAndNamesItsTarget) {
  const std::string tab = open_page("/form.html");
  // With neither ref nor locator the page itself is scrolled, so the answer has no element to name
  // as `target`.
  const json::Value page = value("scroll", {{"tabId", tab}});
  EXPECT_FALSE(page.contains("doc")) << page.dump();
  EXPECT_FALSE(page.contains("target")) << page.dump();
  EXPECT_FALSE(page.contains("fingerprint")) << page.dump();
  const json::Value element =
      value("scroll", {{"tabId", tab}, {"locator", {{"css", "#bottom"}}}, {"dy", 10}});
  EXPECT_EQ(element["target"]["id"], "bottom") << element.dump();
  EXPECT_EQ(error("scroll", {{"tabId", tab}, {"ref", "12"}}), "not a ref: 12 (refs look like e12)");
}

TEST_F(PageToolsOps, SelectChoosesAndWaits) {
  const std::string tab = open_page("/form.html");
  // The 7 beside "Green" does not get the call refused, while `{1, 2}` below, with no string in
  // it, is answered just like an empty array.
  const json::Value got = value(
      "select", {{"tabId", tab}, {"locator", {{"css", "#colour"}}}, {"values", {7, "Green"}}});
  EXPECT_EQ(got["navigated"], false) << got.dump();
  EXPECT_EQ(got["target"]["id"], "colour");
  EXPECT_TRUE(got.contains("selected"));
  EXPECT_FALSE(got.contains("doc"));
  EXPECT_FALSE(got.contains("url"));
  // The option was asked for by its label, "Green", but the field's value is that option's own
  // value, "g".
  EXPECT_EQ(page_value(tab, "document.getElementById('colour').value"), "g");
  for (const json::Value& values :
       {json::Value::array(), json::Value{1, 2}, json::Value("Green")}) {
    EXPECT_EQ(
        error("select", {{"tabId", tab}, {"locator", {{"css", "#colour"}}}, {"values", values}}),
        "`values` must be a non-empty array of strings");
  }
  EXPECT_EQ(error("select", {{"tabId", tab}, {"values", {"Green"}}}),
            "pass ref (from snapshot or find) or locator {role, name}");
}

TEST_F(PageToolsOps, ChecksPassFailAndRefuse) {
  const std::string tab = open_page("/form.html");
  // Sets the live value that the `verify_value` rows compare with. The comma expression makes the
  // script answer 1 rather than the text.
  page_value(tab, "(document.getElementById('name').value = 'Ada', 1)");
  struct Case {
    const char* tool;
    json::Value args;
    bool pass;
  };
  // Text is matched whatever its case, so "order FORM" finds "Order form". A value must match
  // whole by default: "Ad" fails against "Ada" and passes only with `exact` false. The string "no"
  // is not a boolean and leaves the comparison exact.
  const std::vector<Case> cases = {
      {"verify_text_visible", {{"text", "Order form"}}, true},
      {"verify_text_visible", {{"text", "order FORM"}}, true},
      {"verify_text_visible", {{"text", "Nowhere"}}, false},
      {"verify_element", {{"role", "button"}, {"name", "Save"}}, true},
      {"verify_element", {{"css", "#off"}, {"state", "disabled"}}, true},
      {"verify_element", {{"role", "button"}, {"name", "Missing"}}, false},
      {"verify_value", {{"locator", {{"css", "#name"}}}, {"value", "Ada"}}, true},
      {"verify_value", {{"locator", {{"css", "#name"}}}, {"value", "Ad"}}, false},
      {"verify_value", {{"locator", {{"css", "#name"}}}, {"value", "Ad"}, {"exact", "no"}}, false},
      {"verify_value", {{"locator", {{"css", "#name"}}}, {"value", "Ad"}, {"exact", false}}, true},
  };
  for (const Case& c : cases) {
    json::Value args = c.args;
    args["tabId"] = tab;
    // A check that fails is still an ordinary answer, with `pass` false and its evidence, not a
    // tool error.
    const json::Value got = value(c.tool, args);
    EXPECT_EQ(got["pass"], c.pass) << c.tool << " " << args.dump() << " -> " << got.dump();
    EXPECT_TRUE(got["evidence"].is_string());
  }
  EXPECT_EQ(label("verify_text_visible", {{"tabId", tab}, {"text", "Order"}}),
            "a check of tab " + tab);

  // A ref wins over a locator; the locator's faults are not even looked at.
  const std::string ref = value("find", {{"tabId", tab}, {"css", "#save"}})["matches"][0]["ref"];
  EXPECT_EQ(value("verify_element", {{"tabId", tab}, {"ref", ref}, {"role", "?!"}})["pass"], true);

  EXPECT_EQ(error("verify_text_visible", {{"tabId", tab}, {"text", std::string(2001, 'x')}}),
            "text longer than 2000 characters");
  // Exactly 2000 characters is still within the limit: the page is searched and the check merely
  // fails.
  EXPECT_EQ(
      value("verify_text_visible", {{"tabId", tab}, {"text", std::string(2000, 'x')}})["pass"],
      false);
  EXPECT_EQ(error("verify_text_visible", {{"tabId", tab}}), "missing string argument `text`");
  EXPECT_EQ(error("verify_value", {{"tabId", tab}, {"locator", {{"css", "#name"}}}}),
            "missing string argument `value`");
  EXPECT_EQ(error("verify_element", {{"tabId", tab}, {"ref", "x1"}}),
            "not a ref: x1 (refs look like e12)");
}

TEST_F(PageToolsOps, AFailingCheckWaitsItsTimeoutInThePage) {
  const std::string tab = open_page("/form.html");
  // The script answers at once and the text changes 600 ms later, so the check below has to keep
  // looking after a first miss.
  page_value(tab,
             "(setTimeout(() => document.getElementById('status').textContent = 'Later', 600), 1)");
  const auto start = std::chrono::steady_clock::now();
  const json::Value late =
      value("verify_text_visible", {{"tabId", tab}, {"text", "Later"}, {"timeoutMs", 5000}});
  EXPECT_EQ(late["pass"], true) << late.dump();
  // Passing well before the 5000 ms timeout shows that the check ends when the text appears
  // instead of sitting out its full wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  const json::Value never =
      value("verify_text_visible", {{"tabId", tab}, {"text", "Never"}, {"timeoutMs", 700}});
  EXPECT_EQ(never["pass"], false);
}

TEST_F(PageToolsOps, EvaluateAnswersTheValueAsText) {
  const std::string tab = open_page("/form.html");
  // The parentheses make the braces an object literal; without them JavaScript would read a block.
  EXPECT_EQ(value("evaluate", {{"tabId", tab}, {"expression", "({b: 1, a: [2, 'x']})"}}),
            (json::Value{{"a", {2, "x"}}, {"b", 1}}));
  // JSON has no undefined, so it comes back as null.
  EXPECT_EQ(value("evaluate", {{"tabId", tab}, {"expression", "undefined"}}), json::Value());
  EXPECT_EQ(label("evaluate", {{"tabId", tab}, {"expression", "1"}}),
            "the value of an expression evaluated in tab " + tab);
  // One byte over the limit; even blanks count towards the length.
  EXPECT_EQ(error("evaluate", {{"tabId", tab}, {"expression", std::string(100001, ' ')}}),
            "expression longer than 100000 bytes");
}

}  // namespace
}  // namespace velkor
