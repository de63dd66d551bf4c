// The engine probe against Debian's Chromium, launched by the probe and reached through
// --cdp-url: every row ok, and nothing of the probe left in the browser or on disk.
#include <gtest/gtest.h>

#include "cdp_client.hpp"
#include "chromium.hpp"
#include "doctor/probe.hpp"
#include "fixtures/devtools_relay.hpp"
#include "fixtures/engine_env.hpp"
#include "json/value_fwd.hpp"
#include "test_runtime.hpp"

namespace velkor::doctor {
namespace {
using namespace std::chrono_literals;

const std::vector<std::string> probe_row_names = {
    "engine starts",
    "isolated browser context per test",
    "open a tab, install scripts, navigate",
    "agent library in an isolated world",
    "accessibility snapshot",
    "trusted mouse input (Input.dispatchMouseEvent)",
    "trusted keyboard input (Input.dispatchKeyEvent / insertText)",
    "network and console capture (capture.js)",
    "screenshots (Page.captureScreenshot)",
    "navigation and history",
    "total probe time"};

void expect_all_ok(const std::vector<DoctorCheck>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) {
    names.push_back(row.name);
    EXPECT_EQ(row.area, CheckArea::probe);
    EXPECT_EQ(row.level, CheckLevel::ok()) << row.name << ": " << row.detail;
  }
  EXPECT_EQ(names, probe_row_names);
  if (rows.size() != probe_row_names.size()) return;
  EXPECT_TRUE(rows[2].detail.starts_with("loaded http://127.0.0.1:")) << rows[2].detail;
  EXPECT_EQ(rows[3].detail, "Page.createIsolatedWorld + Runtime.callFunctionOn");
  EXPECT_TRUE(rows[5].detail.starts_with("isTrusted click at (")) << rows[5].detail;
  EXPECT_EQ(rows[6].detail, "typed into a focused field");
  EXPECT_EQ(rows[7].detail, "fetch and console seen");
  EXPECT_EQ(rows[9].detail, "navigate, then back");
  EXPECT_TRUE(rows[10].detail.ends_with(" ms")) << rows[10].detail;
}

TEST(DoctorProbeChromium, LaunchedEngineEveryCheckPasses) {
  testing::Runtime rt;
  const auto env = testing::chromium_env();
  auto chrome = engine::find_chrome(env);
  ASSERT_TRUE(chrome);
  const auto rows = rt.run(probe_engine(engine::LaunchChrome(*chrome), env));
  expect_all_ok(rows);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].detail.starts_with("Chrome/")) << rows[0].detail;
}

TEST(DoctorProbeChromium, AReachedBrowserKeepsRunningWithoutTheProbesContextOrTab) {
  testing::Chromium browser;
  testing::Runtime rt;
  auto url = std::get<engine::CdpUrl>(engine::parse_cdp_url(browser.ws_url()));
  expect_all_ok(rt.run(probe_engine(url, testing::chromium_env())));

  testing::CdpClient client(browser.ws_url());
  EXPECT_EQ(client.send("Target.getBrowserContexts")["browserContextIds"], json::Value::array());
  for (const auto& target : client.send("Target.getTargets")["targetInfos"]) {
    if (target["type"] != "page") continue;
    EXPECT_EQ(target["url"], "about:blank");
  }
}

// The same browser as an engine that lacks what a replay would like to have: the probe goes
// on past each missing piece and says what a replay falls back to.
TEST(DoctorProbeChromium, AnEngineWithoutContextsWorldsOrScreenshotsIsToldRowByRow) {
  testing::Chromium browser;
  testing::DevtoolsRelay relay(
      browser.ws_url(),
      {"Target.createBrowserContext", "Page.createIsolatedWorld", "Page.captureScreenshot"});
  testing::Runtime rt;
  auto url = std::get<engine::CdpUrl>(engine::parse_cdp_url(relay.url()));
  const auto rows = rt.run(probe_engine(url, testing::chromium_env()));
  ASSERT_EQ(rows.size(), probe_row_names.size());
  struct Expected {
    std::size_t row;
    CheckLevel level;
    std::string detail_start;
  };
  const std::vector<Expected> expected = {
      {1, CheckLevel::warn(), "the browser could not create an isolated context per test ("},
      {3, CheckLevel::fail(3), "works, with a fallback: this browser has no isolated JS worlds ("},
      {8, CheckLevel::warn(), "'Page.captureScreenshot' wasn't found"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(rows[e.row].level, e.level) << rows[e.row].name << ": " << rows[e.row].detail;
    EXPECT_TRUE(rows[e.row].detail.starts_with(e.detail_start)) << rows[e.row].detail;
  }
  EXPECT_TRUE(rows[8].detail.ends_with(" — use DOM snapshots (the lite engine does)"))
      << rows[8].detail;
  // The page itself is still reached and driven.
  EXPECT_EQ(rows[2].level.kind, CheckLevel::Kind::ok) << rows[2].detail;
  EXPECT_EQ(rows.back().name, "total probe time");
}

// A browser that says yes to going back and stays where it is: the wait for the document ends
// at its bound, and the row tells where the tab stayed, as a warning.
TEST(DoctorProbeChromium, ABackThatStaysIsToldWithTheAddressTheTabKept) {
  testing::Chromium browser;
  testing::DevtoolsRelay relay(browser.ws_url(), {}, {"Page.navigateToHistoryEntry"});
  testing::Runtime rt;
  auto url = std::get<engine::CdpUrl>(engine::parse_cdp_url(relay.url()));
  const auto rows = rt.run(probe_engine(url, testing::chromium_env()));
  ASSERT_EQ(rows.size(), probe_row_names.size());
  const auto& navigation = rows[9];
  EXPECT_EQ(navigation.name, "navigation and history");
  EXPECT_EQ(navigation.level, CheckLevel::warn()) << navigation.detail;
  ASSERT_TRUE(rows[2].detail.starts_with("loaded ")) << rows[2].detail;
  const std::string page = rows[2].detail.substr(7);
  EXPECT_EQ(navigation.detail, "after back the tab is at " + page + "next");
  EXPECT_EQ(rows.back().name, "total probe time");
}

}  // namespace
}  // namespace velkor::doctor
