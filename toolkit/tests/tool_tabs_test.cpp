// list_tabs (rows, claims, filters, the notice) and verify_url (matching, retrying), on a
// host whose tabs are a table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "server/capture_drain.hpp"
#include "test_runtime.hpp"
#include "tool_layer_support.hpp"
#include "tools/tabs.hpp"
#include "tools/url_check.hpp"

namespace velkor::tools {
namespace {

using testing::js;
using testing::seen;
using testing::ToolLayerFixture;

// The ending shared by the notices for a list without a usable tab. As a string_view it has to be
// turned into a std::string before it can be joined with +.
constexpr std::string_view kAsk =
    "Ask the user to share a tab with AI in Velkor, or open one with open_tab.";

LabelledText labelled_text(ToolResult got) {
  // The streamed message is evaluated only when the expectation fails, so error() is not asked of
  // a result that succeeded.
  EXPECT_TRUE(got) << got.error().text();
  if (!got) return {};
  // get_if gives null when the result has another shape, such as the LabelledValue that verify_url
  // returns. The caller then gets an empty text and its own comparisons fail, instead of a null
  // pointer being followed.
  auto* text = std::get_if<LabelledText>(&got->shape);
  EXPECT_TRUE(text);
  return text ? *text : LabelledText{};
}

TEST(ListTabs, NoTabsAtAll) {
  ToolLayerFixture f;
  const LabelledText out = labelled_text(f.call("list_tabs", js("{}")));
  EXPECT_EQ(out.label, "the list of Velkor tabs (titles and URLs are page-controlled)");
  // The exact text is pinned, including the line breaks and the two-space indentation.
  EXPECT_EQ(out.body, "{\n  \"tabs\": []\n}");
  // The second call below passes a filter made of spaces and expects this same notice, not "No
  // shared tab matches.": a blank filter counts as no filter.
  EXPECT_EQ(out.note, "No tabs are shared with you. " + std::string(kAsk));
  // What a script sees: the parsed object with the notice as its note.
  EXPECT_EQ(seen(f.call("list_tabs", js(R"({"url":"   "})"))),
            json::Value({{"tabs", json::Value::array()},
                         {"note", "No tabs are shared with you. " + std::string(kAsk)}}));
}

TEST(ListTabs, RowsClaimsAndHiddenTabs) {
  ToolLayerFixture f;
  f.host->add_tab("t1", "http://127.0.0.1:8000/app");
  f.host->add_tab("t2", "http://127.0.0.1:8000/secret");
  f.host->add_tab("t3", "http://127.0.0.1:9000/");
  server::ClientSession other;
  other.client_name = "agent-7";
  // The second session has key 7, while calls made through the fixture act as session 1 unless
  // told otherwise, which is why t1 comes back as `mine` below.
  f.state->add_session(7, other);
  f.state->claim_tab(1, "t1");
  f.state->claim_tab(7, "t2");
  f.state->claim_tab(1, "gone");  // a tab that no longer exists loses its claim

  const json::Value v = seen(f.call("list_tabs", js("{}")));
  EXPECT_FALSE(v.contains("note"));
  ASSERT_EQ(v["tabs"].size(), 3u);
  // The whole row is compared, so an added or lost field fails here. The session's own tab carries
  // no `owner`.
  EXPECT_EQ(v["tabs"][0], js(R"({"active":true,"id":"t1","kind":"browser","mine":true,
      "profile":{"kind":"ephemeral"},"shared":true,"title":"title of t1",
      "url":"http://127.0.0.1:8000/app","window":"main"})"));
  EXPECT_EQ(v["tabs"][1]["mine"], false);
  EXPECT_EQ(v["tabs"][1]["owner"], "agent-7");
  // A tab claimed by another session keeps its row and names its owner, but its address and title
  // are blanked.
  EXPECT_EQ(v["tabs"][1]["url"], "");
  EXPECT_EQ(v["tabs"][1]["title"], "");
  EXPECT_FALSE(v["tabs"][2].contains("owner"));
  EXPECT_FALSE(f.state->tab_claim_of("gone"));

  // The person (no owner key) sees the other session's tab in full.
  const json::Value person = seen(f.call("list_tabs", js("{}"), 0));
  // The call above passes 0 as the owner key. No claim belongs to that key, so even t1 is not
  // `mine` and shows its owner's name instead.
  EXPECT_EQ(person["tabs"][1]["url"], "http://127.0.0.1:8000/secret");
  EXPECT_EQ(person["tabs"][0]["mine"], false);
  EXPECT_EQ(person["tabs"][0]["owner"], "velkor-test");

  // Filters: a bare origin matches every path of it; anything else is a prefix. Hidden tabs
  // never match.
  auto ids = [&](std::string_view filter) {
    std::vector<std::string> out;
    const json::Value listed = seen(f.call("list_tabs", json::Value{{"url", filter}}));
    for (const auto& row : listed["tabs"]) {
      out.push_back(row["id"]);
    }
    return out;
  };
  // t2 is at this origin as well, but session 7 holds it, so its blanked address matches nothing
  // and t1 is the only result.
  EXPECT_EQ(ids("http://127.0.0.1:8000"), std::vector<std::string>{"t1"});
  // The spaces around the filter are trimmed, and the lone slash still counts as a bare origin.
  EXPECT_EQ(ids(" http://127.0.0.1:8000/ "), std::vector<std::string>{"t1"});
  EXPECT_EQ(ids("http://127.0.0.1:8000/ap"), std::vector<std::string>{"t1"});
  EXPECT_EQ(ids("http://127.0.0.1:9000"), std::vector<std::string>{"t3"});
  // The path /x makes this a prefix, not an origin, and t3's address, which ends at the slash,
  // does not begin with it.
  EXPECT_EQ(ids("HTTP://127.0.0.1:9000/x"), std::vector<std::string>{});
  EXPECT_EQ(seen(f.call("list_tabs", js(R"({"url":"nothing"})")))["note"],
            "No shared tab matches. " + std::string(kAsk));
}

TEST(ListTabs, ScopeAndDeveloperMode) {
  ToolLayerFixture f;
  f.host->add_tab("shared", "http://127.0.0.1/");
  f.host->add_tab("private", "http://127.0.0.1/", false);
  f.host->add_tab("stream", "velkor://s", true, host::TabInfo::Kind::Streaming);
  using catalog::TabScope;
  auto count = [&](TabScope scope, std::uint8_t mode) {
    // Each count starts again from the default switches, so a result depends on the two arguments
    // alone and not on the counts before it.
    catalog::ToolSwitches s = catalog::command_line_switches();
    s.tab_scope = scope;
    s.developer_mode = mode;
    f.session->set_switches(s);
    return seen(f.call("list_tabs", js("{}")))["tabs"].size();
  };
  EXPECT_EQ(count(TabScope::shared_browser_tabs, 1), 1u);
  EXPECT_EQ(count(TabScope::browser_tabs, 1), 2u);
  EXPECT_EQ(count(TabScope::every_tab, 1), 3u);
  // With developer mode at 0, even the widest scope lists nothing; the same scope gave all three
  // tabs one line earlier.
  EXPECT_EQ(count(TabScope::every_tab, 0), 0u);
}

TEST(ListTabs, OnlyUnsharedTabsKeptSaysNothing) {
  ToolLayerFixture f;
  f.host->add_tab("private", "http://127.0.0.1/", false);
  const LabelledText out = labelled_text(f.call("list_tabs", js("{}")));
  // Unlike a host without tabs, which gets the "No tabs are shared with you." notice, a host with
  // just a private tab gets an empty note.
  EXPECT_EQ(out.note, "");
}

// The notice's parts that the capture side keeps for the list: the popups a shared tab
// opened (each told once, oldest first, each address cut to 120 characters), the closed shared
// tabs (told while no shared tab is listed), and the hint about a tab's own failing requests.
TEST(ListTabs, NoticesFromTheCaptureSide) {
  ToolLayerFixture f;
  f.host->add_tab("t1", "http://127.0.0.1:8000/app");
  f.host->add_tab("t2", "http://127.0.0.1:9000/", false);
  hub::CaptureHub& hub = f.state->host_session().capture().hub;
  // The popup is recorded before its tab closes, so that the check below can show the closing
  // dropped it.
  hub::record_tab_popup(hub, "t7", "http://sso.test/gone");
  hub::record_closed_shared_tab(hub, "t7", "t7");
  hub::record_closed_shared_tab(hub, "t8", "t8");
  EXPECT_TRUE(hub::take_tab_popups(hub, "t7").empty()) << "a closed tab's popups go with it";
  // The filter matches no tab, so the notice for an empty list is used. The closed tabs are named
  // in the order of their closing, between its opening sentence and the usual request.
  EXPECT_EQ(labelled_text(f.call("list_tabs", js(R"({"url":"http://nowhere.test/"})"))).note,
            "No shared tab matches. A tab that was shared (t7, t8) has been closed; a new tab is "
            "never shared automatically. " +
                std::string(kAsk));

  hub::record_tab_popup(hub, "t1", "http://sso.test/a");
  // The address is 16 characters up to the slash and 200 after it. Cut to 120 it keeps 104 of the
  // p's, which is the number expected below, followed by an ellipsis.
  hub::record_tab_popup(hub, "t1", "http://sso.test/" + std::string(200, 'p'));
  // t2 is not shared, so list_tabs must neither tell this popup nor use it up. The last check
  // proves that by taking it from the hub itself.
  hub::record_tab_popup(hub, "t2", "http://sso.test/unshared");
  {
    // net_mutex guards the logs. The inner braces release it before list_tabs is called, whose
    // hint comes from this same log.
    std::lock_guard lock(hub.net_mutex);
    auto& log = hub.net_tabs["t1"].net_log;
    capture::NetEntry ok;
    ok.url = "http://127.0.0.1:8000/api/me";
    ok.status = 200;
    log.push_back(ok);
    capture::NetEntry expired = ok;
    expired.status = 401;
    // The order of the entries matters: the 200 has to come before the 401 for the hint to speak
    // of earlier successes. Both entries share one address, at the tab's own origin.
    log.push_back(expired);
  }
  const std::string popups =
      "Notice: tab t1 opened a popup window (http://sso.test/a, http://sso.test/" +
      std::string(104, 'p') +
      "\u2026), for example a sign-in. A popup is not a tab: it has no id and you cannot drive it. "
      "Tab t1 keeps its id; only its page (document) changes, for example after the sign-in "
      "completes. Call list_tabs to confirm.";
  const std::string hint =
      "Hint: this tab's own requests to http://127.0.0.1:8000 now answer 401 after earlier "
      "successes: the session looks expired. Ask the user to sign in again in this tab (the tab "
      "keeps its id). [t1]";
  EXPECT_EQ(labelled_text(f.call("list_tabs", js("{}"))).note, popups + " " + hint);
  // The popups were used up by the call before, while the hint is given again because the log it
  // comes from still ends in the 401.
  EXPECT_EQ(labelled_text(f.call("list_tabs", js("{}"))).note, hint);
  // With t1 filtered out, its hint goes too, and the closed tabs t7 and t8 are not told a second
  // time.
  EXPECT_EQ(labelled_text(f.call("list_tabs", js(R"({"url":"http://nowhere.test/"})"))).note,
            "No shared tab matches. " + std::string(kAsk));
  // The unshared tab's popup stays untold.
  EXPECT_EQ(hub::take_tab_popups(hub, "t2"), std::vector<std::string>{"http://sso.test/unshared"});
}

TEST(ListTabs, FilterMatching) {
  EXPECT_TRUE(url_filter_matches("http://127.0.0.1:8000/a/b?x", "http://127.0.0.1:8000"));
  // A bare origin is compared as an origin, so the case of its scheme does not matter. The next
  // two lines show that the port and the scheme itself do.
  EXPECT_TRUE(url_filter_matches("http://127.0.0.1:8000/a", "HTTP://127.0.0.1:8000/"));
  EXPECT_FALSE(url_filter_matches("http://127.0.0.1:8001/a", "http://127.0.0.1:8000/"));
  EXPECT_FALSE(url_filter_matches("https://127.0.0.1:8000/a", "http://127.0.0.1:8000/"));
  // A query makes the filter a plain prefix. This address ends at the slash and so lacks the "?q",
  // which the address on the next line has.
  EXPECT_FALSE(url_filter_matches("http://127.0.0.1:8000/", "http://127.0.0.1:8000/?q"));
  EXPECT_TRUE(url_filter_matches("http://127.0.0.1:8000/?q=1", "http://127.0.0.1:8000/?q"));
  // Opaque origins equal nothing, not even each other.
  EXPECT_FALSE(url_filter_matches("foo://x/other", "foo://x/"));
  EXPECT_FALSE(url_filter_matches("about:blank", "about:blank/"));
  // Without the trailing slash the filter is not read as an origin, and an ordinary prefix match
  // applies.
  EXPECT_TRUE(url_filter_matches("about:blank", "about:"));
}

TEST(UrlCheck, Matching) {
  struct Case {
    std::string_view url;
    std::string_view pattern;
    bool matches;
  };
  // A pattern without a star may occur anywhere in the address, with case respected. With a star
  // it has to cover the whole address, and a star may stand for nothing, as in "ac" against "a*c".
  // Pieces may not share characters: "a*a" needs two of them. In "abab" against "a*ab*b", the
  // outer letters leave "ba", which has no "ab", while "aabb" leaves exactly "ab".
  const Case cases[] = {
      {"https://shop.example.com/orders/7", "/orders", true},
      {"https://shop.example.com/orders/7", "/Orders", false},
      {"https://shop.example.com/orders/7", "https://*.example.com/orders/*", true},
      {"https://shop.example.com/orders", "https://*.example.com/orders/*", false},
      {"http://shop.example.com/orders/7", "https://*.example.com/orders/*", false},
      {"https://a/", "*", true},
      {"", "*", true},
      {"", "a", false},
      {"abc", "a*c", true},
      {"ac", "a*c", true},
      {"a", "a*a", false},
      {"aXbYc", "a*b*c", true},
      {"aXcYb", "a*b*c", false},
      {"abab", "a*ab*b", false},
      {"aabb", "a*ab*b", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_matches(c.url, c.pattern), c.matches) << c.url << " " << c.pattern;
}

TEST(UrlCheck, ArgumentsAndEvidence) {
  ToolLayerFixture f;
  f.host->add_tab("t1", "http://127.0.0.1:8000/orders/7");
  // An argument of the wrong type is reported like an absent one.
  EXPECT_EQ(f.call("verify_url", js(R"({"tabId":"t1","pattern":5})")).error().text(),
            "missing string argument `pattern`");
  EXPECT_EQ(f.call("verify_url", js(R"({"tabId":"t1","pattern":""})")).error().text(),
            "pattern must be 1 to 2000 characters");
  EXPECT_EQ(f.call("verify_url", json::Value{{"tabId", "t1"}, {"pattern", std::string(2001, 'a')}})
                .error()
                .text(),
            "pattern must be 1 to 2000 characters");
  std::string letters;
  // This letter takes two bytes in UTF-8, so the pattern is 4000 bytes but 2000 characters long.
  // That it is accepted shows that the limit counts characters.
  for (int i = 0; i < 2000; ++i) letters += "\u0142";
  EXPECT_TRUE(f.call("verify_url", json::Value{{"tabId", "t1"}, {"pattern", letters}}));

  auto got = f.call("verify_url", js(R"({"tabId":"t1","pattern":"/orders"})"));
  ASSERT_TRUE(got);
  // The label is read before the result is moved into seen() on the lines below.
  EXPECT_EQ(std::get<LabelledValue>(got->shape).label, "a check of tab t1");
  EXPECT_EQ(
      seen(std::move(got)),
      js(R"({"evidence":"the tab is at http://127.0.0.1:8000/orders/7, which contains the text","pass":true})"));
  EXPECT_EQ(
      seen(f.call("verify_url", js(R"({"tabId":"t1","pattern":"http://*/orders/*"})"))),
      js(R"({"evidence":"the tab is at http://127.0.0.1:8000/orders/7, which matches the pattern","pass":true})"));
  // An address that does not match is still a successful call: `pass` is false, and the evidence
  // gives the address without saying how it matched.
  EXPECT_EQ(seen(f.call("verify_url", js(R"({"tabId":"t1","pattern":"/cart"})"))),
            js(R"({"evidence":"the tab is at http://127.0.0.1:8000/orders/7","pass":false})"));
}

TEST(UrlCheck, RetriesUntilTheAddressMatches) {
  ToolLayerFixture f;
  f.host->add_tab("t1", "http://127.0.0.1:8000/login");
  // The address changes only once the check has read the old one, however late a loaded
  // machine lets the check start.
  std::thread later([&] {
    // Bounds the loop below, so the thread ends and join() returns even if the check never reads
    // the address.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.host->page_reads() < 1 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    f.host->set_url("t1", "http://127.0.0.1:8000/home");
  });
  // The limit of 30 seconds is longer than the thread's latest change, at about 20.3 seconds, so
  // the check is still trying when the address becomes /home.
  const json::Value v =
      seen(f.call("verify_url", js(R"({"tabId":"t1","pattern":"/home","timeoutMs":30000})")));
  // The thread uses the fixture by reference, so it has to finish before the fixture goes out of
  // scope.
  later.join();
  EXPECT_EQ(v["pass"], true);
  // The first read saw /login, so passing takes at least one more.
  EXPECT_GT(f.host->page_reads(), 1);
}

// A host whose pages are complete, and whose engine may still report the tab's page loading.
struct LoadingHost : testing::TableHost {
  std::atomic<bool> pending{false};
  bool page_load_pending(std::string_view) const override { return pending.load(); }
  Async<Result<std::string>> call_page_library(std::string, std::string, std::string,
                                               std::chrono::milliseconds) override {
    // The page answers complete at every look, so what the engine reports is the one thing that
    // can hold the wait back.
    co_return std::string(R"({"ok":true,"value":{"readyState":"complete"}})");
  }
};

// The wait for a new tab does not look at a page that the engine reports still loading (a
// look could only find it loading): it looks once the load is reported, and now and then in
// case the report never comes.
TEST(WaitReadyState, LooksAtALoadingPageOnlyNowAndThen) {
  using Clock = std::chrono::steady_clock;
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending);
    // A new host for each pass, so that the read count checked below starts from zero.
    auto host = std::make_shared<LoadingHost>();
    ToolLayerFixture f(host);
    host->add_tab("t1", "http://127.0.0.1:8000/");
    host->pending = pending;
    const auto started = Clock::now();
    // In the second pass the engine goes on reporting the load as pending. The wait still ends
    // with `loaded`, because one of its occasional looks finds the page complete.
    EXPECT_EQ(f.rt.run(wait_ready_state(f.context(), "t1", std::chrono::seconds(30))),
              ReadyState::loaded);
    EXPECT_EQ(host->page_reads(), 1);
    if (pending) {
      // The single look must come no sooner than half a second after the start, which shows that
      // the wait held back instead of looking at once.
      EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(500));
    }
  }
  // A tab that is gone is unknown, reported loading or not.
  auto host = std::make_shared<LoadingHost>();
  ToolLayerFixture f(host);
  host->pending = true;
  // This host was given no tab at all, so the wait has to answer `unknown` although the engine
  // reports a pending load.
  EXPECT_EQ(f.rt.run(wait_ready_state(f.context(), "t9", std::chrono::seconds(30))),
            ReadyState::unknown);
}

}  // namespace
}  // namespace velkor::tools
