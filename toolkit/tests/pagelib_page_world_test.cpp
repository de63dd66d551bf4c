// The refusal of credential typing and page-read values when a host runs the agent library in
// the page's own world, against a page host that has no isolated world.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/page_world.hpp"
#include "scripted_channel.hpp"

namespace velkor::host {
namespace {
using cdp::testing::run;
using namespace std::chrono_literals;

// A host whose agent library answers a fixed text. Like a browser without isolated worlds, it
// may only learn during a call that the call ran in the page's world.
class WorldHost : public PageHost {
 public:
  std::string answer = R"({"ok":true,"value":{"value":"forged","origin":"https://x","doc":"d"}})";
  std::optional<PageWorld> world = PageWorld::page;  ///< none: the base's default answer
  bool learns_on_first_call = false;
  int calls = 0;

  Async<Result<PageWorld>> page_library_world(std::string tab_id) override {
    if (tab_id != "tab-1") co_return fail("no tab " + tab_id);
    if (!world) co_return co_await PageHost::page_library_world(tab_id);
    co_return *world;
  }
  Async<Result<std::string>> call_page_library(std::string tab_id, std::string, std::string,
                                               std::chrono::milliseconds) override {
    ++calls;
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
      auto outcome =
          tools_seam
              ? run(pagelib::run_page_op(host, "tab-1", c.op, json::Value::object(), 10s, c.world))
              : run(pagelib::run_host_page_op(host, "tab-1", c.op, json::Value::object(), 10s,
                                              c.world));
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

}  // namespace
}  // namespace velkor::host
