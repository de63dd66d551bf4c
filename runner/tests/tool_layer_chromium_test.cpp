// The tool layer on a real browser: a script in the sandbox opens a tab on a loopback page,
// lists the tabs, checks the address and runs a batch, every call through the gate, the
// dispatcher and the command line's page host on Debian's Chromium; checks on a tab that closed
// are refused as every other call on it is.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <thread>

#include "audit/audit.hpp"
#include "fixtures/chromium_tab.hpp"
#include "json/value_fwd.hpp"
#include "script/serve_tools.hpp"
#include "server/state.hpp"
#include "temp_dir.hpp"
#include "tool_call.hpp"

namespace velkor {
namespace {

class ToolLayerChromiumTest : public testing::ChromiumTabTest {
 protected:
  void SetUp() override {
    ChromiumTabTest::SetUp();
    server_.page("/orders/7", "<!doctype html><title>Order 7</title><p>order seven</p>");
    audit_ = std::make_shared<audit::AuditLog>(dir_.path() / "audit.log", 1 << 20);
    state_ = std::make_shared<server::ServerState>(
        host_, std::make_shared<server::HostSession>(catalog::command_line_switches()), audit_);
    state_->set_runtime(rt_.executor(), rt_.executor());
    server::ClientSession cli;
    cli.client_name = "velkor-test";
    state_->add_session(1, std::move(cli));
  }

  Result<script::ScriptRunOutput> run(std::string source) {
    script::ScriptRunRequest request;
    request.source = std::move(source);
    request.run_id = "r-e2e";
    request.time_limit.timeout = std::chrono::seconds(90);
    request.stop_flag = std::make_shared<sandbox::StopFlag>();
    request.switches = state_->switches();
    request.services =
        script::tool_layer_script_services(tools::ToolContext{state_, 1}, "r-e2e", std::nullopt);
    return rt_.run(script::run_script_in_sandbox(std::move(request)), std::chrono::seconds(150));
  }

  testing::TempDir dir_;
  std::shared_ptr<audit::AuditLog> audit_;
  std::shared_ptr<server::ServerState> state_;
};

TEST_F(ToolLayerChromiumTest, AScriptDrivesATabThroughTheDispatcher) {
  const std::string page = server_.url("/orders/7");
  auto out = run(R"(
    const opened = await velkor.openTab({url: ')" +
                 page + R"('});
    const listed = await velkor.listTabs();
    const check = await velkor.verifyUrl({tabId: opened.tabId, pattern: 'http://127.0.0.1:*/orders/*'});
    const batch = await velkor.batch({tabId: opened.tabId, steps: [
      {tool: 'verify_url', args: {pattern: '/orders/7'}},
      {tool: 'verify_url', args: {pattern: '/cart'}},
      {tool: 'verify_url', args: {pattern: '/orders'}}]});
    let refused = '';
    try { await velkor.verifyUrl({tabId: 'no-such-tab', pattern: 'x'}); } catch (e) { refused = e.message; }
    return {opened, listed, check, batch, refused};
  )");
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->result["ok"], true) << out->result.dump(2);
  const json::Value& r = out->result["result"];

  const std::string tab = r["opened"]["tabId"];
  EXPECT_EQ(r["opened"]["loaded"], true);
  EXPECT_EQ(r["opened"]["window"], "main");
  EXPECT_EQ(r["opened"]["note"], "The tab is shared with you. snapshot it next.");

  ASSERT_EQ(r["listed"]["tabs"].size(), 1u) << r["listed"].dump();
  const json::Value& row = r["listed"]["tabs"][0];
  EXPECT_EQ(row["id"], tab);
  EXPECT_EQ(row["url"], page);
  EXPECT_EQ(row["title"], "Order 7");
  EXPECT_EQ(row["mine"], true);
  EXPECT_FALSE(r["listed"].contains("note"));

  EXPECT_EQ(r["check"]["pass"], true);
  EXPECT_EQ(r["check"]["evidence"], "the tab is at " + page + ", which matches the pattern");

  EXPECT_EQ(r["batch"]["ok"], false);
  EXPECT_EQ(r["batch"]["completed"], 1);
  EXPECT_EQ(r["batch"]["stoppedAt"], 1);
  EXPECT_EQ(r["batch"]["results"].size(), 2u);
  EXPECT_EQ(r["refused"], "tab no-such-tab does not exist or is not shared with AI");

  // The session's claim on the tab it opened, and one audit line per call and batch step.
  EXPECT_EQ(state_->tab_claim_of(tab)->owner, "session:1");
  std::vector<std::string> tools;
  const std::string log = testing::read_file(dir_.path() / "audit.log");
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find('\n', start);
    tools.push_back(json::Value::parse(log.substr(start, end - start))["tool"]);
    start = end + 1;
  }
  EXPECT_EQ(tools, (std::vector<std::string>{"run_script:open_tab", "run_script:list_tabs",
                                             "run_script:verify_url", "batch:verify_url",
                                             "batch:verify_url", "run_script:batch",
                                             "run_script:verify_url"}));
}

// A check is gated on the host's own list of tabs, a read on the browser's: both find a tab
// that closed from the browser's side gone, with the same answer, and check an open one alike.
TEST_F(ToolLayerChromiumTest, AChecksGateFindsAClosedTabGoneAsEveryCallsGateDoes) {
  const std::string open = open_loaded("/orders/7");
  const std::string closing = open_loaded("/orders/7");
  auto target = host_->find_tab(closing);
  ASSERT_TRUE(target) << target.error().text();
  ASSERT_TRUE(rt_.run(engine::send_cdp_command(engine_.connection, "Target.closeTarget",
                                               json::Value{{"targetId", (*target)->target_id}})));
  // The browser tells of the closed tab on its own time.
  for (int i = 0; i < 600 && rt_.run(host_->enumerate_tabs()).size() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(rt_.run(host_->enumerate_tabs()).size(), 1u);

  auto out = run(fmt::format(R"(
    const calls = {{
      verifyText: (tabId) => velkor.verifyText({{tabId, text: 'order seven'}}),
      verifyElement: (tabId) => velkor.verifyElement({{tabId, text: 'order seven'}}),
      verifyValue: (tabId) => velkor.verifyValue({{tabId, locator: {{css: 'p'}}, value: 'x'}}),
      find: (tabId) => velkor.find({{tabId, text: 'order seven'}}),
      verifyUrl: (tabId) => velkor.verifyUrl({{tabId, pattern: '/orders/7'}}),
    }};
    const answers = {{}};
    for (const [name, call] of Object.entries(calls)) {{
      let refused = '';
      try {{ await call('{0}'); }} catch (e) {{ refused = e.message; }}
      answers[name] = refused;
    }}
    const passed = [await calls.verifyText('{1}'), await calls.verifyElement('{1}')];
    return {{answers, passed}};
  )",
                             closing, open));
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->result["ok"], true) << out->result.dump(2);
  const json::Value& r = out->result["result"];
  const std::string gone = "tab " + closing + " does not exist or is not shared with AI";
  for (const auto& [name, refused] : r["answers"].items()) EXPECT_EQ(refused, gone) << name;
  for (const json::Value& check : r["passed"]) EXPECT_EQ(check["pass"], true) << check.dump();
}

// The tab list tells an agent, once, what happened to the browser's tabs without a tool: a
// window a page opened (no tab, so it cannot be driven) and a shared tab that went away.
TEST_F(ToolLayerChromiumTest, TheTabListReportsPopupsAndClosedTabsOnce) {
  server_.page("/opener",
               "<!doctype html><title>Opener</title><button id=b style=\"position:fixed;inset:0\" "
               "onclick=\"window.open('/popup?token=Zq81secret&step=2', 'signin', "
               "'width=400,height=300')\">sign in</button>");
  server_.page("/popup", "<!doctype html><title>Sign in</title><p>sign in here</p>");
  const std::string opener = open_loaded("/opener");
  const std::string other = open_loaded("/orders/7");
  const auto notice_of = [&](json::Value args) -> std::string {
    auto listed = rt_.run(testing::direct_tool_call(state_, 1, "list_tabs", std::move(args)));
    EXPECT_TRUE(listed) << listed.error().text();
    return listed ? std::get<tools::LabelledText>(listed->shape).note : std::string();
  };
  // Polls until the notice holds `part`; the host's events reach the hub on their own time.
  const auto notice_with = [&](const json::Value& args, const std::string& part) {
    std::string notice;
    for (int i = 0; i < 600 && notice.find(part) == std::string::npos; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      notice = notice_of(args);
    }
    return notice;
  };
  const json::Value nothing_matches = {{"url", "http://nowhere.invalid/"}};

  // The second tab closes from the browser's side, as when the person closes it.
  auto target = host_->find_tab(other);
  ASSERT_TRUE(target) << target.error().text();
  ASSERT_TRUE(rt_.run(engine::send_cdp_command(engine_.connection, "Target.closeTarget",
                                               json::Value{{"targetId", (*target)->target_id}})));
  const std::string closed =
      "No shared tab matches. A tab that was shared (" + other +
      ") has been closed; a new tab is never shared automatically. Ask the user to share a tab "
      "with AI in Velkor, or open one with open_tab.";
  EXPECT_EQ(notice_with(nothing_matches, "has been closed"), closed);
  // Until a shared tab is listed, the closed tab stays in the notice.
  EXPECT_EQ(notice_of(nothing_matches), closed);

  // A click in the first tab opens a popup window; its secret is redacted in the notice.
  ASSERT_TRUE(rt_.run(
      host_->dispatch_trusted_input(opener, host::TrustedInput(host::TrustedClick{50, 50, 1}))));
  const std::string popup =
      "Notice: tab " + opener + " opened a popup window (" +
      server_.url("/popup?token=%5Bredacted%5D&step=2") +
      "), for example a sign-in. A popup is not a tab: it has no id and you cannot drive it. Tab " +
      opener +
      " keeps its id; only its page (document) changes, for example after the sign-in completes. "
      "Call list_tabs to confirm.";
  EXPECT_EQ(notice_with(json::Value::object(), "popup window"), popup);
  // Reported once each: the popup was taken, and listing a shared tab forgot the closed one.
  EXPECT_EQ(notice_of(json::Value::object()), "");
  EXPECT_EQ(notice_of(nothing_matches),
            "No shared tab matches. Ask the user to share a tab with AI in Velkor, or open one "
            "with open_tab.");
  auto tabs = rt_.run(host_->enumerate_tabs());
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].id, opener);
}

}  // namespace
}  // namespace velkor
