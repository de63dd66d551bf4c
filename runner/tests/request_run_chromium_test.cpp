// Saved requests sent through a shared tab of Debian's Chromium: the page's own fetch reaches a
// loopback server as rendered, once per repeat, and the run record says what came back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fixtures/chromium_tab.hpp"
#include "requests/exec.hpp"
#include "requests/tab.hpp"
#include "temp_dir.hpp"

namespace velkor {
namespace {

using testing::Response;
using testing::SeenRequest;

class RequestRunChromiumTest : public testing::ChromiumTabTest {
 protected:
  void SetUp() override {
    ChromiumTabTest::SetUp();
    server_.page("/app.html", "<!doctype html><title>app</title><p>app</p>");
    project_.write(".velkor/config.json",
                   R"({"envs": {"local": {"baseUrl": ")" + server_.origin() + R"(/"}}})");
  }

  requests::RequestRunArgs args(const std::string& tab, std::string url) {
    requests::RequestRunArgs a;
    a.request.name = "items";
    a.request.method = "GET";
    a.request.url = std::move(url);
    a.project_folder = project_.path();
    a.added_roots = {project_.path()};
    a.transport = model::Transport::tab;
    a.tab_id = tab;
    a.from_script = true;
    return a;
  }

  std::vector<SeenRequest> seen(const std::string& prefix) {
    std::vector<SeenRequest> out;
    for (auto& request : server_.requests()) {
      if (request.target.starts_with(prefix)) out.push_back(std::move(request));
    }
    return out;
  }

  void TearDown() override {
    // A test that failed half-way must not leave a server thread waiting for a signal.
    raise(closing_);
    ChromiumTabTest::TearDown();
  }

  // Signals between the servers' threads and the test, each a flag under one lock.
  void raise(bool& flag) {
    {
      std::lock_guard lock(signal_mutex_);
      flag = true;
    }
    signal_cv_.notify_all();
  }
  bool wait_for(const bool& flag) {
    std::unique_lock lock(signal_mutex_);
    signal_cv_.wait_for(lock, std::chrono::seconds(60), [&] { return flag || closing_; });
    return flag;
  }

  std::mutex signal_mutex_;
  std::condition_variable signal_cv_;
  bool closing_ = false;
  bool leave_ = false;
  bool away_ = false;
  bool answered_ = false;
  testing::HttpServer other_;
  testing::TempDir project_{"velkor-request-run"};
};

TEST_F(RequestRunChromiumTest, RepeatedSendsReachTheServerAsRendered) {
  server_.route("/api/items",
                Response(200, {{"Content-Type", "application/json"}, {"X-Trace", "t-1"}},
                         R"({"items":[1,2],"next":null})"));
  const std::string tab = open_loaded("/app.html");
  auto a = args(tab, "{{baseUrl}}/api/items");
  a.request.query = {{"page", "{{page}}"}};
  a.request.headers = {{"x-note", "{{note}} from {{env}}"}};
  a.vars = {{"page", "2"}, {"note", "hello"}};
  a.repeat = 5;
  model::Expect expect;
  expect.status = model::StatusItem{std::uint16_t{200}};
  expect.jsonPath = {
      model::JsonPathCheck{"$.items[1]", std::nullopt, json::Value(2), std::nullopt}};
  expect.headers["Content-Type"] = model::HeaderCheck{"json", std::nullopt};
  a.expect = expect;

  const auto record = rt_.run(requests::execute_request(a, *host_));
  ASSERT_TRUE(record) << record.error().text();
  const auto requests = seen("/api/items");
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/items?page=2");
    EXPECT_EQ(request.headers.at("x-note"), "hello from local");
  }
  EXPECT_EQ(record->samples.size(), 5u);
  for (const auto& sample : record->samples) {
    EXPECT_TRUE(sample.ok);
    EXPECT_EQ(sample.status, 200);
  }
  ASSERT_TRUE(record->stats);
  EXPECT_EQ(record->stats->stats.n, 5u);
  EXPECT_EQ(record->stats->failed, 0u);
  EXPECT_EQ(record->request.url, server_.url("/api/items?page=2"));
  EXPECT_EQ(record->env, "local");
  EXPECT_EQ(record->target, "tab");
  ASSERT_EQ(record->expects.size(), 3u);
  for (const auto& result : record->expects) EXPECT_TRUE(result.pass) << result.check;
  const std::string headline = requests::format_run_headline(*record);
  EXPECT_TRUE(headline.starts_with("GET [tab] 200 · ")) << headline;
  EXPECT_TRUE(headline.ends_with(" · 27 B · expects 3/3 PASS")) << headline;
  EXPECT_TRUE(requests::repeat_text(*record)->starts_with("repeat 5: min "));
  EXPECT_TRUE(requests::request_run_ok(*record));
  EXPECT_EQ(requests::request_run_data(*record, std::nullopt)["ok"], true);
}

TEST_F(RequestRunChromiumTest, AServerErrorIsNotOkUnlessExpected) {
  server_.route("/api/broken", Response(500, {{"Content-Type", "text/plain"}}, "down"));
  const std::string tab = open_loaded("/app.html");
  auto a = args(tab, "/api/broken");
  const auto plain = rt_.run(requests::execute_request(a, *host_));
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->response->status, 500);
  EXPECT_FALSE(plain->samples[0].ok);
  EXPECT_FALSE(requests::request_run_ok(*plain));
  EXPECT_EQ(requests::request_run_data(*plain, std::nullopt)["ok"], false);

  model::Expect expect;
  expect.status = model::StatusItem{std::string("5xx")};
  a.expect = expect;
  const auto expected = rt_.run(requests::execute_request(a, *host_));
  ASSERT_TRUE(expected) << expected.error().text();
  EXPECT_TRUE(requests::request_run_ok(*expected));
  EXPECT_EQ(seen("/api/broken").size(), 2u);
}

TEST_F(RequestRunChromiumTest, NothingGoesToAnotherOrigin) {
  const std::string tab = open_loaded("/app.html");
  struct Case {
    std::string url;
    std::string method;
    std::string error;
  };
  const Case cases[] = {
      {other_.url("/api/x"), "GET", "refused: velkor.fetch only reaches the tab's own origin"},
      {"/api/x", "OPTIONS", "method"},
  };
  for (const auto& c : cases) {
    auto a = args(tab, c.url);
    a.request.method = c.method;
    const auto got = rt_.run(requests::execute_request(a, *host_));
    ASSERT_FALSE(got) << c.url;
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
  }
  EXPECT_TRUE(other_.requests().empty());
  EXPECT_TRUE(seen("/api/").empty());
}

TEST_F(RequestRunChromiumTest, TheSeriesStopsWhenTheTabLeaves) {
  // The page leaves for the other site as soon as the first send reaches the server, and that
  // send is answered only once the other site's page is the tab's document: by the time the
  // next send would start, the tab is on another origin. The servers signal each other, so the
  // test never drives the browser from a server thread nor waits for a set time.
  other_.handle("/go", [&](const SeenRequest&) {
    wait_for(leave_);
    return Response(200, {{"Content-Type", "text/plain"}}, "go");
  });
  other_.page("/away.html", "<!doctype html><title>away</title><img src=\"/away.png\">");
  other_.handle("/away.png", [&](const SeenRequest&) {
    raise(away_);
    return Response(200, {{"Content-Type", "image/png"}}, "x");
  });
  server_.page("/leaving.html", "<!doctype html><title>leaving</title><script>fetch('" +
                                    other_.url("/go") +
                                    "', {mode: 'no-cors'}).then(() => { location.href = '" +
                                    other_.url("/away.html") + "'; });</script>");
  std::atomic<int> calls = 0;
  server_.handle("/api/leave", [&](const SeenRequest&) {
    if (calls++ == 0) {
      raise(leave_);
      wait_for(away_);
      raise(answered_);
    }
    return Response(200, {{"Content-Type", "text/plain"}}, "ok");
  });
  const std::string tab = open_loaded("/leaving.html");
  auto a = args(tab, "/api/leave");
  a.repeat = 3;
  const auto record = rt_.run(requests::execute_request(a, *host_));
  ASSERT_TRUE(record) << record.error().text();
  // The first send lost its page before its answer came. The browser may report the new
  // address a moment after the old page is gone, so one more send can start and be refused by
  // the new page itself; either way the tab-left outcome ends the series and nothing more
  // reaches the first server.
  ASSERT_GE(record->samples.size(), 2u);
  EXPECT_LE(record->samples.size(), 3u);
  for (const auto& sample : record->samples) EXPECT_TRUE(sample.error && !sample.status);
  EXPECT_EQ(record->samples.back().error,
            "refused: the tab left " + server_.origin() + " before the request was sent");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(requests::request_run_ok(*record));
  // The first send's handler is done with this test's signals before they go.
  EXPECT_TRUE(wait_for(answered_));
}

TEST_F(RequestRunChromiumTest, ASeriesCutByItsBudgetSaysSo) {
  server_.route("/api/items", Response(200, {{"Content-Type", "text/plain"}}, "ok"));
  const std::string tab = open_loaded("/app.html");
  requests::PreparedRequest prepared;
  prepared.request.method = "GET";
  prepared.request.url = "/api/items";
  prepared.display.method = "GET";
  prepared.display.path = "/api/items";
  auto a = args(tab, "/api/items");
  a.repeat = 3;
  requests::TabSendLimits limits;
  limits.series_budget = std::chrono::milliseconds(0);
  const auto record = rt_.run(requests::send_request_via_tab(prepared, a, *host_, limits));
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->samples.size(), 1u);
  EXPECT_EQ(seen("/api/items").size(), 1u);
  EXPECT_EQ(record->notes,
            std::vector<std::string>{"stopped after 1 of 3 sends: the 0 s budget ran out"});
}

}  // namespace
}  // namespace velkor
