// page_fetch on Chromium: requests sent with the page's session to its own origin, the answers
// read back and redacted, the protected-env refusals, and the page's own second check.
#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"

namespace velkor {
namespace {

using testing::Response;

class PageToolsFetch : public testing::PageToolsTest {
 protected:
  void SetUp() override {
    PageToolsTest::SetUp();
    Response items;
    items.headers = {{"Content-Type", "application/json"}, {"X-Trace", "t-1"}};
    items.body = R"({"items":[1,2],"token":"abc123"})";
    server_.route("/api/items", items);
    server_.handle("/api/echo", [](const testing::SeenRequest& request) {
      Response echo;
      echo.headers = {{"Content-Type", "text/plain"}};
      echo.body = request.method + " " + request.body + " " +
                  (request.headers.contains("x-note") ? request.headers.at("x-note") : "-");
      return echo;
    });
    Response moved;
    moved.status = 302;
    moved.headers = {{"Location", "/a.html"}};
    server_.route("/api/moved", moved);
    Response image;
    image.headers = {{"Content-Type", "image/png"}};
    image.body = "\x89PNG";
    server_.route("/api/image", image);
    Response big;
    big.headers = {{"Content-Type", "text/plain"}};
    big.body = std::string(1048576 + 100, 'x');
    server_.route("/api/big", big);
  }

  void protect(const std::string& config) {
    project_.write(".velkor/config.json", config);
    state_->host_session().set_project_folder(project_.path());
  }

  testing::TempDir project_{"velkor-fetch-project"};
};

TEST_F(PageToolsFetch, RequestsAndAnswers) {
  const std::string tab = open_page("/a.html");
  const json::Value items =
      value("page_fetch", {{"tabId", tab}, {"url", "/api/items?token=s3cr3t"}});
  EXPECT_EQ(items["status"], 200) << items.dump();
  EXPECT_EQ(items["ok"], true);
  EXPECT_EQ(items["method"], "GET");
  EXPECT_EQ(items["headers"]["x-trace"], "t-1");
  EXPECT_NE(items["body"].get<std::string>().find("\"items\""), std::string::npos);
  EXPECT_EQ(items["body"].get<std::string>().find("abc123"), std::string::npos);
  EXPECT_EQ(items["url"].get<std::string>().find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(items["durationMs"].is_number_float());
  const std::string shown_label =
      label("page_fetch", {{"tabId", tab}, {"url", "/api/items?token=s3cr3t"}});
  EXPECT_TRUE(shown_label.starts_with("the response to GET " + server_.url("/api/items?token=")))
      << shown_label;
  EXPECT_EQ(shown_label.find("s3cr3t"), std::string::npos);

  const json::Value posted = value("page_fetch", {{"tabId", tab},
                                                  {"url", server_.url("/api/echo")},
                                                  {"method", "post"},
                                                  {"headers", {{"X-Note", "hello"}}},
                                                  {"body", "a=1"}});
  EXPECT_EQ(posted["body"], "POST a=1 hello") << posted.dump();

  const json::Value moved = value("page_fetch", {{"tabId", tab}, {"url", "/api/moved"}});
  EXPECT_EQ(moved["status"], 0) << moved.dump();
  EXPECT_EQ(moved["redirected"], true);
  EXPECT_EQ(moved["bodyNote"],
            "the server answered with a redirect, which velkor.fetch does not follow: fetch the "
            "final same-origin URL");
  EXPECT_EQ(value("page_fetch", {{"tabId", tab}, {"url", "/api/image"}})["bodyNote"],
            "non-text (image/png): the body is not returned");
  EXPECT_EQ(
      value("page_fetch", {{"tabId", tab}, {"url", "/api/items"}, {"method", "HEAD"}})["bodyNote"],
      "HEAD has no body");
  const json::Value big = value("page_fetch", {{"tabId", tab}, {"url", "/api/big"}});
  EXPECT_EQ(big["truncated"], true);
  EXPECT_EQ(big["body"].get<std::string>().size(), 1048576u);

  // A page that replaces fetch does not change where the request goes.
  page_value(tab, "(window.fetch = () => Promise.reject(new Error('forged')), 1)");
  EXPECT_EQ(value("page_fetch", {{"tabId", tab}, {"url", "/api/items"}})["status"], 200);
}

TEST_F(PageToolsFetch, RefusalsBeforeAnythingIsSent) {
  const std::string tab = open_page("/a.html");
  // The browser asks for the page's icon on its own time, later on a busy machine; only what a
  // fetch would have asked for counts.
  const auto sent = [this] {
    std::size_t n = 0;
    for (const auto& request : server_.requests())
      if (request.target != "/favicon.ico") ++n;
    return n;
  };
  const std::size_t before = sent();
  EXPECT_EQ(error("page_fetch", {{"tabId", tab}, {"url", other_.url("/api/items")}}),
            "refused: velkor.fetch only reaches the tab's own origin (" + server_.origin() + "); " +
                other_.url("/api/items") +
                " is not it. Open a tab on that site and fetch from there");
  EXPECT_EQ(
      error("page_fetch", {{"tabId", tab}, {"url", "/x"}, {"headers", {{"Cookie", "a=1"}}}}),
      "refused: velkor.fetch never sets the cookie header. A credential does not go through a "
      "script's headers: the page's own session (cookies) is sent already, and there is no "
      "way to name a credential for a header");
  EXPECT_EQ(sent(), before);

  const std::string blank =
      rt_.run(host_->open_new_tab("about:blank", std::nullopt, std::nullopt)).value();
  wait_loaded(blank, "about:blank");
  EXPECT_EQ(error("page_fetch", {{"tabId", blank}, {"url", "/x"}}),
            "refused: velkor.fetch needs a tab on an http(s) page; this one has no origin of its "
            "own (about:blank, a data: or file: page)");
}

TEST_F(PageToolsFetch, ProtectedEnvsOnlyGetReads) {
  const std::string tab = open_page("/a.html");
  protect(R"({"envs": {"live": {"baseUrl": "http://127.0.0.1", "protected": true}}})");
  const json::Value post = {
      {"tabId", tab}, {"url", "/api/echo"}, {"method", "POST"}, {"body", "x"}};
  EXPECT_EQ(error("page_fetch", post),
            "refused: " + server_.origin() +
                " is on a protected env, where velkor.fetch only sends GET or HEAD (and only from "
                "a test marked readOnly)");
  EXPECT_EQ(value("page_fetch", {{"tabId", tab}, {"url", "/api/items"}})["status"], 200);

  protect("{ broken");
  EXPECT_EQ(error("page_fetch", post),
            "refused: the .velkor/config.json of a project this session knows could not be read, "
            "so a protected env cannot be ruled out; velkor.fetch and page_fetch only send GET or "
            "HEAD until it is fixed");
  EXPECT_EQ(value("page_fetch", {{"tabId", tab}, {"url", "/api/items"}})["status"], 200);

  protect(R"({"envs": {"live": {"baseUrl": "https://shop.example", "protected": true}}})");
  EXPECT_EQ(value("page_fetch", post)["body"], "POST x -");
}

TEST_F(PageToolsFetch, ThePageChecksTheOriginAgain) {
  const std::string tab = open_page("/a.html");
  auto moved = rt_.run(host_->capture_fetch(
      tab,
      json::Value{{"url", "/api/items"}, {"method", "GET"}, {"expectOrigin", other_.origin()}}
          .dump(),
      std::chrono::seconds(30)));
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().text().find("refused: the tab left " + other_.origin() +
                                      " before the request was sent"),
            std::string::npos)
      << moved.error().text();
  auto elsewhere = rt_.run(host_->capture_fetch(
      tab,
      json::Value{
          {"url", other_.url("/api/items")}, {"method", "GET"}, {"expectOrigin", server_.origin()}}
          .dump(),
      std::chrono::seconds(30)));
  ASSERT_FALSE(elsewhere);
  EXPECT_NE(elsewhere.error().text().find("refused: only " + server_.origin() + " can be fetched"),
            std::string::npos)
      << elsewhere.error().text();
}

}  // namespace
}  // namespace velkor
