// A script's tool calls on their road to the tool layer: the script-only refusals, the default
// tab, the gate, the audit line of every call, and whole scripts in the real sandbox.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "json/value_fwd.hpp"
#include "script/serve_tools.hpp"
#include "tool_layer_support.hpp"

namespace velkor::script {
namespace {

using testing::js;
using testing::ToolLayerFixture;

// Sends tool calls the way a script does, to a test host that shares one tab, and checks the
// answers and the audit lines they leave. The fixture has two ways in: call hands one tool call
// straight to call_tool_from_script, while run_script runs JavaScript in the sandbox, where the
// velkor object makes the calls. Both use the run id r-42. Audit lines pile up within a fixture,
// so tests depend on the order of their calls, and each test builds a fixture of its own.
struct ScriptRoadFixture : ToolLayerFixture {
  // The address matters to the tests below: the patterns "/orders" and "orders" match it and
  // "nowhere" does not. No tab t9 is added, so a call that names it meets the missing-tab refusal.
  ScriptRoadFixture() { host->add_tab("t1", "http://127.0.0.1:8000/orders/7"); }

  // Passes a null step hook, so a test that needs one has to call call_tool_from_script itself.
  // Without a default tab the arguments go in as the test wrote them.
  sandbox::CallAnswer call(std::string name, json::Value args,
                           std::optional<std::string> default_tab = std::nullopt) {
    return rt.run(call_tool_from_script(std::move(name), std::move(args), context(), "r-42",
                                        std::move(default_tab), nullptr));
  }

  // The script's own limit is 60 seconds and the wait around it 120, so a script that hangs is due
  // to end by its own limit first.
  Result<ScriptRunOutput> run_script(std::string source,
                                     std::optional<std::string> default_tab = "t1") {
    ScriptRunRequest request;
    request.source = std::move(source);
    request.run_id = "r-42";
    request.time_limit.timeout = std::chrono::seconds(60);
    request.stop_flag = std::make_shared<sandbox::StopFlag>();
    request.switches = state->switches();
    request.services = tool_layer_script_services(context(), "r-42", std::move(default_tab));
    return rt.run(run_script_in_sandbox(std::move(request)), std::chrono::seconds(120));
  }
};

TEST(ScriptToolRoad, RefusalsAndTheirAuditLines) {
  ScriptRoadFixture f;
  EXPECT_EQ(f.call("list_tabs", js("[1]")).error().text(), "arguments must be an object");
  // Arguments that are no object are refused without an audit line. This has to be checked before
  // the cases below add theirs.
  EXPECT_TRUE(f.audit_lines().empty());

  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"run_script", "run_script cannot call itself"},
      {"test_run", "test_run cannot run inside a script: call the test_run tool directly"},
      {"services_list",
       "services_list cannot run inside a script: call the services_list tool directly"},
      {"no_such_tool", "unknown tool no_such_tool"},
      {"click", "tab t9 does not exist or is not shared with AI"},
  };
  // The same arguments go to all five tools. The first four are refused for their name although t9
  // is missing too; click is the one whose error speaks of the tab.
  for (const Case& c : cases)
    EXPECT_EQ(f.call(c.name, js(R"({"tabId":"t9"})")).error().text(), c.error);
  const auto lines = f.audit_lines();
  // Must stop the test on a mismatch, because the loop uses the index of a line to read cases[i].
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["tool"], "run_script:" + cases[i].name);
    EXPECT_EQ(lines[i]["via"], "run_script:r-42");
    EXPECT_EQ(lines[i]["error"], cases[i].error);
    // The tab is recorded as the call named it, even for a tool that does not exist.
    EXPECT_EQ(lines[i]["tabId"], "t9");
    EXPECT_EQ(lines[i]["session"], 1);
  }

  // With the script group off every call but the named ones is refused, and audited.
  catalog::ToolSwitches off = catalog::command_line_switches();
  // Index 12 is the script group's switch. The copy changes nothing until set_switches hands it to
  // the session.
  off.switches[12] = 0;
  f.session->set_switches(off);
  EXPECT_EQ(f.call("list_tabs", js("{}")).error().text(),
            "run_script was turned off by the user (Velkor \u2192 Settings \u2192 Developer)");
  // The refusal by name wins over the one for the switched-off group, so the message still tells
  // the user which tool to call directly.
  EXPECT_EQ(f.call("test_run", js("{}")).error().text(),
            "test_run cannot run inside a script: call the test_run tool directly");
  // Five lines from the cases and two from the calls just made, 7 in all; the call with an array
  // at the top still counts for none.
  EXPECT_EQ(f.audit_lines().size(), std::size(cases) + 2);
}

TEST(ScriptToolRoad, DefaultTabAndValues) {
  ScriptRoadFixture f;
  auto checked = f.call("verify_url", js(R"({"pattern":"/orders"})"), "t1");
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_EQ((*checked)["pass"], true);
  // The arguments named no tab, so t1 in the audit line shows that the default was filled in
  // before the line was written.
  EXPECT_EQ(f.audit_lines().back()["tabId"], "t1");
  // A tabId that is not a string stays as it is and names no tab.
  EXPECT_EQ(f.call("verify_url", js(R"({"pattern":"/orders","tabId":7})"), "t1").error().text(),
            "tab  does not exist or is not shared with AI");
  // A tool without a tab gets none added.
  auto tabs = f.call("list_tabs", js("{}"), "t1");
  ASSERT_TRUE(tabs);
  EXPECT_EQ((*tabs)["tabs"][0]["id"], "t1");
  EXPECT_FALSE(f.audit_lines().back().contains("tabId"));
  EXPECT_EQ(f.call(std::string(50, 'n'), js("{}")).error().text(),
            "unknown tool " + std::string(50, 'n'));
  // The error quotes all 50 characters of the name, but the audit line keeps the first 40 after
  // its prefix.
  EXPECT_EQ(f.audit_lines().back()["tool"], "run_script:" + std::string(40, 'n'));
}

TEST(ScriptToolRoad, BatchesGoToTheStepHookWhenThereIsOne) {
  ScriptRoadFixture f;
  int asked = 0;
  // Answering nullopt lets the step go on. The lambda holds asked by reference and the call gets a
  // pointer to hook, so both must live until rt.run has returned.
  tools::BatchStepHook hook = [&](std::string, json::Value) -> Async<std::optional<std::string>> {
    ++asked;
    co_return std::nullopt;
  };
  auto got = f.rt.run(call_tool_from_script(
      "batch", js(R"({"steps":[{"tool":"verify_url","args":{"pattern":"orders"}}]})"), f.context(),
      "r-42", "t1", &hook));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ((*got)["ok"], true);
  EXPECT_EQ(asked, 1);
  // The batch's own line comes after its steps' lines.
  const auto lines = f.audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["tool"], "batch:verify_url");
  EXPECT_EQ(lines[1]["tool"], "run_script:batch");
}

TEST(ScriptToolRoad, WholeScriptInTheSandbox) {
  ScriptRoadFixture f;
  // The second batch step looks for "nowhere" and fails, so stoppedAt is 1, counting steps from
  // zero. The caught error carries the tool's name next to its message.
  auto out = f.run_script(R"(
    const tabs = await velkor.listTabs();
    const check = await velkor.verifyUrl({pattern: '/orders'});
    const batch = await velkor.batch({steps: [
      {tool: 'verify_url', args: {pattern: 'orders'}},
      {tool: 'verify_url', args: {pattern: 'nowhere'}}]});
    let refused = '';
    try { await velkor.click({ref: 'e1'}); } catch (e) { refused = e.message + ' / ' + e.tool; }
    return {ids: tabs.tabs.map(t => t.id), pass: check.pass, stoppedAt: batch.stoppedAt, refused};
  )");
  ASSERT_TRUE(out) << out.error().text();
  // Two levels can fail: out says whether the run gave a report at all, and ok inside it whether
  // the script itself succeeded.
  ASSERT_EQ(out->result["ok"], true) << out->result.dump();
  EXPECT_EQ(out->result["result"], js(R"({"ids":["t1"],"pass":true,"stoppedAt":1,
      "refused":"this test host does not do that / click"})"));
  // listTabs, verifyUrl, batch and click make 4: the batch counts once whatever its steps, and the
  // refused click counts as well.
  EXPECT_EQ(out->result["calls"], 4);
}

TEST(ScriptToolRoad, HostileArgumentsLeaveTheStateAsItWas) {
  ScriptRoadFixture f;
  // attempt pushes one string per call, the answer as JSON text or the error's message, so
  // answers[i] belongs to the i-th attempt and a refusal does not end the script.
  auto out = f.run_script(R"(
    const answers = [];
    const attempt = async (fn) => {
      try { answers.push(JSON.stringify(await fn())); } catch (e) { answers.push(e.message); }
    };
    let deep = {};
    for (let i = 0; i < 300; i++) deep = {d: deep};
    await attempt(() => velkor.batch({steps: [{tool: 'verify_url', args: deep}]}));
    await attempt(() => velkor.verifyUrl({pattern: 'x'.repeat(3000)}));
    await attempt(() => velkor.verifyUrl({pattern: 'x'.repeat(3000000)}));
    await attempt(() => velkor.verifyUrl({pattern: NaN}));
    await attempt(() => velkor.verifyUrl({pattern: 'orders', timeoutMs: Infinity}));
    await attempt(() => velkor.batch({steps: new Array(5000).fill({tool: 'verify_url'})}));
    await attempt(() => velkor.batch({steps: [{tool: 'batch', args: {steps: []}}]}));
    await attempt(() => velkor.listTabs({url: 42, extra: [1, 2, {x: null}]}));
    return answers;
  )");
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->result["ok"], true) << out->result.dump();
  const json::Value& answers = out->result["result"];
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_TRUE(answers[0].get<std::string>().starts_with("bad arguments: recursion limit exceeded"))
      << answers[0].dump();
  EXPECT_EQ(answers[1], "pattern must be 1 to 2000 characters");
  // 3000000 characters break the pattern's limit of 2000 too, but the size of the whole call is
  // checked first. The 3000 characters above pass that check and meet the pattern's own rule.
  EXPECT_EQ(answers[2],
            "bad arguments: longer than 2097152 bytes of JSON (2 MiB), the most one call takes: "
            "pass less");
  // JSON has no NaN, so the pattern does not arrive as a string and is reported as missing.
  // Infinity has no JSON form either, yet as a timeoutMs it does not stop the next call from
  // passing.
  EXPECT_EQ(answers[3], "missing string argument `pattern`");
  EXPECT_EQ(js(answers[4].get<std::string>())["pass"], true);
  EXPECT_EQ(answers[5], "a batch has 1 to 30 steps");
  EXPECT_TRUE(answers[6].get<std::string>().find("batch cannot run in a batch") !=
              std::string::npos);
  EXPECT_EQ(js(answers[7].get<std::string>())["tabs"].size(), 1u);
  // After all these calls, refused or answered, no claim on the tab is left behind.
  EXPECT_FALSE(f.state->tab_claim_of("t1"));
}

}  // namespace
}  // namespace velkor::script
