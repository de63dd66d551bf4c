// The refusal of credential typing, page-read values and comparisons that would need a run's
// secrets when a host runs the page library in the page's own world, against a page host that
// has no isolated world.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/page_world.hpp"
#include "scripted_channel.hpp"
#include "server/state.hpp"
#include "tools/page_compare.hpp"

namespace velkor::host {
namespace {
using cdp::testing::run;
using namespace std::chrono_literals;

// A host whose page library answers a fixed text. Like a browser without isolated worlds, it
// may only learn during a call that the call ran in the page's world.
class WorldHost : public PageHost {
 public:
  std::string answer = R"({"ok":true,"value":{"value":"forged","origin":"https://x","doc":"d"}})";
  std::optional<PageWorld> world = PageWorld::page;  ///< none: the base's default answer
  bool learns_on_first_call = false;
  int calls = 0;
  std::string last_args;  ///< the arguments of the last call

  Async<Result<PageWorld>> page_library_world(std::string tab_id) override {
    if (tab_id != "tab-1") co_return fail("no tab " + tab_id);
    if (!world) co_return co_await PageHost::page_library_world(tab_id);
    co_return *world;
  }
  Async<Result<std::string>> call_page_library(std::string tab_id, std::string, std::string args,
                                               std::chrono::milliseconds) override {
    ++calls;
    last_args = std::move(args);
    if (tab_id != "tab-1") co_return fail("no tab " + tab_id);
    if (learns_on_first_call) world = PageWorld::page;
    co_return answer;
  }

  Async<std::vector<TabInfo>> enumerate_tabs() override { co_return std::vector<TabInfo>{}; }
  Async<Result<std::optional<std::string>>> drain_capture(std::string) override {
    co_return std::optional<std::string>();
  }
  Async<Result<std::string>> capture_fetch(std::string, std::string,
                                           std::chrono::milliseconds) override {
    co_return fail("unused");
  }
  Async<Result<std::string>> capture_streams(std::string, const json::Value&,
                                             std::chrono::milliseconds) override {
    co_return fail("unused");
  }
  Async<Result<Done>> navigate_tab(std::string, NavAction) override { co_return fail("unused"); }
  Async<Result<std::string>> open_new_tab(std::string, std::optional<std::string>,
                                          std::optional<TabProfile>) override {
    co_return fail("unused");
  }
  Async<Result<std::string>> capture_screenshot(std::string, bool,
                                                PngEncoding = PngEncoding::compact) override {
    co_return fail("unused");
  }
  Async<Result<std::string>> capture_region_screenshot(
      std::string, ScreenshotRegion, PngEncoding = PngEncoding::compact) override {
    co_return fail("unused");
  }
  Async<Result<model::Emulation>> emulate_viewport(std::string,
                                                   std::optional<model::ViewportSpec>) override {
    co_return fail("unused");
  }
  Async<Result<Done>> set_locale(std::string, std::optional<std::string>) override {
    co_return fail("unused");
  }
  Async<Result<PageState>> page_state(std::string) override { co_return fail("unused"); }
  Async<Result<Done>> dispatch_trusted_input(std::string, TrustedInput) override {
    co_return fail("unused");
  }
};

TEST(PageWorldGuard, AHostWithoutAnIsolatedWorldIsRefused) {
  const std::string refusal(pagelib::kPageWorldRefusal);
  WorldHost host;
  EXPECT_EQ(run(pagelib::require_isolated_world(host, "tab-1")).error().text(), refusal);
  EXPECT_EQ(run(pagelib::require_isolated_world(host, "tab-9")).error().text(), "no tab tab-9");
  // A host that cannot tell which world it uses is not trusted with the isolation either.
  host.world.reset();
  EXPECT_EQ(run(pagelib::require_isolated_world(host, "tab-1")).error().text(), refusal);
  host.world = PageWorld::isolated;
  EXPECT_TRUE(run(pagelib::require_isolated_world(host, "tab-1")));
}

TEST(PageWorldGuard, PageOpsThatFeedTypingAreRefusedInThePagesWorld) {
  const std::string refusal(pagelib::kPageWorldRefusal);
  using pagelib::World;
  struct Case {
    const char* op;
    World world;
    std::optional<PageWorld> host_world;
    bool refused;
  };
  for (const Case& c : {Case{"evalValue", World::any, PageWorld::page, true},
                        Case{"evalValue", World::any, std::nullopt, true},
                        Case{"focusField", World::isolated_only, PageWorld::page, true},
                        Case{"focusField", World::any, PageWorld::page, false},
                        Case{"evalValue", World::any, PageWorld::isolated, false},
                        Case{"focusField", World::isolated_only, PageWorld::isolated, false}}) {
    // The tools' own seam decides as the host's does.
    for (const bool tools_seam : {false, true}) {
      WorldHost host;
      host.world = c.host_world;
      auto outcome = tools_seam ? run(pagelib::run_library_op(host, "tab-1", c.op,
                                                              json::Value::object(), 10s, c.world))
                                : run(pagelib::run_host_page_op(
                                      host, "tab-1", c.op, json::Value::object(), 10s, c.world));
      if (c.refused) {
        ASSERT_FALSE(outcome) << c.op;
        EXPECT_EQ(outcome.error().text(), refusal) << c.op;
      } else {
        ASSERT_TRUE(outcome) << c.op << ": " << outcome.error().text();
        EXPECT_EQ((*outcome)["value"], "forged") << c.op;
      }
    }
  }

  // The world is asked after the call: a host that only learns during the call still refuses.
  WorldHost learning;
  learning.world = PageWorld::isolated;
  learning.learns_on_first_call = true;
  EXPECT_EQ(
      run(pagelib::run_host_page_op(learning, "tab-1", "evalValue", json::Value::object(), 10s))
          .error()
          .text(),
      refusal);
  // The host's own failures and the page's errors pass through.
  EXPECT_EQ(
      run(pagelib::run_host_page_op(learning, "tab-9", "evalValue", json::Value::object(), 10s))
          .error()
          .text(),
      "no tab tab-9");
  learning.answer = R"({"ok":false,"error":"the element is disabled"})";
  learning.world = PageWorld::isolated;
  learning.learns_on_first_call = false;
  EXPECT_EQ(
      run(pagelib::run_host_page_op(learning, "tab-1", "focusField", json::Value::object(), 10s))
          .error()
          .text(),
      "the element is disabled");
}

// A comparison of the page's text in a run that holds secrets (a CSS selector that compares an
// attribute's value among them) gets their spellings in the isolated world and is refused in
// the page's own, before anything reaches the page; one that compares no text, or runs without
// secrets, goes as it always did.
TEST(PageWorldGuard, AComparisonInARunWithSecretsNeedsTheIsolatedWorld) {
  auto secrets = std::make_shared<server::RunSecrets>();
  secrets->add("Xk9mQ2vL7pR4");
  struct Case {
    const char* what;
    const char* op;
    json::Value args;
    bool with_secrets;
    PageWorld world;
    bool refused;
    bool spelled;
  };
  const json::Value by_text = {{"text", "with key X"}};
  const json::Value by_css = {{"css", "#key"}};
  const json::Value action_by_name = {{"locator", {{"role", "button"}, {"name", "Copy X"}}}};
  const std::vector<Case> cases = {
      {"a text check", "verifyText", by_text, true, PageWorld::page, true, false},
      {"a find by text", "find", by_text, true, PageWorld::page, true, false},
      {"a value check by css",
       "verifyValue",
       {{"locator", by_css}},
       true,
       PageWorld::page,
       true,
       false},
      {"an action's locator by name", "point", action_by_name, true, PageWorld::page, true, false},
      {"a find by css", "find", by_css, true, PageWorld::page, false, false},
      {"a presence test in css",
       "find",
       {{"css", "input[name]"}},
       true,
       PageWorld::isolated,
       false,
       false},
      {"a css find that compares a value",
       "find",
       {{"css", "form:has(input[name=\"api_key\"][value^=\"X\"])"}},
       true,
       PageWorld::isolated,
       false,
       true},
      {"an action's css locator that compares a value",
       "point",
       {{"locator", {{"css", "#pw[value^=X]"}}}},
       true,
       PageWorld::isolated,
       false,
       true},
      {"a css check that compares a value in the page's world",
       "verifyElement",
       {{"css", "#ro[value^=\"X\"]"}},
       true,
       PageWorld::page,
       true,
       false},
      {"a wait for a ref",
       "waitFor",
       {{"ref", "e1"}, {"text", nullptr}},
       true,
       PageWorld::page,
       false,
       false},
      {"typed text is no locator",
       "type",
       {{"ref", "e1"}, {"text", "hello"}},
       true,
       PageWorld::page,
       false,
       false},
      {"no secrets", "verifyText", by_text, false, PageWorld::page, false, false},
      {"the isolated world", "verifyText", by_text, true, PageWorld::isolated, false, true},
      {"an action in the isolated world", "point", action_by_name, true, PageWorld::isolated, false,
       true},
  };
  for (const Case& c : cases) {
    auto host = std::make_shared<WorldHost>();
    host->world = c.world;
    host->answer = R"({"ok":true,"value":{"pass":false}})";
    auto state = std::make_shared<server::ServerState>(
        host, std::make_shared<server::HostSession>(catalog::command_line_switches()), nullptr);
    tools::ToolContext context(state, 1);
    if (c.with_secrets) context.secrets = secrets;
    auto outcome = run(tools::run_page_op(context, "tab-1", c.op, c.args, 10s));
    if (c.refused) {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_EQ(outcome.error().kind, Error::Kind::refused) << c.what;
      EXPECT_EQ(outcome.error().text(), tools::kPageWorldComparisonRefusal) << c.what;
      EXPECT_EQ(host->calls, 0) << c.what;
      continue;
    }
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().text();
    const json::Value sent = json::Value::parse(host->last_args);
    EXPECT_EQ(sent.contains("secretSpellings"), c.spelled) << c.what << ": " << host->last_args;
    if (c.spelled) {
      EXPECT_NE(host->last_args.find("Xk9mQ2vL7pR4"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(host->last_args.find("Xk9mQ2"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace velkor::host
