// What the library measures from its own world: resource timing, the document request,
// the agent's own requests and the performance snapshot, handed over by drainResources.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

// Three drains split the test: the first carries what loading the page left, the second exactly
// the five requests sent through evaluate since, the third no requests. The reqs indexes follow
// the order of the evaluate calls, so a call added between them shifts the later ones.
TEST(AgentResources, DrainHandsOverAndEmpties) {
  AgentPage p;
  // Four bytes, since the hex escape ends at P, and no decodable picture: the load must count as
  // one img resource all the same.
  p.server.route("/pixel.png", {200, {{"Content-Type", "image/png"}}, "\x89PNG", {}});
  p.server.route("/raw", {200, {{"Content-Type", ""}}, "raw", {}});
  p.server.page("/page.html",
                "<!doctype html><title>P</title><img src=\"/pixel.png\"><p>Words</p>");
  p.open("/page.html");
  const json::Value first = p.value("drainResources");
  int navigations = 0;
  for (const auto& r : first["resources"]) navigations += r["initiatorType"] == "navigation";
  EXPECT_EQ(navigations, 1);
  EXPECT_EQ(first["dropped"], 0);
  ASSERT_TRUE(first["perf"].is_object());
  EXPECT_EQ(first["perf"]["doc"], p.value("info")["doc"]);
  EXPECT_EQ(first["perf"]["url"], p.server.url("/page.html"));
  EXPECT_TRUE(first["perf"]["nav"].is_object());
  EXPECT_EQ(first["perf"]["res"]["img"]["count"], 1);

  // The agent's own requests are recorded; the page's are not.
  p.page("fetch('/page.html?by=page')");
  // fetch upper-cases the method, so 'post' is expected as POST; the header name must keep its
  // capitals.
  p.value("evaluate", {{"expression",
                        "fetch('/page.html', {method: 'post', body: 'a=1', headers: {'X-A': "
                        "'b'}}).then(r => r.status)"}});
  p.value("evaluate", {{"expression", "fetch('/pixel.png').then(r => r.status)"}});
  p.value("evaluate", {{"expression", "fetch('/raw').then(r => r.status)"}});
  // The catch turns the rejection into 0, so evaluate itself succeeds, as value() demands, while
  // the record keeps the failure.
  p.value("evaluate", {{"expression", "fetch('http://127.0.0.1:1/').catch(e => 0)"}});
  // abort() right after send() fires loadend, which settles the promise without waiting for a
  // response.
  p.value("evaluate", {{"expression",
                        "new Promise(r => { const x = new XMLHttpRequest(); x.open('GET', "
                        "'/page.html'); x.onloadend = r; "
                        "x.send(); x.abort(); })"}});
  // The page does not contain this word, so the wait runs its full 300 ms; timing out must still
  // answer ok, or value() would fail.
  p.value("waitFor", {{"text", "never"}, {"timeoutMs", 300}});  // let the body reads finish
  const json::Value second = p.value("drainResources");
  const json::Value& reqs = second["agentRequests"];
  // Stops the test before indexes 0 to 4 are read: operator[] on a const array does not check
  // them.
  ASSERT_EQ(reqs.size(), 5u) << reqs.dump(1);
  EXPECT_EQ(reqs[0]["kind"], "fetch");
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["url"], p.server.url("/page.html"));
  EXPECT_EQ(reqs[0]["status"], 200);
  EXPECT_EQ(reqs[0]["requestBody"], "a=1");
  EXPECT_EQ(reqs[0]["requestHeaders"], json::Value::parse(R"([["X-A","b"]])"));
  EXPECT_EQ(reqs[0]["responseBody"].get<std::string>().rfind("<!doctype html><title>P</title>", 0),
            0u);
  EXPECT_EQ(reqs[1]["responseBodyNote"], "non-text (image/png)");
  EXPECT_EQ(reqs[2]["responseBodyNote"], "no content-type");
  EXPECT_EQ(reqs[3]["status"], 0);
  EXPECT_EQ(reqs[3]["error"], "Failed to fetch");
  EXPECT_EQ(reqs[4]["kind"], "xhr");
  EXPECT_EQ(reqs[4]["error"], "canceled");
  // Drained buffers are empty until something new happens.
  const json::Value third = p.value("drainResources");
  EXPECT_EQ(third["agentRequests"], json::Value::array());
  EXPECT_EQ(third["droppedAgentRequests"], 0);
}
