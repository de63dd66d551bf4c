// Element targets: refs and locators, each message, and the order in which faults are found.
#include <gtest/gtest.h>

#include "json/value_fwd.hpp"
#include "tool_layer_support.hpp"
#include "tools/targets.hpp"

namespace velkor::tools {
namespace {

using testing::js;

// Folds a parse into one string, so a row that is wrongly accepted shows up as "ok" against the
// expected message and error() is never called on a successful result.
std::string locator_error(std::string_view text) {
  auto got = parse_locator(js(text));
  return got ? "ok" : got.error().text();
}

TEST(ElementTargets, Refs) {
  // Seven digits are the most a ref may have: e1234567 passes and the eight-digit e12345678 below
  // does not. An accepted ref comes back unchanged.
  for (std::string_view ref : {"e0", "e1", "e1234567"}) EXPECT_EQ(parse_ref(ref), ref);
  // Each entry breaks one rule: too many digits, a capital E, no digits, a letter after the
  // digits, a space before or after, and no text at all. Spaces are not trimmed, unlike around a
  // css selector.
  for (std::string_view bad : {"e12345678", "E12", "e", "e1a", " e1", "e1 ", ""}) {
    EXPECT_EQ(parse_ref(bad).error().text(),
              "not a ref: " + std::string(bad) + " (refs look like e12)")
        << bad;
  }
  // The message echoes at most 20 characters of the bad text, with no mark where it was cut: 30
  // letters go in and 20 come out.
  EXPECT_EQ(parse_ref(std::string(30, 'x')).error().text(),
            "not a ref: " + std::string(20, 'x') + " (refs look like e12)");
}

TEST(ElementTargets, LocatorMessages) {
  // One sentence covers several faults: a blank selector, a line break, the control character
  // U+0085 and a length of 501.
  const std::string css_text =
      "locator.css must be a CSS selector of 1 to 500 characters, on one line";
  const std::string role_text =
      "locator.role must be an ARIA role name such as button, link, textbox";
  const std::string nth_text = "locator.nth must be an integer from 0";
  // The text is owned, not viewed, because some rows are built by concatenation and a view would
  // outlive the temporary string.
  struct Case {
    std::string text;
    std::string error;
  };
  // The nth rows carry a valid role, so nth is the only fault there. The escapes sit in raw
  // strings, so the JSON parser decodes them. A selector ending in a line break is refused
  // although outer spaces are merely cut. nth and exact narrow a locator but do not count as one
  // of the four keys it needs.
  const Case cases[] = {
      {R"([])", "locator must be an object {role, name, text, css, nth, exact}"},
      {R"("button")", "locator must be an object {role, name, text, css, nth, exact}"},
      {R"({"css":5})", "locator.css must be a string"},
      {R"({"css":"  "})", css_text},
      {R"({"css":"a\n"})", css_text},
      {R"({"css":"a\u0085b"})", css_text},
      {R"({"css":")" + std::string(501, 'a') + R"("})", css_text},
      {R"({"exact":"yes","name":"a"})", "locator.exact must be a boolean"},
      {R"({"name":1})", "locator.name must be a string"},
      {R"({"name":")" + std::string(501, 'a') + R"("})",
       "locator.name is longer than 500 characters"},
      {R"({"text":[]})", "locator.text must be a string"},
      {R"({"nth":10001,"role":"button"})", nth_text},
      {R"({"nth":1.5,"role":"button"})", nth_text},
      {R"({"nth":-1,"role":"button"})", nth_text},
      {R"({"nth":"1","role":"button"})", nth_text},
      {R"({"role":""})", role_text},
      {R"({"role":"menu-item"})", role_text},
      {R"({"role":")" + std::string(41, 'a') + R"("})", role_text},
      {R"({"role":7})", "locator.role must be a string"},
      {R"({"nth":0,"exact":true})", "a locator needs at least one of role, name, text, css"},
      {R"({})", "a locator needs at least one of role, name, text, css"},
      // Keys are checked in byte order: abc before role, css before role.
      {R"({"role":"x-y","abc":1})",
       "unknown locator key abc: use role, name, text, css, nth, exact"},
      {R"({"role":"x-y","css":""})", css_text},
      {R"({")" + std::string(25, 'k') + R"(":1})",
       "unknown locator key " + std::string(20, 'k') + ": use role, name, text, css, nth, exact"},
  };
  for (const Case& c : cases) EXPECT_EQ(locator_error(c.text), c.error) << c.text;
}

TEST(ElementTargets, LocatorsAreNormalised) {
  // The role is lower-cased and the selector loses its outer spaces. 10000 is the highest nth
  // accepted, as 10001 is refused above, and an explicit false for exact is kept, not dropped.
  EXPECT_EQ(*parse_locator(js(R"({"role":"Button","css":"  #a > b  ","nth":10000,"exact":false})")),
            js(R"({"role":"button","css":"#a > b","nth":10000,"exact":false})"));
  // An empty name is a value and satisfies the rule of at least one key, whereas an empty role or
  // css is refused.
  EXPECT_EQ(*parse_locator(js(R"({"name":""})")), js(R"({"name":""})"));
  const std::string five_hundred(500, 'a');
  EXPECT_TRUE(parse_locator(js(R"({"css":")" + five_hundred + R"("})")));
  // 500 two-byte letters are 500 characters.
  std::string letters;
  // The finished string is 1000 bytes long, so a limit measured with size() would refuse it.
  for (int i = 0; i < 500; ++i) letters += "\u0142";
  EXPECT_TRUE(parse_locator(json::Value{{"text", letters}}));
}

TEST(ElementTargets, TargetArgument) {
  EXPECT_EQ(*parse_target_arg(js(R"({"ref":"e3","locator":{"role":"??"}})"), true),
            js(R"({"ref":"e3"})"));
  // A ref that is not a string counts as absent, so the locator is used.
  EXPECT_EQ(*parse_target_arg(js(R"({"ref":7,"locator":{"role":"link"}})"), true),
            js(R"({"locator":{"role":"link"}})"));
  // With no target required, a missing one gives an empty object; the same arguments with true are
  // refused just below.
  EXPECT_EQ(*parse_target_arg(js(R"({"tabId":"t"})"), false), json::Value::object());
  EXPECT_EQ(parse_target_arg(js(R"({"tabId":"t"})"), true).error().text(),
            "pass ref (from snapshot or find) or locator {role, name}");
  // A string that is not a ref is an error even where the target is optional, while the number 7
  // above was passed over.
  EXPECT_EQ(parse_target_arg(js(R"({"ref":"x"})"), false).error().text(),
            "not a ref: x (refs look like e12)");
  // An explicit null counts as a locator that was given, so it is refused for its type and not
  // treated as missing.
  EXPECT_EQ(parse_target_arg(js(R"({"locator":null})"), false).error().text(),
            "locator must be an object {role, name, text, css, nth, exact}");
  // Here the locator keys stand beside tabId and limit. Those two are left out of the locator
  // without being called unknown, so what remains is empty and meets the usual refusal.
  EXPECT_EQ(parse_find_locator(js(R"({"tabId":"t","limit":5})")).error().text(),
            "a locator needs at least one of role, name, text, css");
  EXPECT_EQ(*parse_find_locator(js(R"({"tabId":"t","role":"LINK","limit":5})")),
            js(R"({"role":"link"})"));
}

// A script's keys: what a check or an action reads passes, anything else is named, as a
// locator key where the locator stands at the top and the key reads as none of the options.
TEST(ElementTargets, ScriptArgumentKeys) {
  // The placeholder is filled at run time, which is why the rows wrap this string in fmt::runtime:
  // fmt otherwise wants a format string it can check while compiling.
  const std::string locator = "unknown locator key {}: use role, name, text, css, nth, exact";
  struct Case {
    std::string_view tool;
    std::string args;
    std::string error;  // "ok" when accepted
  };
  // For verify_element, sate and TimeoutMs resemble options and get the option message, while
  // level and rol are named as locator keys. In the last click row the 30-letter key is the one
  // reported although timeoutMs is written first: in byte order k comes before t. It too is cut to
  // 20 characters.
  const std::vector<Case> cases = {
      {"verify_element", R"({"role":"heading","name":"x","state":"visible","timeoutMs":5})", "ok"},
      {"verify_element", R"({"level":2})", fmt::format(fmt::runtime(locator), "level")},
      {"verify_element", R"({"rol":"heading"})", fmt::format(fmt::runtime(locator), "rol")},
      {"verify_element", R"({"TimeoutMs":5})",
       "unknown option key TimeoutMs: use tabId, ref, state, timeoutMs"},
      {"verify_element", R"({"sate":"visible"})",
       "unknown option key sate: use tabId, ref, state, timeoutMs"},
      {"find", R"({"role":"button","nth":1,"limit":3})", "ok"},
      {"click", R"({"locator":{"css":"#a"},"force":true})", "ok"},
      {"click", R"({"locator":{"css":"#a","level":1}})",
       fmt::format(fmt::runtime(locator), "level")},
      {"type", R"({"locator":{"css":"#pw"},"credential":"shop","field":"password"})", "ok"},
      {"type", R"({"text":"x","delay":1})",
       "unknown option key delay: use tabId, ref, locator, text, fromEval, submit, append, input, "
       "credential, field, secret"},
      {"wait_for", R"({"text":"x","timeout":1})",
       "unknown option key timeout: use tabId, text, ref, gone, networkIdle, navigation, "
       "timeoutMs"},
      {"click", R"({"timeoutMs":1,"force":true,")" + std::string(30, 'k') + R"(":1})",
       "unknown option key " + std::string(20, 'k') +
           ": use tabId, ref, locator, doubleClick, force, input"},
      // Tools that are neither checks nor actions keep their reading.
      {"snapshot", R"({"whatever":1})", "ok"},
      {"list_tabs", R"({"extra":[1]})", "ok"},
  };
  for (const Case& c : cases) {
    const catalog::ToolSpec* spec = catalog::find_tool_spec(c.tool);
    // Stops the test on an unknown tool name, since the next line dereferences the pointer.
    ASSERT_NE(spec, nullptr) << c.tool;
    auto checked = check_script_arg_keys(*spec, js(c.args));
    EXPECT_EQ(checked ? std::string("ok") : checked.error().text(), c.error)
        << c.tool << " " << c.args;
  }
}

}  // namespace
}  // namespace velkor::tools
