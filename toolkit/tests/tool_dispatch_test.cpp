// The dispatcher: claim checks before anything else, its own argument checks, routing by
// name, and the plain failure of a tool whose handler has not landed in this build.
#include <gtest/gtest.h>

#include <set>

#include "json/value_fwd.hpp"
#include "tool_layer_support.hpp"
#include "tools/dispatch.hpp"
#include "util/urls.hpp"

namespace velkor::tools {
namespace {

using testing::js;
using testing::seen;
using testing::ToolLayerFixture;

// Every tool of the table that still has no handler. A group of tools that lands removes its
// names here; the list keeps the gap visible.
const std::set<std::string_view> kStillUnregistered = {"test_open_in_velkor"};

TEST(ToolDispatch, UnregisteredToolsFailPlainly) {
  const auto missing = unregistered_tools();
  EXPECT_EQ(std::set<std::string_view>(missing.begin(), missing.end()), kStillUnregistered);
  ToolLayerFixture f;
  f.host->add_tab("t1", "http://127.0.0.1/");
  for (std::string_view name : missing) {
    // Arguments that pass the dispatcher's own checks, so the routing itself answers.
    auto got =
        f.call(name, js(R"({"tabId":"t1","url":"http://127.0.0.1/","id":"0123456789abcdef"})"));
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().text(), std::string(name) + " is not available in this build");
  }
}

TEST(ToolDispatch, RegistryRejectsFaultyRegistrations) {
  ToolRegistry registry;
  auto handler = +[](const ToolCall&) -> Async<ToolResult> { co_return Plain{nullptr}; };
  EXPECT_THROW(registry.add("no_such_tool", handler), std::logic_error);
  registry.add("click", handler);
  EXPECT_THROW(registry.add("click", handler), std::logic_error);
  EXPECT_EQ(registry.find(*catalog::find_tool_spec("click")), handler);
  EXPECT_EQ(registry.find(*catalog::find_tool_spec("type")), nullptr);
  const catalog::ToolSpec stranger{"click", "", {}, catalog::ToolGroup::interact, true, {}};
  EXPECT_EQ(registry.find(stranger), nullptr);
}

TEST(ToolDispatch, NamesOutsideTheTableAreNotImplemented) {
  ToolLayerFixture f;
  const catalog::ToolSpec stranger{"frobnicate", "", {}, catalog::ToolGroup::read, false, {}};
  auto got = f.rt.run([&]() -> Async<ToolResult> {
    ToolCall call;
    call.spec = &stranger;
    call.context = f.context();
    co_return co_await call_tool(call);
  }());
  EXPECT_EQ(got.error().text(), "frobnicate is not implemented");
}

TEST(ToolDispatch, ClaimsAreCheckedBeforeArguments) {
  ToolLayerFixture f;
  f.host->add_tab("t1", "http://127.0.0.1/a");
  server::ClientSession other;
  other.client_name = "agent-7";
  f.state->add_session(7, other);
  f.state->claim_tab(7, "t1");

  // A read-only tool gets the read-only wording even with faulty arguments.
  EXPECT_EQ(f.call("verify_url", js(R"({"tabId":"t1"})")).error().text(),
            "tab t1 belongs to another agent (agent-7), and the person has not shared it with you, "
            "so verify_url cannot read it. Open your own tab with open_tab, or ask the person to "
            "share this one in Velkor.");
  EXPECT_EQ(
      f.call("navigate", js(R"({"tabId":"t1"})")).error().text(),
      "tab t1 belongs to another agent (agent-7): only the agent that opened it can drive it, "
      "so navigate is refused. Open your own tab with open_tab.");
  // The claiming session and the person at the host pass on to the tool's own checks.
  const std::string missing = "missing string argument `pattern`";
  EXPECT_EQ(f.call("verify_url", js(R"({"tabId":"t1"})"), 7).error().text(), missing);
  EXPECT_EQ(f.call("verify_url", js(R"({"tabId":"t1"})"), 0).error().text(), missing);
  // A tool without a tab is never checked, whatever tabId it carries.
  EXPECT_TRUE(f.call("list_tabs", js(R"({"tabId":"t1"})")));
}

TEST(ToolDispatch, NavigateChecksComeBeforeItsHandler) {
  ToolLayerFixture f;
  f.host->add_tab("s1", "velkor://stream", true, host::TabInfo::Kind::Streaming);
  f.host->add_tab("b1", "http://127.0.0.1/");
  EXPECT_EQ(f.call("navigate", js(R"({"tabId":"s1","url":"http://127.0.0.1/"})")).error().text(),
            "navigate is not available on streaming tabs: their URL is owned by Velkor");
  EXPECT_EQ(f.call("navigate", js(R"({"tabId":"b1"})")).error().text(),
            "missing string argument `url`");
  auto refused = f.call("navigate", js(R"j({"tabId":"b1","url":"javascript:alert(1)"})j"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            util::normalize_url_to_open("javascript:alert(1)").error().text());
  // reload on a streaming tab goes on to its handler.
  const auto reload = f.call("reload", js(R"({"tabId":"s1"})"));
  EXPECT_TRUE(reload || reload.error().text().find("streaming") == std::string::npos);
}

TEST(ToolDispatch, ErrorDetailIdIsCheckedFirst) {
  ToolLayerFixture f;
  f.host->add_tab("t1", "http://127.0.0.1/");
  const std::string bad = "not an error group id: ids are 16 hex digits, as errors lists them";
  for (std::string_view id : {"0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", ""}) {
    json::Value args{{"tabId", "t1"}, {"id", id}};
    EXPECT_EQ(f.call("error_detail", args).error().text(), bad) << id;
  }
  EXPECT_EQ(f.call("error_detail", js(R"({"tabId":"t1"})")).error().text(),
            "missing string argument `id`");
  const auto upper = f.call("error_detail", js(R"({"tabId":"t1","id":"0123456789ABCDEF"})"));
  EXPECT_TRUE(upper || upper.error().text() != bad);
}

TEST(ToolDispatch, ActivateTab) {
  ToolLayerFixture f;
  f.host->add_tab("t1", "http://127.0.0.1/");
  f.host->add_tab("u1", "http://127.0.0.1/", false);
  f.host->add_tab("s1", "velkor://stream", true, host::TabInfo::Kind::Streaming);
  EXPECT_EQ(f.call("activate_tab", js(R"({"tabId":"t1"})")).error().text(),
            "this host cannot bring a tab to the front");
  EXPECT_EQ(f.call("activate_tab", js(R"({"tabId":"u1"})")).error().text(),
            "tab u1 is not shared with AI: activate_tab only brings shared tabs forward");
  EXPECT_EQ(f.call("activate_tab", js(R"({"tabId":"s1"})")).error().text(),
            "activate_tab is not available on streaming tabs");
}

}  // namespace
}  // namespace velkor::tools
