// The DevTools stream registry: recording Network.webSocket events (states, frames, bodies
// kept or not, redaction, bounds), reading rings with cursors, the twin rule against the page
// recorder's list, and the record of agent-sent messages.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cdp/event_sink.hpp"
#include "cdp/stream_registry.hpp"
#include "json/value_fwd.hpp"
#include "server/agent_sent.hpp"
#include "util/digest.hpp"

namespace velkor::streams {
namespace {

// A registry fed events the way the DevTools reader feeds it.
struct Feed {
  explicit Feed(bool bodies = true) { registry.keep_bodies = bodies; }

  void created(const std::string& id, const std::string& url, std::int64_t at = 1000) {
    cdp::record_devtools_ws_event(registry, "Network.webSocketCreated",
                                  json::Value{{"requestId", id}, {"url", url}}, at);
  }
  void event(const std::string& method, json::Value params, std::int64_t at = 2000) {
    cdp::record_devtools_ws_event(registry, method, params, at);
  }
  void frame(const std::string& id, bool sent, int opcode, const std::string& payload,
             std::int64_t at = 2000) {
    event(sent ? "Network.webSocketFrameSent" : "Network.webSocketFrameReceived",
          json::Value{{"requestId", id},
                      {"response", {{"opcode", opcode}, {"payloadData", payload}}}},
          at);
  }
  const cdp::DevtoolsStream& stream(std::size_t i) const { return registry.streams.at(i); }
  std::vector<json::Value> ring(std::size_t i) const {
    return {stream(i).ring.begin(), stream(i).ring.end()};
  }

  cdp::DevtoolsStreamRegistry registry;
};

TEST(DevtoolsStreams, ASocketsLifeIsNumberedCountedAndListed) {
  Feed feed;
  feed.created("r1", "ws://127.0.0.1/chat?token=abc");
  feed.event("Network.webSocketWillSendHandshakeRequest", json::Value{{"requestId", "r1"}});
  feed.event("Network.webSocketHandshakeResponseReceived", json::Value{{"requestId", "r1"}});
  feed.frame("r1", false, 1, "héllo");
  feed.frame("r1", true, 1, "hi");
  feed.frame("r1", false, 9, "");  // a ping leaves no message
  feed.event("Network.webSocketFrameError",
             json::Value{{"requestId", "r1"}, {"errorMessage", "bad\nframe"}});
  feed.event("Network.webSocketClosed", json::Value{{"requestId", "r1"}}, 3000);

  const cdp::DevtoolsStream& s = feed.stream(0);
  EXPECT_EQ(s.id, "nws1");
  EXPECT_EQ(s.state, "closed");
  EXPECT_EQ(s.next, 5u);
  EXPECT_EQ(s.received, 1u);
  EXPECT_EQ(s.sent, 1u);
  EXPECT_EQ(s.bytes, 8u);  // "héllo" is 6 bytes
  EXPECT_TRUE(s.error);
  const auto ring = feed.ring(0);
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring[0],
            json::Value::parse(
                R"({"dir":"meta","n":1,"size":0,"stream":"nws1","ts":2000,"type":"open"})"));
  EXPECT_EQ(ring[1]["data"], "héllo");
  EXPECT_FALSE(ring[1].contains("initiator"));
  EXPECT_EQ(ring[2]["initiator"], "page");
  EXPECT_EQ(ring[2]["dir"], "out");
  EXPECT_EQ(ring[3]["reason"], "badframe");
  EXPECT_EQ(ring[4]["type"], "close");

  const json::Value info = cdp::devtools_stream_info(s);
  EXPECT_EQ(info, json::Value::parse(R"({"bytes":8,"buffered":5,"canSend":false,"closedAt":3000,
      "dropped":0,"error":true,"id":"nws1","kind":"websocket","lastTs":3000,"messages":2,
      "next":5,"openedAt":1000,"received":1,"sent":1,"source":"cdp","state":"closed",
      "url":"ws://127.0.0.1/chat?token=abc"})"));

  // Events of sockets never created, or without a request id, change nothing.
  feed.frame("other", false, 1, "x");
  feed.event("Network.webSocketClosed", json::Value{{"url", "x"}});
  feed.event("Network.webSocketFrameReceived", json::Value::array());
  EXPECT_EQ(feed.stream(0).next, 5u);
}

TEST(DevtoolsStreams, FramesAreRedactedAndCutAsRecordedAndKeptOnlyWithBodies) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlMTIz";
  const std::string big(100000, 'a');
  std::string bytes(100, '\0');
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<char>(i);
  for (const bool bodies : {true, false}) {
    SCOPED_TRACE(bodies);
    Feed feed(bodies);
    feed.created("r", "ws://h/");
    feed.frame("r", false, 1, R"({"b": 1, "token": "s3cr3t-v4lue-1234", "a": ")" + jwt + "\"}");
    feed.frame("r", false, 1, big);
    feed.frame("r", false, 2, util::base64_encode(bytes));
    feed.frame("r", false, 2, "not base64!");
    const auto ring = feed.ring(0);
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring[1]["size"], 100000);
    EXPECT_EQ(ring[2]["size"], 100);
    EXPECT_EQ(ring[3]["size"], 0);
    if (!bodies) {
      for (const json::Value& m : ring) {
        EXPECT_FALSE(m.contains("data")) << m;
        EXPECT_FALSE(m.contains("hex")) << m;
        EXPECT_FALSE(m.contains("truncated")) << m;
      }
      continue;
    }
    EXPECT_EQ(ring[0]["data"], R"({"a":"[redacted-jwt]","b":1,"token":"[redacted]"})");
    EXPECT_EQ(ring[1]["data"].get<std::string>().size(), 65536u);
    EXPECT_EQ(ring[1]["truncated"], true);
    EXPECT_EQ(ring[2]["hex"].get<std::string>().size(), 128u);
    EXPECT_TRUE(ring[2]["hex"].get<std::string>().starts_with("000102"));
    EXPECT_EQ(ring[3]["hex"], "");
  }
}

TEST(DevtoolsStreams, RingsStreamsAndTheDataBudgetAreBounded) {
  Feed feed;
  feed.created("r", "ws://h/");
  for (int i = 0; i < 600; ++i) feed.frame("r", false, 1, fmt::format("m{}", i));
  const cdp::DevtoolsStream& s = feed.stream(0);
  EXPECT_EQ(s.next, 600u);
  EXPECT_EQ(s.ring.size(), 500u);
  EXPECT_EQ(s.dropped, 100u);
  EXPECT_EQ(cdp::select_stream_messages(s, json::Value::object(), 0).messages[0]["n"], 101);

  // A 41st socket evicts the oldest closed one, or the oldest when none is closed.
  for (int i = 2; i <= 40; ++i) feed.created(fmt::format("r{}", i), "ws://h/");
  feed.event("Network.webSocketClosed", json::Value{{"requestId", "r10"}});
  feed.created("r41", "ws://h/");
  ASSERT_EQ(feed.registry.streams.size(), 40u);
  EXPECT_EQ(feed.stream(0).id, "nws1");
  EXPECT_EQ(feed.stream(8).id, "nws9");
  EXPECT_EQ(feed.stream(9).id, "nws11");
  feed.created("r42", "ws://h/");
  EXPECT_EQ(feed.stream(0).id, "nws2");

  // Text beyond the tab's budget is kept as a size with a note, and the budget is given back as
  // messages leave.
  Feed full;
  full.created("a", "ws://h/");
  const std::string chunk(60000, 'x');
  for (int i = 0; i < 300; ++i) full.frame("a", false, 1, chunk);
  const auto ring = full.ring(0);
  EXPECT_EQ(ring.back()["note"], cdp::kBudgetNote);
  EXPECT_FALSE(ring.back().contains("data"));
  EXPECT_EQ(ring.back()["size"], 60000);
  EXPECT_LE(full.registry.data_bytes, cdp::kDevtoolsDataBudget);
  cdp::clear_devtools_streams(full.registry);
  EXPECT_EQ(full.registry.data_bytes, 0u);
  full.created("b", "ws://h/");
  EXPECT_EQ(full.stream(0).id, "nws2");
}

TEST(DevtoolsStreams, ReadsKeepTheCursorProtocol) {
  Feed feed;
  feed.created("r", "ws://h/");
  feed.event("Network.webSocketHandshakeResponseReceived", json::Value{{"requestId", "r"}});
  for (int i = 0; i < 6; ++i) feed.frame("r", i % 2 == 1, 1, "m");
  const cdp::DevtoolsStream& s = feed.stream(0);

  auto four = cdp::select_stream_messages(s, json::Value{{"limit", 2}}, 4);
  ASSERT_EQ(four.messages.size(), 2u);
  EXPECT_EQ(four.messages[0]["n"], 5);
  EXPECT_EQ(four.cursor, 6u);
  EXPECT_TRUE(four.more);
  auto sent = cdp::select_stream_messages(s, json::Value{{"dir", "out"}}, 0);
  ASSERT_EQ(sent.messages.size(), 3u);
  EXPECT_EQ(sent.messages[2]["n"], 7);
  EXPECT_FALSE(sent.more);
  auto none = cdp::select_stream_messages(s, json::Value{{"dir", "in"}, {"limit", "x"}}, 7);
  EXPECT_TRUE(none.messages.empty());
  EXPECT_EQ(none.cursor, 7u);

  for (const auto& [limit, expected] : std::vector<std::pair<json::Value, std::uint64_t>>{
           {0, 1}, {1000, 500}, {-3, 100}, {2.5, 100}, {"7", 100}, {nullptr, 100}})
    EXPECT_EQ(cdp::read_limit(json::Value{{"limit", limit}}), expected) << limit;

  EXPECT_TRUE(
      cdp::message_order(json::Value{{"ts", 1}, {"n", 9}}, json::Value{{"ts", 2}, {"n", 1}}));
  EXPECT_TRUE(
      cdp::message_order(json::Value{{"ts", 2}, {"n", 1}}, json::Value{{"ts", 2}, {"n", 2}}));
  EXPECT_TRUE(cdp::message_order(json::Value{{"ts", "x"}}, json::Value{{"ts", 1}}));
  EXPECT_FALSE(cdp::message_order(json::Value{{"ts", 2}}, json::Value{{"ts", 2}}));
}

TEST(DevtoolsStreams, ThePageCopyOfASocketHidesItsTwin) {
  Feed feed;
  feed.created("a", "ws://h/x", 10000);
  feed.created("b", "ws://h/x", 11000);
  feed.created("c", "ws://h/y", 10000);
  const auto page = [](json::Value opened, const std::string& url = "ws://h/x") {
    return json::Value{{"kind", "websocket"}, {"url", url}, {"openedAt", opened}};
  };
  // One page entry between two DevTools sockets to its URL hides the older one.
  EXPECT_EQ(cdp::unmatched_devtools_streams(feed.registry, json::Value::array({page(10500)})),
            (std::vector<std::string>{"nws2", "nws3"}));
  EXPECT_EQ(
      cdp::unmatched_devtools_streams(
          feed.registry, json::Value::array({page(10500), page(10600), page(10000, "ws://h/y")})),
      std::vector<std::string>{});
  // 3000 ms either way is a twin, 3001 is not; a fraction, another kind or a near URL never.
  EXPECT_EQ(
      cdp::unmatched_devtools_streams(feed.registry, json::Value::array({page(13000, "ws://h/y")}))
          .size(),
      2u);
  EXPECT_EQ(
      cdp::unmatched_devtools_streams(feed.registry, json::Value::array({page(13001, "ws://h/y")}))
          .size(),
      3u);
  EXPECT_EQ(
      cdp::unmatched_devtools_streams(feed.registry, json::Value::array({page(7000, "ws://h/y")}))
          .size(),
      2u);
  for (const json::Value& entry :
       {page(10000.0, "ws://h/y"), page(10000, "ws://h/y/"),
        json::Value{{"kind", "fetch"}, {"url", "ws://h/y"}, {"openedAt", 10000}},
        json::Value("ws://h/y"), page(-5, "ws://h/y")})
    EXPECT_EQ(cdp::unmatched_devtools_streams(feed.registry, json::Value::array({entry})).size(),
              3u)
        << entry;
  EXPECT_EQ(cdp::unmatched_devtools_streams(feed.registry, json::Value::object()).size(), 3u);

  EXPECT_EQ(cdp::devtools_stream_infos(feed.registry, {"nws3", "nws1", "nws9"}).size(), 2u);
  EXPECT_EQ(cdp::devtools_stream_infos(feed.registry, {"nws3", "nws1"})[0]["id"], "nws1");
}

TEST(DevtoolsStreams, TheSessionHookRecordsAndANavigationEmptiesTheRegistry) {
  cdp::TabEventSink sink;
  sink.streams()->keep_bodies = true;
  EXPECT_FALSE(cdp::stream_registry_on_cdp_event(
      sink, "Network.webSocketCreated", json::Value{{"requestId", "1"}, {"url", "ws://a/"}}));
  EXPECT_FALSE(cdp::stream_registry_on_cdp_event(sink, "Page.frameNavigated",
                                                 json::Value{{"frame", {{"parentId", "p"}}}}));
  EXPECT_EQ(sink.streams()->streams.size(), 1u);
  EXPECT_TRUE(cdp::stream_registry_on_cdp_event(sink, "Page.frameNavigated",
                                                json::Value{{"frame", json::Value::object()}}));
  EXPECT_TRUE(sink.streams()->streams.empty());
  cdp::stream_registry_on_cdp_event(sink, "Network.webSocketCreated",
                                    json::Value{{"requestId", "2"}, {"url", "ws://a/"}});
  EXPECT_EQ(sink.streams()->streams.at(0).id, "nws2");
}

TEST(AgentSentMessages, KeepsTheLast4096Sends) {
  server::AgentSentMessages record;
  for (std::uint64_t n = 1; n <= 4097; ++n)
    server::note_sent_by_agent(record, "tab-1", "ws1-abcd", n);
  EXPECT_FALSE(server::sent_by_agent(record, "tab-1", "ws1-abcd", 1));
  EXPECT_TRUE(server::sent_by_agent(record, "tab-1", "ws1-abcd", 2));
  EXPECT_TRUE(server::sent_by_agent(record, "tab-1", "ws1-abcd", 4097));
  EXPECT_FALSE(server::sent_by_agent(record, "tab-2", "ws1-abcd", 4097));
  EXPECT_FALSE(server::sent_by_agent(record, "tab-1", "ws1-abcD", 4097));
}

}  // namespace
}  // namespace velkor::streams
