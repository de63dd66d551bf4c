// The stream request: what the page is asked, how DevTools-only sockets join lists and reads,
// and the errors of untrusted page answers.
#include <gtest/gtest.h>

#include "cdp/stream_registry.hpp"
#include "json/value_fwd.hpp"
#include "stream_host.hpp"
#include "streams/request.hpp"
#include "test_runtime.hpp"

namespace velkor::streams {
namespace {

class StreamRequest : public ::testing::Test {
 protected:
  StreamRequest() { host_.add_tab("t1", "http://127.0.0.1/"); }

  Result<json::Value> request(json::Value r, std::string tab = "t1") {
    return rt_.run(stream_request(host_, std::move(tab), std::move(r)));
  }
  // A DevTools socket with `frames` received texts, opened at `at`.
  void devtools_socket(const std::string& id, const std::string& url, std::int64_t at, int frames,
                       std::int64_t first_ts) {
    cdp::record_devtools_ws_event(*host_.registry, "Network.webSocketCreated",
                                  json::Value{{"requestId", id}, {"url", url}}, at);
    for (int i = 0; i < frames; ++i)
      cdp::record_devtools_ws_event(
          *host_.registry, "Network.webSocketFrameReceived",
          json::Value{{"requestId", id}, {"response", {{"opcode", 1}, {"payloadData", "f"}}}},
          first_ts + i);
  }

  testing::Runtime rt_;
  testing::StreamHost host_;
};

json::Value page_socket(const std::string& id, const std::string& url, std::int64_t opened) {
  return json::Value{{"id", id}, {"kind", "websocket"}, {"url", url}, {"openedAt", opened}};
}

TEST_F(StreamRequest, AListGainsTheSocketsOnlyDevtoolsSaw) {
  devtools_socket("a", "ws://127.0.0.1/chat", 5000, 0, 0);    // the page's own socket
  devtools_socket("b", "ws://127.0.0.1/worker", 5100, 0, 0);  // a Worker's
  host_.answer_with([](const json::Value&) -> Result<std::string> {
    return json::Value{
        {"doc", "d"},
        {"streams", json::Value::array({page_socket("ws1-abcd", "ws://127.0.0.1/chat", 5200),
                                        page_socket("ws2-abcd", "ws://127.0.0.1/x", 5300)})}}
        .dump();
  });
  auto listed = request(json::Value{{"op", "list"}});
  ASSERT_TRUE(listed) << listed.error().text();
  const json::Value& streams = (*listed)["streams"];
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0]["id"], "ws1-abcd");
  EXPECT_EQ(streams[2]["id"], "nws2");
  EXPECT_EQ(streams[2]["source"], "cdp");
  EXPECT_EQ((*listed)["doc"], "d");
  EXPECT_EQ(host_.asked(), (std::vector<json::Value>{json::Value{{"op", "list"}}}));

  // An answer without a streams array still gets them; a non-object answer stays as it is.
  host_.answer_with([](const json::Value&) -> Result<std::string> { return std::string("{}"); });
  EXPECT_EQ((*request(json::Value{{"op", "list"}}))["streams"].size(), 2u);
  host_.answer_with([](const json::Value&) -> Result<std::string> { return std::string("[1]"); });
  EXPECT_EQ(*request(json::Value{{"op", "list"}}), json::Value::array({1}));
}

TEST_F(StreamRequest, DevtoolsOnlySocketsAreReadByTheHostAlone) {
  devtools_socket("a", "ws://127.0.0.1/w", 5000, 6, 6000);
  auto read =
      request(json::Value{{"op", "messages"}, {"id", "nws1"}, {"since", 4}, {"limit", 100}});
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ((*read)["messages"].size(), 2u);
  EXPECT_EQ((*read)["messages"][0]["n"], 5);
  EXPECT_EQ((*read)["cursors"], json::Value({{"nws1", 6}}));
  EXPECT_EQ((*read)["more"], false);
  auto after = request(json::Value{{"op", "messages"}, {"id", "nws1"}, {"since", 6}});
  EXPECT_EQ((*after)["cursors"], json::Value({{"nws1", 6}}));
  EXPECT_TRUE((*after)["messages"].empty());

  EXPECT_EQ(request(json::Value{{"op", "messages"}, {"id", "nws9"}}).error().text(),
            "no such stream: nws9");
  EXPECT_EQ(request(json::Value{{"op", "send"}, {"id", "nws1"}, {"data", "x"}}).error().text(),
            kDevtoolsOnlyStream);
  EXPECT_TRUE(host_.asked().empty());
}

TEST_F(StreamRequest, AReadOfAllStreamsMergesWithoutSkippingAnything) {
  devtools_socket("w", "ws://127.0.0.1/w", 5000, 5, 100);
  host_.answer_with([](const json::Value& r) -> Result<std::string> {
    if (r["op"] == "list") return json::Value{{"streams", json::Value::array()}}.dump();
    json::Value messages = json::Value::array();
    const bool read_before = r["since"].contains("ws1-abcd");
    for (int i = 1; i <= 10 && !read_before; ++i)
      messages.push_back(json::Value{{"stream", "ws1-abcd"}, {"n", i}, {"ts", i}, {"dir", "in"}});
    return json::Value{
        {"messages", messages}, {"cursors", {{"ws1-abcd", 10}}}, {"more", false}, {"doc", "d"}}
        .dump();
  });
  json::Value read_all = {
      {"op", "messages"}, {"id", nullptr}, {"since", json::Value::object()}, {"limit", 10}};
  auto read = request(read_all);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ((*read)["messages"].size(), 10u);
  EXPECT_EQ((*read)["messages"][9]["stream"], "ws1-abcd");
  EXPECT_EQ((*read)["more"], true);
  EXPECT_EQ((*read)["cursors"], json::Value({{"ws1-abcd", 10}, {"nws1", 0}}));
  EXPECT_EQ((*read)["doc"], "d");
  ASSERT_EQ(host_.asked().size(), 2u);
  EXPECT_EQ(host_.asked()[1], json::Value({{"op", "list"}}));

  // The next read from those cursors gets the DevTools socket's messages.
  read_all["since"] = (*read)["cursors"];
  auto next = request(read_all);
  ASSERT_EQ((*next)["messages"].size(), 5u);
  EXPECT_EQ((*next)["messages"][0]["stream"], "nws1");
  EXPECT_EQ((*next)["cursors"]["nws1"], 5);
}

TEST_F(StreamRequest, UntrustedAnswersAndErrorsAreRefusedOrCut) {
  struct Case {
    std::string name;
    json::Value request;
    Result<std::string> page;
    std::string error;
  };
  const std::string long_error(2000, 'e');
  const std::vector<Case> cases = {
      {"not installed", json::Value{{"op", "list"}},
       fail(velkor::Error::Kind::no_capture, "the capture is not installed in this page"),
       kCaptureNotRunning},
      // A page's own error is its text, whatever it says.
      {"page words", json::Value{{"op", "list"}},
       fail("Error: the capture is not installed in this page"),
       "Error: the capture is not installed in this page"},
      {"page error", json::Value{{"op", "list"}}, fail(long_error), std::string(500, 'e') + "…"},
      {"oversized", json::Value{{"op", "messages"}, {"id", "ws1-a"}},
       std::string(26 * 1024 * 1024, ' '),
       "the page returned more stream data than Velkor accepts"},
      {"list", json::Value{{"op", "list"}}, std::string("{"),
       "the page returned a malformed stream list"},
      {"all", json::Value{{"op", "messages"}}, std::string("nope"),
       "the page returned a malformed message list"},
      {"one", json::Value{{"op", "messages"}, {"id", "ws1-a"}}, std::string("nope"),
       "the page returned a malformed stream answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.answer_with([&](const json::Value&) { return c.page; });
    auto got = request(c.request);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
  // The capture missing is reported so even when DevTools recorded sockets.
  devtools_socket("a", "ws://h/", 1, 0, 0);
  host_.answer_with(nullptr);
  EXPECT_EQ(request(json::Value{{"op", "list"}}).error().text(), kCaptureNotRunning);
  EXPECT_EQ(request(json::Value{{"op", "list"}}, "t9").error().text(), "no tab t9");
}

}  // namespace
}  // namespace velkor::streams
