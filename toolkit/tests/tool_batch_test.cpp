// Batches: the malformed forms, step refusals, stopping at the first failure, and one audit
// line per step that got past reading.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "tool_layer_support.hpp"
#include "tools/batch.hpp"

namespace velkor::tools {
namespace {

using testing::js;
using testing::ToolLayerFixture;

json::Value verify_step(std::string_view pattern) {
  return json::Value{{"tool", "verify_url"}, {"args", {{"pattern", pattern}}}};
}

struct BatchFixture : ToolLayerFixture {
  BatchFixture() { host->add_tab("t1", "http://127.0.0.1:8000/orders/7"); }

  ToolResult run(json::Value steps, const BatchStepHook* hook = nullptr,
                 catalog::ToolSwitches switches = catalog::command_line_switches()) {
    return rt.run([&]() -> Async<ToolResult> {
      ToolCall call;
      call.tab_id = "t1";
      call.tabs = co_await host->enumerate_tabs();
      call.tab = find_tab_info(call.tabs, "t1");
      call.context = context();
      call.spec = catalog::find_tool_spec("batch");
      call.args = json::Value{{"tabId", "t1"}};
      if (!steps.is_discarded()) call.args["steps"] = std::move(steps);
      call.switches = switches;
      co_return co_await run_batch(call, hook);
    }());
  }

  json::Value value(json::Value steps, const BatchStepHook* hook = nullptr,
                    catalog::ToolSwitches switches = catalog::command_line_switches()) {
    auto got = run(std::move(steps), hook, switches);
    EXPECT_TRUE(got) << got.error().text();
    if (!got) return nullptr;
    auto* labelled = std::get_if<LabelledValue>(&got->shape);
    EXPECT_TRUE(labelled);
    return labelled ? labelled->value : nullptr;
  }

  std::vector<std::string> audited_tools() {
    std::vector<std::string> tools;
    for (const auto& line : audit_lines()) tools.push_back(line["tool"]);
    return tools;
  }
};

const std::string kBatchList =
    "click, type, select, press_key, scroll, wait_for, navigate, back, forward, reload, "
    "hard_reload, find, snapshot, snapshot_diff, verify_text_visible, verify_element, "
    "verify_value, verify_url";

TEST(Batch, MalformedBatchesRunNothing) {
  BatchFixture f;
  struct Case {
    json::Value steps;
    std::string error;
  };
  json::Value thirty_one = json::Value::array();
  for (int i = 0; i < 31; ++i) thirty_one.push_back(verify_step("orders"));
  json::Value thousands = json::Value::array();
  for (int i = 0; i < 5000; ++i) thousands.push_back(verify_step("orders"));
  const Case cases[] = {
      {json::Value::value_t::discarded, "`steps` must be an array of {tool, args}"},
      {js(R"({"tool":"click"})"), "`steps` must be an array of {tool, args}"},
      {js(R"("click")"), "`steps` must be an array of {tool, args}"},
      {json::Value::array(), "a batch has 1 to 30 steps"},
      {thirty_one, "a batch has 1 to 30 steps"},
      {thousands, "a batch has 1 to 30 steps"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.run(c.steps).error().text(), c.error) << c.steps.dump();
  EXPECT_TRUE(f.audit_lines().empty());
  EXPECT_EQ(f.host->page_reads(), 0);
}

TEST(Batch, ThirtyStepsRun) {
  BatchFixture f;
  json::Value steps = json::Value::array();
  for (int i = 0; i < 30; ++i) steps.push_back(verify_step("orders"));
  const json::Value v = f.value(steps);
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["completed"], 30);
  EXPECT_EQ(v["steps"], 30);
  EXPECT_TRUE(v["stoppedAt"].is_null());
  EXPECT_EQ(v["results"].size(), 30u);
  EXPECT_EQ(f.audit_lines().size(), 30u);
}

TEST(Batch, RefusedStepsStopTheBatchAndAreAudited) {
  struct Case {
    json::Value step;
    std::string error;
    std::string audited;
  };
  const Case cases[] = {
      {js(R"({"tool":"batch","args":{"steps":[]}})"),
       "batch cannot run in a batch: use one of " + kBatchList, "batch:batch"},
      {js(R"({"tool":"evaluate"})"), "evaluate cannot run in a batch: use one of " + kBatchList,
       "batch:evaluate"},
      {js(R"({"args":{}})"), " cannot run in a batch: use one of " + kBatchList, "batch:"},
      {js(R"("click")"), " cannot run in a batch: use one of " + kBatchList, "batch:"},
      {json::Value{{"tool", std::string(50, 'z')}},
       std::string(40, 'z') + " cannot run in a batch: use one of " + kBatchList,
       "batch:" + std::string(40, 'z')},
      {js(R"({"tool":"type","args":{"fromEval":"1"}})"),
       "fromEval cannot run in a batch: call type with fromEval on its own (or from run_script)",
       "batch:type"},
  };
  for (const Case& c : cases) {
    BatchFixture f;
    json::Value steps{c.step, verify_step("orders")};
    const json::Value v = f.value(steps);
    EXPECT_EQ(v["ok"], false);
    EXPECT_EQ(v["completed"], 0);
    EXPECT_EQ(v["stoppedAt"], 0);
    ASSERT_EQ(v["results"].size(), 1u);
    EXPECT_EQ(v["results"][0]["error"], c.error);
    EXPECT_EQ(v["results"][0]["ok"], false);
    EXPECT_FALSE(v["results"][0].contains("result"));
    EXPECT_EQ(f.audited_tools(), std::vector<std::string>{c.audited});
    EXPECT_EQ(f.audit_lines()[0]["error"], c.error);
  }
}

TEST(Batch, GroupsSwitchedOffRefuseTheirSteps) {
  BatchFixture f;
  catalog::ToolSwitches switches = catalog::command_line_switches();
  switches.switches[2] = 0;
  const json::Value v = f.value(json::Value::array({js(R"({"tool":"click","args":{"ref":"e1"}})")}),
                                nullptr, switches);
  EXPECT_EQ(v["results"][0]["error"],
            "the click tool is turned off by the user (Velkor \u2192 Settings \u2192 Developer)");
  EXPECT_EQ(v["stoppedAt"], 0);
}

TEST(Batch, StopsAtTheFirstFailedStep) {
  BatchFixture f;
  const json::Value v =
      f.value(json::Value{verify_step("orders"), verify_step("nowhere"), verify_step("orders")});
  EXPECT_EQ(v["ok"], false);
  EXPECT_EQ(v["completed"], 1);
  EXPECT_EQ(v["stoppedAt"], 1);
  ASSERT_EQ(v["results"].size(), 2u);
  EXPECT_EQ(
      v["results"][0],
      js(R"({"ok":true,"result":{"evidence":"the tab is at http://127.0.0.1:8000/orders/7, which contains the text","pass":true},"step":0,"tool":"verify_url"})"));
  EXPECT_EQ(v["results"][1]["ok"], false);
  EXPECT_EQ(v["results"][1]["result"]["pass"], false);
  // A test that ran the batch is told why it stopped in the check's own words.
  const std::string evidence = v["results"][1]["result"].value("evidence", "");
  EXPECT_FALSE(evidence.empty()) << v.dump(1);
  const auto stopped = stopped_batch_error(v);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->text(), "the batch stopped at step 2 (verify_url): " + evidence);
  // The third step was neither run nor audited.
  EXPECT_EQ(f.audited_tools(), (std::vector<std::string>{"batch:verify_url", "batch:verify_url"}));
  for (const auto& line : f.audit_lines()) {
    EXPECT_EQ(line["tabId"], "t1");
    EXPECT_EQ(line["ok"], true);
    EXPECT_FALSE(line.contains("via"));
  }
}

// Why a batch stopped, from the last step of its answer: its error, its action that did not
// happen, its check's evidence, or how long its wait waited, the step counted from 1 (the
// answer's own index counts from 0); nothing for a batch that ran whole.
TEST(Batch, AStoppedBatchSaysWhyInItsLastStepsWords) {
  const struct {
    const char* answer;
    const char* why;  // nullptr: no failure
  } cases[] = {
      {R"({"ok":true,"results":[{"step":0,"tool":"click","ok":true,"result":{"ok":true}}]})",
       nullptr},
      {R"({"ok":false,"results":[{"step":0,"tool":"click","ok":false,"error":"refused"}]})",
       "the batch stopped at step 1 (click): refused"},
      {R"({"ok":false,"results":[{"step":0,"tool":"scroll","ok":false,)"
       R"("result":{"ok":false,"error":"stale ref e4"}}]})",
       "the batch stopped at step 1 (scroll): stale ref e4"},
      {R"({"ok":false,"results":[{"step":0,"tool":"scroll","ok":false,"result":{"ok":false}}]})",
       "the batch stopped at step 1 (scroll): the action did not happen"},
      {R"({"ok":false,"results":[{"step":0,"tool":"find","ok":true},{"step":1,)"
       R"("tool":"verify_text_visible","ok":false,)"
       R"("result":{"pass":false,"evidence":"the text is not on the page"}}]})",
       "the batch stopped at step 2 (verify_text_visible): the text is not on the page"},
      {R"({"ok":false,"results":[{"step":2,"tool":"wait_for","ok":false,)"
       R"("result":{"met":false,"waitedMs":5000}}]})",
       "the batch stopped at step 3 (wait_for): the condition was not met within 5000 ms"},
      {R"({"ok":false,"results":[{"tool":"wait_for","ok":false,"result":{"met":false}}]})",
       "the batch stopped at step 1 (wait_for): the condition was not met"},
      {R"({"ok":false,"results":[]})", "the batch stopped at a step that failed"},
  };
  for (const auto& c : cases) {
    const auto stopped = stopped_batch_error(js(c.answer));
    if (!c.why) {
      EXPECT_FALSE(stopped) << c.answer;
      continue;
    }
    ASSERT_TRUE(stopped) << c.answer;
    EXPECT_EQ(stopped->text(), c.why) << c.answer;
  }
}

TEST(Batch, FirstStepFailingItsCheck) {
  BatchFixture f;
  const json::Value v = f.value(json::Value::array({verify_step("checkout")}));
  EXPECT_EQ(v["ok"], false);
  EXPECT_EQ(v["completed"], 0);
  EXPECT_EQ(v["stoppedAt"], 0);
  EXPECT_EQ(v["results"].size(), 1u);
}

TEST(Batch, StepsRunOnTheBatchTab) {
  BatchFixture f;
  f.host->add_tab("t2", "http://127.0.0.1:8000/other");
  json::Value step = verify_step("orders");
  step["args"]["tabId"] = "t2";
  const json::Value v = f.value(json::Value::array({step}));
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["results"][0]["result"]["evidence"],
            "the tab is at http://127.0.0.1:8000/orders/7, which contains the text");
}

TEST(Batch, TheHookIsAskedAfterTheGate) {
  BatchFixture f;
  std::vector<json::Value> asked;
  BatchStepHook hook = [&](std::string tool,
                           json::Value args) -> Async<std::optional<std::string>> {
    asked.push_back({{"tool", tool}, {"args", args}});
    if (asked.size() == 2) co_return "refused by the run";
    co_return std::nullopt;
  };
  const json::Value v = f.value(
      json::Value{verify_step("orders"), verify_step("orders"), js(R"({"tool":"evaluate"})")},
      &hook);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["args"], js(R"({"pattern":"orders","tabId":"t1"})"));
  EXPECT_EQ(v["results"][1]["error"], "refused by the run");
  EXPECT_EQ(v["stoppedAt"], 1);
}

TEST(Batch, ThroughTheDispatcher) {
  BatchFixture f;
  auto got = f.call("batch", json::Value{{"tabId", "t1"}, {"steps", {verify_step("orders")}}});
  ASSERT_TRUE(got) << got.error().text();
  auto* labelled = std::get_if<LabelledValue>(&got->shape);
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->label, "the results of a batch of 1 steps in tab t1");
  EXPECT_EQ(labelled->value["ok"], true);
}

}  // namespace
}  // namespace velkor::tools
