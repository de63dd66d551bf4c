// The rules of a script's tool call that hold before the tool layer sees it.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"
#include "script/tool_calls.hpp"

namespace velkor {
namespace {

// Checks the small functions that a script's call passes through, with plain values and no host,
// session or sandbox. They decide whether a call is refused and whether that is audited, fill in
// the tab, project and environment the script left out, and build the names used for the tool and
// its audit line. Most tests are tables, where a new rule is a new row.
TEST(ScriptToolCalls, Refusals) {
  const catalog::ToolSwitches on = catalog::command_line_switches();
  catalog::ToolSwitches script_off = on;
  script_off.switches[12] = 0;
  catalog::ToolSwitches dev_off = on;
  // Turns scripts off by another road than switch 12; the cases expect the same message for both.
  dev_off.developer_mode = 2;
  const std::string turned_off =
      "run_script was turned off by the user (Velkor \u2192 Settings \u2192 Developer)";
  struct Case {
    std::string name;
    json::Value args;
    catalog::ToolSwitches switches;
    std::optional<std::string> message;
    bool audited;
  };
  // The rows also fix the order of the checks. test_run keeps its own message with the group off,
  // so names come before switches; no_such_tool with developer_mode at 2 is told of the switch, so
  // an unknown name does not get past it.
  const std::vector<Case> cases = {
      {"click", json::Value::object(), on, std::nullopt, false},
      {"click", json::Value::array(), on, "arguments must be an object", false},
      {"run_script", json::Value::object(), on, "run_script cannot call itself", true},
      {"test_run", json::Value::object(), script_off,
       "test_run cannot run inside a script: call the test_run tool directly", true},
      {"request_evidence", json::Value::object(), on,
       "request_evidence cannot run inside a script: call the request_evidence tool directly",
       true},
      {"click", json::Value::object(), script_off, turned_off, true},
      {"no_such_tool", json::Value::object(), dev_off, turned_off, true},
      {"no_such_tool", json::Value::object(), on, std::nullopt, false},  // left to the gate
  };
  for (const Case& c : cases) {
    auto refusal = script::refuse_script_call(c.name, c.args, c.switches);
    // Past this line either both hold a message or neither does, so *c.message can be read below.
    // Rows without a refusal leave the loop there, and their audited value is not compared.
    ASSERT_EQ(refusal.has_value(), c.message.has_value()) << c.name;
    if (!refusal) continue;
    EXPECT_EQ(refusal->message, *c.message) << c.name;
    EXPECT_EQ(refusal->audited, c.audited) << c.name;
  }
}

TEST(ScriptToolCalls, DefaultTab) {
  struct Case {
    std::string name;
    json::Value args;
    json::Value after;
  };
  // A tabId already present is kept even when it is the number 7, so a script's mistake is not
  // hidden by the default. list_tabs and test_list take no tab and get none.
  const std::vector<Case> cases = {
      {"click",
       {{"locator", {{"text", "Buy"}}}},
       {{"locator", {{"text", "Buy"}}}, {"tabId", "t1"}}},
      {"click", {{"tabId", 7}}, {{"tabId", 7}}},
      {"list_tabs", json::Value::object(), json::Value::object()},
      {"request_run", {{"id", "x"}}, {{"id", "x"}, {"tabId", "t1"}}},
      {"test_list", json::Value::object(), json::Value::object()},
  };
  for (const Case& c : cases) {
    // fill_default_tab changes its argument in place, so it works on a copy of the row.
    json::Value args = c.args;
    script::fill_default_tab(c.name, args, "t1");
    EXPECT_EQ(args, c.after) << c.name;
  }
  // Without a default tab no key is added, not even a null one.
  json::Value none = json::Value::object();
  script::fill_default_tab("click", none, std::nullopt);
  EXPECT_EQ(none, json::Value::object());
  // A tabId that is not a string counts as no tab here, though filling leaves it in the arguments.
  EXPECT_EQ(script::tab_of_arguments({{"tabId", 7}}), std::nullopt);
  EXPECT_EQ(script::tab_of_arguments({{"tabId", "t2"}}), "t2");
}

TEST(ScriptToolCalls, RequestRunDefaults) {
  script::ScriptProjectDefaults project{"shop", "staging", true};
  EXPECT_EQ(script::fill_default_project_env(project, {{"id", "a"}}),
            json::Value({{"id", "a"}, {"project", "shop"}, {"env", "staging"}}));
  // A key that is present counts as given, even with null as its value, so neither default
  // replaces it.
  EXPECT_EQ(script::fill_default_project_env(project, {{"project", nullptr}, {"env", "x"}}),
            json::Value({{"project", nullptr}, {"env", "x"}}));
  // With env_declared false, "staging" is held back and the project is still filled in.
  project.env_declared = false;
  EXPECT_EQ(script::fill_default_project_env(project, json::Value::object()),
            json::Value({{"project", "shop"}}));
  EXPECT_EQ(script::fill_default_project_env(std::nullopt, {{"id", "a"}}),
            json::Value({{"id", "a"}}));
  // Arguments that are no object come back unchanged; refusing them is left to refuse_script_call.
  EXPECT_EQ(script::fill_default_project_env(project, json::Value::array()), json::Value::array());
}

TEST(ScriptToolCalls, GuardAndAuditTexts) {
  // Reads are answered by the tool (or the gate); only actions are followed by the check.
  EXPECT_FALSE(script::guard_checks_call(true, "find"));
  EXPECT_FALSE(script::guard_checks_call(true, "list_tabs"));
  EXPECT_TRUE(script::guard_checks_call(true, "navigate"));
  EXPECT_TRUE(script::guard_checks_call(true, "open_tab"));
  // With the first argument false, even an action such as navigate gets no check.
  EXPECT_FALSE(script::guard_checks_call(false, "navigate"));
  EXPECT_TRUE(script::guard_checks_call(true, "fill"));  // the credential fill types
  // A script alias runs its row's tool; any other name, a tool's own or not, is left as it is.
  for (const auto& [name, tool] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"fill", "type"},
           {"verifyText", "verify_text_visible"},
           {"network", "network_requests"},
           {"click", "click"},
           {"type", "type"},
           {"no_such_tool", "no_such_tool"},
       }) {
    EXPECT_EQ(script::script_call_tool(name), tool) << name;
  }
  // The cut to 40 characters applies to the name alone: with the 11 of the prefix the text is 51
  // long.
  EXPECT_EQ(script::script_audit_tool_text(std::string(50, 'n')),
            "run_script:" + std::string(40, 'n'));
  EXPECT_EQ(script::script_audit_via_text("0badc0de"), "run_script:0badc0de");
}

}  // namespace
}  // namespace velkor
