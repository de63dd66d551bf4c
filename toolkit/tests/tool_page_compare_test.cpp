// Which calls of the page library compare the page with what a test gives, and so are given the
// run's secrets to mask it with: a CSS selector that compares a value counts wherever a test
// gives one, and the calls that take none, or only plain selectors, run as they are.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "tools/page_compare.hpp"

namespace json = velkor::json;

namespace {

TEST(ToolPageCompare, ASelectorThatComparesAValueCountsWhereverItIsGiven) {
  struct Case {
    std::string op;
    json::Value args;
    bool compares;
  };
  const auto list = [](std::initializer_list<const char*> items) {
    json::Value out = json::Value::array();
    for (const char* item : items) out.push_back(item);
    return out;
  };
  const std::vector<Case> cases = {
      {"verifyText", {{"text", "Welcome"}}, true},
      {"find", {{"role", "button"}, {"name", "Save"}}, true},
      {"find", {{"css", "#ro[value^=\"K\"]"}}, true},
      {"find", {{"css", "input[name]"}}, false},
      {"point", {{"locator", {{"css", "a[href*=\"token=K\"]"}}}}, true},
      {"point", {{"locator", {{"css", "#save"}}}}, false},
      {"markAction", {{"locator", {{"css", "[data-key$=\"K\"]"}}}, {"caption", "click"}}, true},
      {"uploadTarget", {{"locator", {{"css", "#ro[value^=\"K\"]"}}}}, true},
      // A picture of an element, and the elements a picture covers.
      {"shotBegin", {{"selector", "#ro[value^=\"K\"]"}, {"masks", list({})}}, true},
      {"shotBegin",
       {{"selector", nullptr}, {"masks", list({".note", "form:has([value^=K])"})}},
       true},
      {"shotBegin", {{"selector", "#ro"}, {"masks", list({".note", "[data-key]"})}}, false},
      {"shotBegin", {{"selector", nullptr}, {"masks", list({})}, {"viewport", false}}, false},
      // What a layout check skips.
      {"layoutCheck", {{"ignore", list({"#banner", "a[href*=\"token=K\"]"})}}, true},
      {"layoutCheck", {{"ignore", list({"#banner", ".cookie"})}, {"max", 200}}, false},
      {"layoutMarks", {{"boxes", json::Value::array()}}, false},
      {"info", json::Value::object(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velkor::tools::compares_page_text(c.op, c.args), c.compares)
        << c.op << " " << c.args.dump();
}

}  // namespace
