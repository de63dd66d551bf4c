/*
 * Checks the test helpers themselves against real sockets and a real browser process.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "chromium.hpp"
#include "http_client.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"

using namespace velkor::testing;
namespace json = velkor::json;

TEST(HttpServer, ServesRoutesStatusAndRecordsRequests) {
  HttpServer a, b;
  EXPECT_NE(a.origin(), b.origin());
  a.page("/index.html", "<h1>hi</h1>");
  // 410 tells this route apart from the 404 that an unregistered path gets.
  a.route("/missing", Response{410, {{"X-Kind", "gone"}}, "gone", {}});
  // The query plays no part in finding the page, yet the recorded target below keeps it.
  EXPECT_EQ(http_get(a.port(), "/index.html?x=1").body, "<h1>hi</h1>");
  EXPECT_EQ(http_get(a.port(), "/missing").status, 410);
  EXPECT_EQ(http_get(a.port(), "/nothing").status, 404);
  const auto seen = a.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/index.html?x=1");
  EXPECT_EQ(seen[0].headers.at("host"), "127.0.0.1:" + std::to_string(a.port()));
}

TEST(Chromium, StartsAndAnswersDiscovery) {
  std::filesystem::path profile;
  pid_t pid;
  {
    // The inner scope ends the browser's life before the checks that follow, so profile and pid
    // are kept outside it.
    Chromium browser;
    profile = browser.profile_dir();
    pid = browser.pid();
    EXPECT_TRUE(browser.ws_url().starts_with("ws://127.0.0.1:")) << browser.ws_url();
    const auto reply = http_get(browser.port(), "/json/version");
    ASSERT_EQ(reply.status, 200);
    const auto doc = json::Value::parse(reply.body);
    EXPECT_TRUE(doc.at("webSocketDebuggerUrl").get<std::string>().starts_with("ws://"));
  }
  // Nothing of the browser is left behind.
  EXPECT_FALSE(std::filesystem::exists(profile));
  // Signal 0 delivers nothing and only asks whether the process exists.
  EXPECT_NE(::kill(pid, 0), 0);
}
