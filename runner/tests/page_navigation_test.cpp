// The navigation tools on Chromium: what each reports after a real navigation, the history ends,
// same-document moves, and the wait limits.
#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"

namespace velkor {
namespace {

using testing::Response;

class PageToolsNavigation : public testing::PageToolsTest {};

constexpr const char* kStale =
    "the tab shows a new document: refs from earlier snapshots are stale";

TEST_F(PageToolsNavigation, EachToolReportsWhereTheTabLanded) {
  const std::string tab = open_page("/a.html");
  const std::string a = server_.url("/a.html");
  const std::string b = server_.url("/b.html");

  struct Case {
    const char* tool;
    json::Value args;
    std::string url;
    bool new_document;
  };
  const std::vector<Case> cases = {
      {"navigate", {{"url", b}}, b, true},
      {"back", json::Value::object(), a, true},
      {"forward", json::Value::object(), b, true},
      {"reload", json::Value::object(), b, true},
      {"hard_reload", json::Value::object(), b, true},
      {"navigate", {{"url", b}}, b, true},  // the same address loads a new document
      {"navigate", {{"url", b + "#part"}}, b + "#part", false},  // the same document
  };
  for (const Case& c : cases) {
    json::Value args = c.args;
    args["tabId"] = tab;
    const json::Value got = value(c.tool, args);
    SCOPED_TRACE(std::string(c.tool) + " " + got.dump());
    EXPECT_EQ(got["navigated"], true);
    EXPECT_EQ(got["url"], c.url);
    EXPECT_EQ(got["newDocument"], c.new_document);
    EXPECT_EQ(got["settled"], true);
    if (c.new_document) {
      EXPECT_EQ(got["note"], kStale);
    } else {
      EXPECT_FALSE(got.contains("note"));
    }
    EXPECT_TRUE(got["waitedMs"].is_number_unsigned());
  }
  EXPECT_EQ(label("reload", {{"tabId", tab}}), "where tab " + tab + " landed");
  // The document before the last navigation is remembered for wait_for.
  EXPECT_EQ(state_->tab_document(tab)->url, b + "#part");
}

TEST_F(PageToolsNavigation, HistoryEndsAndRefusedAddressesFailAtOnce) {
  const std::string tab = open_page("/a.html");
  EXPECT_EQ(error("forward", {{"tabId", tab}}), "there is no page to go to");
  const std::string refused = error("navigate", {{"tabId", tab}, {"url", "javascript:alert(1)"}});
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(error("navigate", {{"tabId", tab}}), "missing string argument `url`");
  EXPECT_EQ(error("reload", {{"tabId", "tab-999"}}), "no tab tab-999");
  // Nothing moved.
  EXPECT_EQ(rt_.run(host_->page_state(tab))->url, server_.url("/a.html"));
  // The tab's first entry is the blank page it was opened on: one step back, then no further.
  EXPECT_EQ(value("back", {{"tabId", tab}})["url"], "about:blank");
  EXPECT_EQ(error("back", {{"tabId", tab}}), "there is no page to go to");
}

TEST_F(PageToolsNavigation, ASlowPageEndsTheWaitUnsettledAtTheLimit) {
  const std::string tab = open_page("/a.html");
  // The document arrives at once; an image keeps it loading for 6 s.
  Response slow;
  slow.headers = {{"Content-Type", "image/gif"}};
  slow.delay = std::chrono::milliseconds(6000);
  server_.route("/slow.gif", slow);
  server_.page("/slow.html", "<!doctype html><title>slow</title><img src=\"slow.gif\">slow");
  // 100 ms is raised to 500, and the wait never ends before the 2 s grace.
  const auto start = std::chrono::steady_clock::now();
  const json::Value got =
      value("navigate", {{"tabId", tab}, {"url", server_.url("/slow.html")}, {"timeoutMs", 100}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(got["waitedMs"].get<std::uint64_t>(), 2000u) << got.dump();
  EXPECT_LT(took, std::chrono::milliseconds(5500)) << got.dump();
  EXPECT_NE(got["settled"], true) << got.dump();
}

}  // namespace
}  // namespace velkor
