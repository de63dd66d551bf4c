// wait_for and close_tab on Chromium: the three ways to wait with their time-outs, and every
// refusal of close_tab in its order.
#include <future>

#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"

namespace velkor {
namespace {

using testing::Response;

class PageToolsWait : public testing::PageToolsTest {};

TEST_F(PageToolsWait, TextsAndRefsInThePage) {
  const std::string tab = open_page("/form.html");
  // Still waiting while the page lacks the text, met once it shows it. The test changes the
  // page itself, after it has seen the wait go on: a timer in the page could fire before a
  // loaded machine even started the wait.
  auto saved_later = std::async(std::launch::async, [&] {
    return value("wait_for", {{"tabId", tab}, {"text", "all saved"}, {"timeoutMs", 30000}});
  });
  EXPECT_EQ(saved_later.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  page_value(tab, "(document.getElementById('status').textContent = 'All Saved', 1)");
  const json::Value saved = saved_later.get();
  EXPECT_EQ(saved["met"], true) << saved.dump();
  // Met at the first look, before any pause; a busy page may still count a millisecond.
  const json::Value gone =
      value("wait_for", {{"tabId", tab}, {"text", "Not there"}, {"gone", true}});
  EXPECT_EQ(gone["met"], true) << gone.dump();
  EXPECT_LT(gone["waitedMs"].get<double>(), 50.0) << gone.dump();
  const json::Value never =
      value("wait_for", {{"tabId", tab}, {"text", "Never"}, {"timeoutMs", 10}});
  EXPECT_EQ(never, (json::Value{{"met", false}, {"waitedMs", 50}}));
  // Both: only the text counts.
  EXPECT_EQ(value("wait_for", {{"tabId", tab}, {"text", "Order form"}, {"ref", "e99999"}})["met"],
            true);

  const std::string ref = value("find", {{"tabId", tab}, {"css", "#bottom"}})["matches"][0]["ref"];
  page_value(tab, "(document.getElementById('bottom').remove(), 1)");
  EXPECT_EQ(value("wait_for", {{"tabId", tab}, {"ref", ref}, {"gone", true}})["met"], true);
  EXPECT_EQ(value("wait_for", {{"tabId", tab}, {"ref", ref}, {"timeoutMs", 300}}),
            (json::Value{{"met", false}, {"waitedMs", 300}}));

  EXPECT_EQ(error("wait_for", {{"tabId", tab}, {"ref", "12"}}),
            "not a ref: 12 (refs look like e12)");
  EXPECT_EQ(error("wait_for", {{"tabId", tab}, {"ref", 12}}),
            "wait_for needs text, ref, networkIdle or navigation");
  EXPECT_EQ(error("wait_for", {{"tabId", tab}, {"networkIdle", false}}),
            "wait_for needs text, ref, networkIdle or navigation");
}

TEST_F(PageToolsWait, NetworkAndNavigation) {
  const std::string tab = open_page("/a.html");
  EXPECT_EQ(value("wait_for", {{"tabId", tab}, {"networkIdle", true}})["met"], true);

  // The navigation the last action caused is met once the new page has settled.
  value("click", {{"tabId", tab}, {"locator", {{"role", "link"}, {"name", "Go to B"}}}});
  const json::Value landed =
      value("wait_for", {{"tabId", tab}, {"navigation", true}, {"text", "x"}});
  EXPECT_EQ(landed["met"], true) << landed.dump();
  EXPECT_EQ(landed["newDocument"], true);
  EXPECT_EQ(landed["note"], "the tab shows a new document: refs from earlier snapshots are stale");
  EXPECT_EQ(label("wait_for", {{"tabId", tab}, {"navigation", true}, {"timeoutMs", 50}}),
            "where tab " + tab + " landed");

  // Nothing happens after an action that did not navigate.
  value("click", {{"tabId", tab}, {"locator", {{"role", "link"}, {"name", "Back to A"}}}});
  value("scroll", {{"tabId", tab}});
  value("press_key", {{"tabId", tab}, {"key", "Escape"}});
  const json::Value still =
      value("wait_for", {{"tabId", tab}, {"navigation", true}, {"timeoutMs", 400}});
  EXPECT_EQ(still["met"], false) << still.dump();
  EXPECT_GE(still["waitedMs"].get<std::uint64_t>(), 400u);

  // A request the page keeps open is in flight: not idle.
  Response hanging;
  hanging.body = "late";
  hanging.delay = std::chrono::milliseconds(5000);
  server_.route("/hang", hanging);
  page_value(tab, "(fetch('/hang'), 1)");
  const json::Value open_request =
      value("wait_for", {{"tabId", tab}, {"networkIdle", true}, {"timeoutMs", 400}});
  EXPECT_EQ(open_request["met"], false) << open_request.dump();
  EXPECT_GE(open_request["inflight"].get<int>(), 1);
  EXPECT_EQ(open_request["readyState"], "complete");
  EXPECT_EQ(open_request["loading"], false);

  // A page still loading is not idle: the answer says why.
  Response slow;
  slow.headers = {{"Content-Type", "image/gif"}};
  slow.delay = std::chrono::milliseconds(4000);
  server_.route("/slow.gif", slow);
  server_.page("/slow.html", "<!doctype html><title>slow</title><img src=\"slow.gif\">");
  value("navigate", {{"tabId", tab}, {"url", server_.url("/slow.html")}, {"timeoutMs", 500}});
  const json::Value busy =
      value("wait_for",
            {{"tabId", tab}, {"networkIdle", true}, {"navigation", false}, {"timeoutMs", 300}});
  EXPECT_EQ(busy["met"], false) << busy.dump();
  EXPECT_EQ(busy["loading"], true);
  EXPECT_EQ(busy["inflight"], 0);
  EXPECT_TRUE(busy["readyState"].is_string());
}

TEST_F(PageToolsWait, CloseTabRefusesInOrder) {
  const std::string tab = open_page("/keys.html");
  const std::string off =
      "tab " + tab +
      " was opened by the user. Closing it needs the Manage tabs group, which is off (Velkor "
      "\u2192 Settings \u2192 Developer). Tabs you open with open_tab can be closed.";
  EXPECT_EQ(error("close_tab", {{"tabId", tab}, {"force", true}}), off);
  EXPECT_EQ(error("close_tab", {{"tabId", "tab-99"}}),
            "tab tab-99 does not exist or is not shared with AI");

  catalog::ToolSwitches manage = state_->switches();
  manage.switches[10] = 1;
  session_->set_switches(manage);
  EXPECT_EQ(error("close_tab", {{"tabId", tab}}),
            "this is the last open tab: Velkor never closes it");

  open_page("/a.html");
  value("type", {{"tabId", tab}, {"locator", {{"css", "#name"}}}, {"text", "typed"}});
  value("type", {{"tabId", tab}, {"locator", {{"css", "#notes"}}}, {"text", "more"}});
  value("type", {{"tabId", tab}, {"locator", {{"css", "#pw"}}}, {"text", "secret"}});
  EXPECT_EQ(error("close_tab", {{"tabId", tab}}),
            "tab " + tab +
                " has 2 form field(s) with text that was typed and not sent. Nothing was closed; "
                "call close_tab again with force: true to close it anyway.");
  EXPECT_EQ(error("close_tab", {{"tabId", tab}, {"force", true}}), "this host cannot close a tab");
  EXPECT_EQ(rt_.run(host_->enumerate_tabs()).size(), 2u);
}

}  // namespace
}  // namespace velkor
