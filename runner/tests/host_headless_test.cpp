// The headless page host against Debian's Chromium on pages served by the test on loopback:
// test contexts, tabs with the page scripts installed, page-library and capture calls,
// navigation and page state.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/launch.hpp"
#include "engine/ws.hpp"
#include "fixtures/devtools_relay.hpp"
#include "fixtures/engine_env.hpp"
#include "headless/headless_host.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/page_world.hpp"
#include "test_runtime.hpp"

namespace velkor::host {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Stand-ins for the carried scripts, with the same globals and answers as the real ones.
headless::PageScripts test_scripts() {
  headless::PageScripts scripts;
  scripts.page_library = R"JS(
if (!globalThis.__velkorDev) {
  globalThis.__velkorInstalled = (globalThis.__velkorInstalled || 0) + 1;
  globalThis.__velkorDev = {
    call(op, args) {
      if (op === 'echo') return JSON.stringify({ok: true, value: JSON.parse(args)});
      if (op === 'pageGlobal') return JSON.stringify({ok: true, value: typeof window.pageSecret});
      if (op === 'nothing') return null;
      if (op === 'slow') return new Promise(() => {});
      if (op === 'throw') throw new Error('boom from the library');
      return JSON.stringify({ok: false, error: 'unknown op ' + op});
    },
  };
})JS";
  scripts.reader_script =
      "globalThis.__velkorReader = {call(op, args) { return 'reader:' + op; }};";
  scripts.capture_source = [](std::string_view key, std::uint32_t slow) {
    return "Object.defineProperty(window, " + json::Value(std::string(key)).dump() +
           ", {value: {drain() { return JSON.stringify({slow: " + std::to_string(slow) +
           ", url: location.pathname}); }, fetch(req) { return "
           "fetch(JSON.parse(req).url).then(r => r.text()); }, streams(req) { return 'streams:' + "
           "req; }}});";
  };
  return scripts;
}

class HeadlessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/one.html",
                 "<html><head><title>One</title></head><body><script>window.pageSecret = 1;"
                 "</script>one</body></html>");
    server_.page("/two.html", "<html><head><title>Two</title></head><body>two</body></html>");
    server_.page("/cookie.html",
                 "<html><head><title>Cookie</title></head><body><script>"
                 "document.title = 'cookie=' + document.cookie; document.cookie = 'seen=1';"
                 "</script></body></html>");
    server_.page("/worker.js", "postMessage('from worker');");
    server_.page("/worker.html",
                 "<html><head><title>waiting</title></head><body><script>"
                 "const w = new Worker('/worker.js'); w.onmessage = e => document.title = e.data;"
                 "</script></body></html>");
    auto chrome = engine::find_chrome(testing::chromium_env());
    ASSERT_TRUE(chrome);
    auto launched = rt_.run(engine::launch_engine(
        engine::LaunchChrome(*chrome), testing::chromium_env(), testing::kTestBrowserStartLimit));
    auto* failure = std::get_if<engine::EngineFailure>(&launched);
    ASSERT_FALSE(failure) << failure->message;
    engine_ = std::get<engine::Engine>(std::move(launched));
    profile_ = engine_.process->profile_dir->path();
    host_ = headless::new_cli_session(engine_.connection, "/tmp/out", "/tmp/project", true,
                                      test_scripts());
  }

  void TearDown() override {
    if (host_) rt_.run(host_->dispose_test_context());
    host_.reset();
    rt_.run(engine::close_engine(std::move(engine_)));
    EXPECT_FALSE(std::filesystem::exists(profile_));
    EXPECT_TRUE(testing::processes_end_within(profile_.string(), std::chrono::seconds(10)));
  }

  // Polls the tab until its document is complete at a URL that ends with `suffix`.
  PageState wait_loaded(const std::string& tab, const std::string& suffix) {
    PageState state;
    for (int i = 0; i < 400; ++i) {
      auto got = rt_.run(host_->page_state(tab));
      if (got) {
        state = *got;
        if (!state.loading && state.url.ends_with(suffix)) return state;
      }
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "tab " << tab << " did not load " << suffix << " (at " << state.url << ")";
    return state;
  }

  // The browser's own DevTools address, which its profile records.
  std::string browser_url() const {
    std::ifstream in(profile_ / "DevToolsActivePort");
    std::string port, path;
    std::getline(in, port);
    std::getline(in, path);
    return "ws://127.0.0.1:" + port + path;
  }

  std::string title_of(const std::string& tab) {
    auto title = rt_.run(host_->evaluate_in_page(tab, "return document.title;"));
    return title && *title ? **title : "?";
  }

  testing::Runtime rt_;
  testing::HttpServer server_;
  engine::Engine engine_;
  std::filesystem::path profile_;
  std::shared_ptr<headless::HeadlessHost> host_;
};

TEST_F(HeadlessHostTest, OpensTabsWithTheScriptsAndCallsTheLibraryInAnIsolatedWorld) {
  EXPECT_EQ(host_->page_key().size(), 32u);
  EXPECT_TRUE(host_->page_key().starts_with("__velkor_vadidu_"));
  rt_.run(host_->create_test_context());
  EXPECT_TRUE(host_->take_engine_limitations().empty());

  auto tab = rt_.run(host_->open_new_tab(server_.url("/one.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(tab) << tab.error().text();
  EXPECT_EQ(*tab, "tab-1");
  wait_loaded(*tab, "/one.html");

  // The page library was installed for the new document, once, in the isolated world.
  auto installed = rt_.run(host_->call_in_library_world(
      *host_->find_tab(*tab), "return String(globalThis.__velkorInstalled);", {}));
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(installed->value_or("?"), "1");

  // Calls run in the isolated world, and the host says so: typing is not refused.
  EXPECT_EQ(rt_.run(host_->page_library_world(*tab)).value(), PageWorld::isolated);
  EXPECT_TRUE(rt_.run(pagelib::require_isolated_world(*host_, *tab)));

  auto echo = rt_.run(host_->call_page_library(*tab, "echo", R"({"a":"x\"y\nz"})", 10s));
  ASSERT_TRUE(echo) << echo.error().text();
  EXPECT_EQ(json::Value::parse(*echo),
            json::Value::parse(R"({"ok":true,"value":{"a":"x\"y\nz"}})"));
  // The page's own globals are not visible in the page library's world.
  auto isolated = rt_.run(host_->call_page_library(*tab, "pageGlobal", "{}", 10s));
  ASSERT_TRUE(isolated) << isolated.error().text();
  EXPECT_EQ(*isolated, R"({"ok":true,"value":"undefined"})");
  auto reader = rt_.run(host_->call_page_library(*tab, "readerText", "{}", 10s));
  EXPECT_EQ(reader.value_or(reader.error().text()), "reader:readerText");

  // Calls send only the library's entry; a world that lost the library gets it with the call.
  auto in_world = [&](const char* body) {
    auto answer = rt_.run(host_->call_in_library_world(*host_->find_tab(*tab), body, {}));
    return answer ? answer->value_or("") : answer.error().text();
  };
  EXPECT_EQ(in_world("return String(globalThis.__velkorInstalled);"), "1");
  in_world("delete globalThis.__velkorDev;");
  auto again = rt_.run(host_->call_page_library(*tab, "echo", "1", 10s));
  EXPECT_EQ(again.value_or(again.error().text()), R"({"ok":true,"value":1})");
  EXPECT_EQ(in_world("return String(globalThis.__velkorInstalled);"), "2");

  struct Case {
    const char* op;
    std::chrono::milliseconds limit;
    const char* error;
  };
  for (const Case& c : {Case{"nothing", 10s, "the page returned nothing"},
                        Case{"slow", 1s, "the page did not answer within 1 s"},
                        Case{"throw", 10s, "Error: boom from the library"}}) {
    auto failed = rt_.run(host_->call_page_library(*tab, c.op, "{}", c.limit));
    ASSERT_FALSE(failed) << c.op;
    EXPECT_TRUE(failed.error().text().starts_with(c.error))
        << c.op << ": " << failed.error().text();
  }

  // The capture script runs in the page's own world, with the clamped slow-request setting.
  auto drained = rt_.run(host_->drain_capture(*tab));
  ASSERT_TRUE(drained) << drained.error().text();
  EXPECT_EQ(drained->value_or("?"), R"({"slow":1500,"url":"/one.html"})");
  auto fetched = rt_.run(host_->capture_fetch(*tab, json::Value{{"url", "/two.html"}}.dump(), 10s));
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_NE(fetched->find("<title>Two</title>"), std::string::npos);
  auto streams = rt_.run(host_->capture_streams(*tab, json::Value{{"op", "list"}}, 10s));
  EXPECT_EQ(streams.value_or(streams.error().text()), R"(streams:{"op":"list"})");

  auto tabs = rt_.run(host_->enumerate_tabs());
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].id, "tab-1");
  EXPECT_EQ(tabs[0].title, "One");
  EXPECT_EQ(tabs[0].url, server_.url("/one.html"));
  EXPECT_EQ(tabs[0].window, "main");
  EXPECT_EQ(tabs[0].kind, TabInfo::Kind::Browser);
  EXPECT_TRUE(tabs[0].shared && tabs[0].active);
  EXPECT_EQ(tabs[0].profile, TabProfile::ephemeral());
  // The host's own list holds the same tabs, without asking the browser for what they show.
  auto held = rt_.run(host_->held_tabs());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id, "tab-1");
  EXPECT_TRUE(held[0].url.empty() && held[0].title.empty());
  EXPECT_EQ(held[0].kind, TabInfo::Kind::Browser);
  EXPECT_TRUE(held[0].shared);
}

// The same browser as one without isolated worlds (a relay answers Page.createIsolatedWorld
// as an unknown method): the library runs in the page's own world, the host notes and reports
// it, and what must not come from the page is refused.
TEST_F(HeadlessHostTest, ABrowserWithoutIsolatedWorldsRunsTheLibraryInThePageAndSaysSo) {
  testing::DevtoolsRelay relay(browser_url(), {"Page.createIsolatedWorld"});
  auto connection = rt_.run(engine::connect_devtools(relay.url()));
  ASSERT_TRUE(connection) << connection.error().text();
  auto host =
      headless::new_cli_session(*connection, "/tmp/out", "/tmp/project", true, test_scripts());
  rt_.run(host->create_test_context());
  const std::string refusal(pagelib::kPageWorldRefusal);
  const std::string note =
      "this browser has no isolated JS worlds ('Page.createIsolatedWorld' wasn't found "
      "(-32601)): Velkor's page library runs in the page's own world";

  // Asked before any call, the host tries the isolated world and finds it missing.
  auto first = rt_.run(host->open_new_tab(server_.url("/one.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(rt_.run(host->page_library_world(*first)).value(), PageWorld::page);
  EXPECT_EQ(host->take_engine_limitations(), std::vector<std::string>{note});

  // Found out by a call: the call itself still answers, from the page's world.
  auto second = rt_.run(host->open_new_tab(server_.url("/one.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(second) << second.error().text();
  std::string seen;
  for (int i = 0; i < 400 && seen != R"({"ok":true,"value":"number"})"; ++i) {
    auto answer = rt_.run(host->call_page_library(*second, "pageGlobal", "{}", 10s));
    seen = answer ? *answer : answer.error().text();
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(seen, R"({"ok":true,"value":"number"})");
  EXPECT_EQ(rt_.run(host->page_library_world(*second)).value(), PageWorld::page);
  EXPECT_EQ(host->take_engine_limitations(), std::vector<std::string>{note});

  EXPECT_EQ(rt_.run(pagelib::require_isolated_world(*host, *second)).error().text(), refusal);
  EXPECT_EQ(rt_.run(pagelib::run_host_page_op(*host, *second, "echo", json::Value::object(), 10s,
                                              pagelib::World::isolated_only))
                .error()
                .text(),
            refusal);
  EXPECT_EQ(rt_.run(host->page_library_world("tab-99")).error().text(), "no tab tab-99");
  rt_.run(host->dispose_test_context());
}

TEST_F(HeadlessHostTest, NavigatesBackForwardAndReloads) {
  rt_.run(host_->create_test_context());
  auto tab =
      rt_.run(host_->open_new_tab(server_.url("/one.html"), "main", TabProfile::ephemeral()));
  ASSERT_TRUE(tab) << tab.error().text();
  wait_loaded(*tab, "/one.html");

  auto forward_last = rt_.run(host_->navigate_tab(*tab, NavAction::forward()));
  ASSERT_FALSE(forward_last);
  EXPECT_EQ(forward_last.error().text(), "there is no page to go to");

  ASSERT_TRUE(rt_.run(host_->navigate_tab(*tab, NavAction::navigate(server_.url("/two.html")))));
  wait_loaded(*tab, "/two.html");
  EXPECT_EQ(title_of(*tab), "Two");
  ASSERT_TRUE(rt_.run(host_->navigate_tab(*tab, NavAction::back())));
  wait_loaded(*tab, "/one.html");
  EXPECT_EQ(title_of(*tab), "One");
  ASSERT_TRUE(rt_.run(host_->navigate_tab(*tab, NavAction::forward())));
  wait_loaded(*tab, "/two.html");
  const auto before = server_.requests().size();
  ASSERT_TRUE(rt_.run(host_->navigate_tab(*tab, NavAction::reload())));
  wait_loaded(*tab, "/two.html");
  ASSERT_TRUE(rt_.run(host_->navigate_tab(*tab, NavAction::hard_reload())));
  wait_loaded(*tab, "/two.html");
  EXPECT_GE(server_.requests().size(), before + 1);

  // A fresh document gets the scripts again, and the page library's world is made anew.
  auto echo = rt_.run(host_->call_page_library(*tab, "echo", "1", 10s));
  EXPECT_EQ(echo.value_or(echo.error().text()), R"({"ok":true,"value":1})");

  const auto closed_port = engine::free_local_port();  // nothing listens there
  ASSERT_TRUE(closed_port);
  const std::string down = "http://127.0.0.1:" + std::to_string(*closed_port) + "/";
  auto refused = rt_.run(host_->navigate_tab(*tab, NavAction::navigate(down)));
  ASSERT_FALSE(refused);
  // The address that failed is named, with a credential in it redacted.
  EXPECT_EQ(refused.error().text(),
            "the page could not be loaded: net::ERR_CONNECTION_REFUSED at " + down);
  auto with_token =
      rt_.run(host_->navigate_tab(*tab, NavAction::navigate(down + "?token=s3cr3t-Tok")));
  ASSERT_FALSE(with_token);
  EXPECT_EQ(with_token.error().text().find("s3cr3t"), std::string::npos)
      << with_token.error().text();
}

TEST_F(HeadlessHostTest, RefusesWhatTheHeadlessRunnerCannotDo) {
  struct Case {
    std::optional<std::string> window;
    std::optional<TabProfile> profile;
    const char* error;
  };
  for (const Case& c :
       {Case{"Main", std::nullopt,
             "the headless runner has a single window: window can only be \"main\""},
        Case{"other", TabProfile(TabProfile::Kind::Default, ""),
             "the headless runner has a single window: window can only be \"main\""},
        Case{std::nullopt, TabProfile(TabProfile::Kind::Default, ""),
             "the headless runner only opens ephemeral tabs"},
        Case{std::nullopt, TabProfile(TabProfile::Kind::Project, "p"),
             "the headless runner only opens ephemeral tabs"}}) {
    auto opened = rt_.run(host_->open_new_tab("about:blank", c.window, c.profile));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), c.error);
  }
  auto missing = rt_.run(host_->page_state("tab-01"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no tab tab-01");
  EXPECT_EQ(rt_.run(host_->bring_tab_to_front("tab-1")).error().text(), kCannotBringToFront);
  EXPECT_EQ(rt_.run(host_->close_tab("tab-1")).error().text(), kCannotCloseTab);
  // Source files are loaded only for an origin that one of the host's tabs shows.
  EXPECT_EQ(rt_.run(host_->fetch_source_file("http://127.0.0.1/", 10)).error().text(),
            "no tab of this host shows http://127.0.0.1");
}

// Each test's context starts without the cookies of the one before, whether it was made when
// the test began or ahead of it, while the test before ran; a blank tab made ahead that is
// gone by the time the test opens its tab is replaced. Tab numbers go on across contexts.
TEST_F(HeadlessHostTest, EachTestContextHasItsOwnCookiesAndTabNumbersGoOn) {
  enum class Ahead { no, yes, tab_gone };
  // Closes the blank tab the host made ahead, behind its back: the one page in the contexts
  // made for tests (the browser's own first tab is in its default context).
  const auto close_blank_tabs = [&] {
    auto contexts = rt_.run(engine::send_cdp_command(
        engine_.connection, "Target.getBrowserContexts", json::Value::object()));
    ASSERT_TRUE(contexts) << contexts.error().text();
    auto targets = rt_.run(
        engine::send_cdp_command(engine_.connection, "Target.getTargets", json::Value::object()));
    ASSERT_TRUE(targets) << targets.error().text();
    const json::Value& made = (*contexts)["browserContextIds"];
    int closed = 0;
    for (const auto& target : (*targets)["targetInfos"]) {
      if (target["type"] != "page" || target["url"] != "about:blank") continue;
      if (std::find(made.begin(), made.end(), target["browserContextId"]) == made.end()) continue;
      json::Value params = {{"targetId", target["targetId"]}};
      ASSERT_TRUE(rt_.run(
          engine::send_cdp_command(engine_.connection, "Target.closeTarget", std::move(params))));
      ++closed;
      // Gone from the browser's list, not only asked to close.
      bool listed = true;
      for (int i = 0; i < 400 && listed; ++i) {
        auto now = rt_.run(engine::send_cdp_command(engine_.connection, "Target.getTargets",
                                                    json::Value::object()));
        ASSERT_TRUE(now) << now.error().text();
        const json::Value& infos = (*now)["targetInfos"];
        listed = std::any_of(infos.begin(), infos.end(), [&](const json::Value& info) {
          return info["targetId"] == target["targetId"];
        });
        if (listed) std::this_thread::sleep_for(25ms);
      }
      EXPECT_FALSE(listed);
    }
    EXPECT_EQ(closed, 1);
  };
  int number = 0;
  rt_.run(host_->create_test_context());
  for (Ahead ahead : {Ahead::no, Ahead::yes, Ahead::tab_gone, Ahead::yes}) {
    SCOPED_TRACE(static_cast<int>(ahead));
    auto tab =
        rt_.run(host_->open_new_tab(server_.url("/cookie.html"), std::nullopt, std::nullopt));
    ASSERT_TRUE(tab) << tab.error().text();
    EXPECT_EQ(*tab, "tab-" + std::to_string(++number));
    wait_loaded(*tab, "/cookie.html");
    EXPECT_EQ(title_of(*tab), "cookie=");
    if (ahead != Ahead::no) rt_.run(host_->prepare_next_test_context());
    ASSERT_TRUE(rt_.run(host_->navigate_tab(*tab, NavAction::reload())));
    wait_loaded(*tab, "/cookie.html");
    EXPECT_EQ(title_of(*tab), "cookie=seen=1");
    rt_.run(host_->dispose_test_context());
    EXPECT_TRUE(rt_.run(host_->enumerate_tabs()).empty());
    EXPECT_TRUE(rt_.run(host_->held_tabs()).empty());
    EXPECT_FALSE(host_->find_tab(*tab));
    rt_.run(host_->create_test_context());
    if (ahead == Ahead::tab_gone) close_blank_tabs();
  }
  EXPECT_TRUE(host_->take_engine_limitations().empty());
}

// The first tab sends its set-up commands in their dependent order; later tabs of the same
// engine send them all at once, or have them sent ahead with the context made for the next
// test. Each tab, in its own context, gets its workers attached and both scripts installed
// once; a tab made ahead before the capture script's settings changed is not used.
TEST_F(HeadlessHostTest, WorkersOfATabAreAttachedAndLetRun) {
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    rt_.run(host_->create_test_context());
    auto tab =
        rt_.run(host_->open_new_tab(server_.url("/worker.html"), std::nullopt, std::nullopt));
    ASSERT_TRUE(tab) << tab.error().text();
    std::string title;
    for (int i = 0; i < 400 && title != "from worker"; ++i) {
      title = title_of(*tab);
      std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(title, "from worker");
    auto drained = rt_.run(host_->drain_capture(*tab));
    const char* expected = round < 4 ? R"({"slow":1500,"url":"/worker.html"})"
                                     : R"({"slow":1700,"url":"/worker.html"})";
    EXPECT_EQ(drained ? drained->value_or("?") : drained.error().text(), expected);
    auto installed = rt_.run(host_->call_in_library_world(
        *host_->find_tab(*tab), "return String(globalThis.__velkorInstalled);", {}));
    EXPECT_EQ(installed ? installed->value_or("?") : installed.error().text(), "1");
    // Rounds 2 to 4 take the context made ahead in the round before: in round 2 its stages
    // went on at the running test's quiet moments, later when the next test took it.
    rt_.run(host_->prepare_next_test_context());
    if (round == 1) {
      host_->advance_next_test_context();
      host_->advance_next_test_context();
    }
    if (round == 3) host_->set_slow_request_ms(1700);
    rt_.run(host_->dispose_test_context());
    EXPECT_TRUE(host_->take_engine_limitations().empty());
  }
}

// A quiet moment that lasts long enough has the next test's blank tab made in it, with no later
// moment to let it go on; one that is over at once (a step's end) leaves the tab for the next
// moment, or for the running test's end, which make it. Either way the next test takes the tab
// set up, its library in place.
TEST_F(HeadlessHostTest, TheNextTestsTabIsMadeInTheQuietMomentThatHoldsIt) {
  // The blank tabs in the contexts the host made, in the browser's own list.
  const auto blank_tabs = [&] {
    auto targets = rt_.run(
        engine::send_cdp_command(engine_.connection, "Target.getTargets", json::Value::object()));
    EXPECT_TRUE(targets) << targets.error().text();
    int blank = 0;
    if (!targets) return blank;
    for (const auto& target : (*targets)["targetInfos"])
      if (target["type"] == "page" && target["url"] == "about:blank" &&
          target.contains("browserContextId"))
        ++blank;
    return blank;
  };
  const auto blank_tab_within = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (blank_tabs() > 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return blank_tabs() > 0;
  };
  struct Case {
    const char* name;
    std::chrono::milliseconds moment;  ///< how long the quiet moment lasts
    bool made_in_it;
    bool then_test_ends = false;  ///< the test ends next, instead of pausing again
  };
  const Case cases[] = {{"a long pause", 60s, true},
                        {"a step's end, then a pause", 0ms, false},
                        {"a step's end, then the test's end", 0ms, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt_.run(host_->create_test_context());
    auto tab = rt_.run(host_->open_new_tab(server_.url("/one.html"), std::nullopt, std::nullopt));
    ASSERT_TRUE(tab) << tab.error().text();
    wait_loaded(*tab, "/one.html");
    ASSERT_EQ(blank_tabs(), 0);
    rt_.run(host_->prepare_next_test_context(std::chrono::steady_clock::now() + c.moment));
    // Without a next moment the tab waits for one, up to 10 s; the browser makes it in well
    // under a second.
    EXPECT_EQ(blank_tab_within(c.made_in_it ? 5s : 1s), c.made_in_it);
    if (!c.made_in_it) {
      if (c.then_test_ends)
        host_->finish_next_test_context();
      else
        host_->advance_next_test_context(std::chrono::steady_clock::now() + 60s);
      EXPECT_TRUE(blank_tab_within(5s));
    }
    rt_.run(host_->dispose_test_context());
    rt_.run(host_->create_test_context());
    auto next = rt_.run(host_->open_new_tab(server_.url("/two.html"), std::nullopt, std::nullopt));
    ASSERT_TRUE(next) << next.error().text();
    wait_loaded(*next, "/two.html");
    EXPECT_EQ(blank_tabs(), 0) << "the next test took the tab made ahead";
    auto installed = rt_.run(host_->call_in_library_world(
        *host_->find_tab(*next), "return String(globalThis.__velkorInstalled);", {}));
    EXPECT_EQ(installed ? installed->value_or("?") : installed.error().text(), "1");
    rt_.run(host_->dispose_test_context());
  }
  EXPECT_TRUE(host_->take_engine_limitations().empty());
}

// A finished test's pages stop at once and their tabs close later: a retired context's page
// that polls its server sends nothing more, the host no longer lists its tab, and closing the
// retired contexts takes the tab out of the browser. The next test's context is its own.
TEST_F(HeadlessHostTest, ARetiredContextsPagesStopAtOnceAndCloseLater) {
  std::atomic<int> ticks{0};
  server_.handle("/tick", [&](const testing::SeenRequest&) {
    ++ticks;
    return testing::Response(200, {{"Content-Type", "text/plain"}}, "ok");
  });
  // One request at a time, so that at most one is on its way when the page stops.
  server_.page("/poll.html",
               "<html><head><title>Poll</title></head><body><script>"
               "const tick = () => fetch('/tick').then(() => setTimeout(tick, 10));"
               "tick();</script></body></html>");
  const auto page_listed = [&] {
    auto targets = rt_.run(
        engine::send_cdp_command(engine_.connection, "Target.getTargets", json::Value::object()));
    EXPECT_TRUE(targets) << targets.error().text();
    if (!targets) return false;
    for (const auto& target : (*targets)["targetInfos"])
      if (target["url"].get<std::string>().ends_with("/poll.html")) return true;
    return false;
  };
  rt_.run(host_->create_test_context());
  auto tab = rt_.run(host_->open_new_tab(server_.url("/poll.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(tab) << tab.error().text();
  wait_loaded(*tab, "/poll.html");
  for (int i = 0; i < 400 && ticks.load() < 3; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_GE(ticks.load(), 3);

  rt_.run(host_->retire_test_context());
  EXPECT_TRUE(rt_.run(host_->enumerate_tabs()).empty());
  EXPECT_TRUE(rt_.run(host_->held_tabs()).empty());
  EXPECT_FALSE(host_->find_tab(*tab));
  const int stopped_at = ticks.load();
  std::this_thread::sleep_for(600ms);
  EXPECT_LE(ticks.load() - stopped_at, 1);
  EXPECT_TRUE(page_listed());

  rt_.run(host_->create_test_context());
  auto next = rt_.run(host_->open_new_tab(server_.url("/cookie.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(next) << next.error().text();
  wait_loaded(*next, "/cookie.html");
  EXPECT_EQ(title_of(*next), "cookie=");
  rt_.run(host_->close_retired_contexts());
  bool listed = true;
  for (int i = 0; i < 400 && listed; ++i) {
    listed = page_listed();
    if (listed) std::this_thread::sleep_for(25ms);
  }
  EXPECT_FALSE(listed);
  EXPECT_TRUE(host_->find_tab(*next));
}

// An engine that lacks a set-up command never counts as one that takes them all: every tab
// opens, and the note stands once however many tabs meet it.
TEST_F(HeadlessHostTest, AnEngineWithoutASetUpCommandStillOpensEveryTab) {
  struct Case {
    const char* refused;
    const char* note;
  };
  for (const Case& c : {
           Case{"Network.enable",
                "this browser does not report WebSockets over the DevTools protocol "
                "('Network.enable' wasn't found (-32601)): sockets opened in a Worker are not "
                "seen"},
           Case{"Page.addScriptToEvaluateOnNewDocument",
                "this browser cannot install scripts for new documents "
                "('Page.addScriptToEvaluateOnNewDocument' wasn't found (-32601)): network and "
                "console evidence is not captured"},
       }) {
    SCOPED_TRACE(c.refused);
    testing::DevtoolsRelay relay(browser_url(), {c.refused});
    auto connection = rt_.run(engine::connect_devtools(relay.url()));
    ASSERT_TRUE(connection) << connection.error().text();
    auto host =
        headless::new_cli_session(*connection, "/tmp/out", "/tmp/project", true, test_scripts());
    for (int round = 1; round <= 2; ++round) {
      rt_.run(host->create_test_context());
      auto tab = rt_.run(host->open_new_tab(server_.url("/two.html"), std::nullopt, std::nullopt));
      ASSERT_TRUE(tab) << tab.error().text();
      rt_.run(host->dispose_test_context());
    }
    EXPECT_EQ(host->take_engine_limitations(), std::vector<std::string>{c.note});
  }
}

TEST_F(HeadlessHostTest, APageWithoutTheCaptureScriptAndAStalledPage) {
  auto bare = headless::new_cli_session(engine_.connection, "/tmp/out", "/tmp/project", true,
                                        headless::PageScripts{});
  auto tab = rt_.run(bare->open_new_tab(server_.url("/two.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(tab) << tab.error().text();
  for (int i = 0; i < 400; ++i) {
    auto state = rt_.run(bare->page_state(*tab));
    if (state && !state->loading) break;
    std::this_thread::sleep_for(25ms);
  }
  auto drained = rt_.run(bare->drain_capture(*tab));
  ASSERT_TRUE(drained) << drained.error().text();
  EXPECT_FALSE(*drained);
  auto fetched = rt_.run(bare->capture_fetch(*tab, "{}", 10s));
  ASSERT_FALSE(fetched);
  EXPECT_NE(fetched.error().text().find("the capture is not installed in this page"),
            std::string::npos);
  auto streams = rt_.run(bare->capture_streams(*tab, json::Value::object(), 10s));
  ASSERT_FALSE(streams);
  EXPECT_NE(streams.error().text().find("the capture is not installed in this page"),
            std::string::npos);

  // A page call that never settles is bounded.
  auto stalled = rt_.run(bare->evaluate_in_page(*tab, "return await new Promise(() => {});"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text(), "the page did not answer within 10 s");
  rt_.run(bare->dispose_test_context());
}

// The library this program carries, installed by the host itself, answers a real operation.
TEST_F(HeadlessHostTest, TheCarriedPageLibraryAnswersThroughTheHost) {
  server_.page("/form.html",
               "<html><head><title>Form</title></head><body><h1>Sign in</h1>"
               "<button>Continue</button></body></html>");
  auto carried = headless::new_cli_session(engine_.connection, "/tmp/out", "/tmp/project", true);
  rt_.run(carried->create_test_context());
  auto tab = rt_.run(carried->open_new_tab(server_.url("/form.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(tab) << tab.error().text();
  // A busy machine can take seconds to load even this page; the snapshot must see it loaded.
  bool loaded = false;
  for (int i = 0; i < 1200 && !loaded; ++i) {
    auto state = rt_.run(carried->page_state(*tab));
    loaded = state && !state->loading && state->url.ends_with("/form.html");
    if (!loaded) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(loaded);
  auto answer = rt_.run(carried->call_page_library(*tab, "snapshot", R"({"compact":true})", 30s));
  ASSERT_TRUE(answer) << answer.error().text();
  const json::Value doc = json::Value::parse(*answer);
  ASSERT_TRUE(doc.at("ok").get<bool>()) << *answer;
  const std::string tree = doc.at("value").at("tree").get<std::string>();
  EXPECT_NE(tree.find("button \"Continue\""), std::string::npos) << tree;
  rt_.run(carried->dispose_test_context());
}

}  // namespace
}  // namespace velkor::host
