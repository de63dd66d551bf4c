// The DevTools connection against fake peers on loopback: handshake failures, replies and
// errors, malformed and oversized messages, a peer that closes, resets or stalls; and the
// dispatcher's session, detach and worker handling without a socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <nlohmann/json.hpp>

#include "cdp/stream_registry.hpp"
#include "engine/cdp_reply.hpp"
#include "engine/launch.hpp"
#include "engine/ws.hpp"
#include "fixtures/chromium_tab.hpp"
#include "json/value_fwd.hpp"
#include "test_runtime.hpp"

namespace velkor::engine {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using testing::Runtime;
using namespace std::chrono_literals;
using ServerWs = websocket::stream<beast::tcp_stream>;

// One-connection fake peer: accepts on 127.0.0.1, upgrades (unless raw), runs the script.
class FakePeer {
 public:
  using Script = std::function<asio::awaitable<void>(ServerWs&)>;
  using RawScript = std::function<asio::awaitable<void>(asio::ip::tcp::socket&)>;

  explicit FakePeer(Script script)
      : acceptor_(rt_.io(), {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    asio::co_spawn(rt_.io(), serve_ws(std::move(script)), asio::detached);
  }
  explicit FakePeer(RawScript script, int)
      : acceptor_(rt_.io(), {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    asio::co_spawn(rt_.io(), serve_raw(std::move(script)), asio::detached);
  }
  // The peer's task, which uses the acceptor, runs on the runtime's threads until they end.
  ~FakePeer() { rt_.stop(); }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
           "/devtools/browser/fake";
  }
  /// Set when the peer saw a Close frame from the client.
  std::atomic<bool> saw_close{false};

 private:
  asio::awaitable<void> serve_ws(Script script) {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    ServerWs ws(std::move(socket));
    ws.read_message_max(0);
    co_await ws.async_accept(asio::use_awaitable);
    try {
      co_await script(ws);
    } catch (const std::exception&) {
    }
    // Keep reading until the client closes or goes away.
    beast::flat_buffer buffer;
    while (true) {
      auto got = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(got)) {
        if (std::get<0>(got) == websocket::error::closed) saw_close = true;
        break;
      }
      buffer.clear();
    }
  }
  asio::awaitable<void> serve_raw(RawScript script) {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    co_await script(socket);
  }

  Runtime rt_;
  asio::ip::tcp::acceptor acceptor_;
};

asio::awaitable<json::Value> read_request(ServerWs& ws) {
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, asio::use_awaitable);
  co_return json::Value::parse(beast::buffers_to_string(buffer.data()));
}

asio::awaitable<void> send_text(ServerWs& ws, std::string text) {
  ws.text(true);
  co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
}

std::shared_ptr<CdpConnection> connect_or_fail(Runtime& rt, const std::string& url,
                                               ConnectOptions options = {}) {
  auto connection = rt.run(connect_devtools(url, options));
  if (!connection) throw std::runtime_error(connection.error().text());
  return *connection;
}

TEST(DevtoolsConnection, HandshakeFailuresNameTheUrl) {
  Runtime rt;
  // A peer that accepts the TCP connection and never answers the upgrade.
  FakePeer silent(
      [](asio::ip::tcp::socket& socket) -> asio::awaitable<void> {
        asio::steady_timer hold(socket.get_executor(), 30s);
        co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
      },
      0);
  ConnectOptions quick;
  quick.handshake_limit = 500ms;
  auto timed_out = rt.run(connect_devtools(silent.url(), quick));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text(), "the DevTools endpoint " + silent.url() +
                                          " did not answer the WebSocket handshake within 500 ms");

  // A peer that answers with plain HTTP instead of switching protocols.
  FakePeer plain(
      [](asio::ip::tcp::socket& socket) -> asio::awaitable<void> {
        std::string request(4096, '\0');
        (void)co_await socket.async_read_some(asio::buffer(request),
                                              asio::as_tuple(asio::use_awaitable));
        std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
      },
      0);
  const auto closed_port = free_local_port();
  ASSERT_TRUE(closed_port);
  const std::string refused_url = "ws://127.0.0.1:" + std::to_string(*closed_port) + "/devtools";
  // A host name with a label longer than DNS allows fails in the resolver itself, without
  // waiting on a name server that a busy machine may answer slower than the handshake limit.
  const std::string unresolvable = "ws://" + std::string(64, 'n') + ".invalid:9222/x";
  for (const std::string& url :
       {plain.url(), refused_url, std::string("wss://127.0.0.1:9/x"), unresolvable}) {
    auto failed = rt.run(connect_devtools(url));
    ASSERT_FALSE(failed) << url;
    const std::string head = "could not connect to the DevTools endpoint " + url + ": ";
    EXPECT_TRUE(failed.error().text().starts_with(head) &&
                failed.error().text().size() > head.size())
        << failed.error().text();
  }
}

TEST(DevtoolsConnection, ManyHandshakesThatRunOutOfTimeEachEndOnce) {
  // The stream's own expiry closes the socket when the limit passes while the connecting side
  // closes it too after a failed handshake; done from two threads, the two closes could free the
  // socket's state twice. A listening socket that never accepts lets each connect succeed and
  // each handshake wait until the limit.
  Runtime rt;
  asio::ip::tcp::acceptor listening(rt.io(), {asio::ip::make_address_v4("127.0.0.1"), 0});
  const std::string url =
      "ws://127.0.0.1:" + std::to_string(listening.local_endpoint().port()) + "/devtools/x";
  ConnectOptions brief;
  brief.handshake_limit = 3ms;
  for (int i = 0; i < 300; ++i) {
    auto failed = rt.run(connect_devtools(url, brief));
    ASSERT_FALSE(failed);
    ASSERT_EQ(failed.error().text(), "the DevTools endpoint " + url +
                                         " did not answer the WebSocket handshake within 3 ms");
  }
}

TEST(DevtoolsConnection, CommandsGetTheirRepliesAndMalformedMessagesAreDropped) {
  FakePeer peer([](ServerWs& ws) -> asio::awaitable<void> {
    json::Value first = co_await read_request(ws);
    // Noise first: not JSON, not an object, a reply nobody waits for, a binary message, a
    // ping, and a text that is neither reply nor event.
    co_await send_text(ws, "{not json");
    co_await send_text(ws, "[1,2]");
    co_await send_text(ws, R"({"id":999,"result":{}})");
    ws.binary(true);
    co_await ws.async_write(asio::buffer(std::string("\x01\x02")), asio::use_awaitable);
    co_await ws.async_ping({}, asio::use_awaitable);
    co_await send_text(ws, R"({"hello":1})");
    json::Value reply1 = {{"id", first["id"]}, {"result", {{"echo", first}}}};
    co_await send_text(ws, reply1.dump());
    json::Value second = co_await read_request(ws);
    json::Value reply2 = {{"id", second["id"]},
                          {"error", {{"code", -32601}, {"message", "'X.y' wasn't found"}}}};
    co_await send_text(ws, reply2.dump());
    json::Value third = co_await read_request(ws);
    json::Value reply3 = {{"id", third["id"]}};
    co_await send_text(ws, reply3.dump());
  });
  Runtime rt;
  auto connection = connect_or_fail(rt, peer.url());
  auto first = rt.run(send_cdp_command(connection, "Page.enable", json::Value::object(), "S1"));
  ASSERT_TRUE(first) << first.error().text();
  // The request as the browser saw it: id 1, sorted keys, sessionId last.
  EXPECT_EQ((*first)["echo"].dump(),
            R"({"id":1,"method":"Page.enable","params":{},"sessionId":"S1"})");
  auto second = rt.run(send_cdp_command(connection, "X.y", json::Value{{"b", 1}, {"a", 2}}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "'X.y' wasn't found (-32601)");
  EXPECT_TRUE(is_unknown_method_error(second.error().text()));
  auto third = rt.run(send_cdp_command(connection, "Browser.getVersion", json::Value::object()));
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(*third, json::Value::object());
  EXPECT_FALSE(connection_closed_reason(*connection));
}

// A group goes out whole before any answer: the peer reads all three requests before it
// answers, in reverse order. The answers come back in the order sent; a group with a failing
// command answers the first failure in that order, after every wait has ended.
TEST(DevtoolsConnection, AGroupIsSentBeforeItsAnswersAndAnsweredInOrder) {
  FakePeer peer([](ServerWs& ws) -> asio::awaitable<void> {
    for (int round = 0; round < 2; ++round) {
      std::vector<json::Value> requests;
      for (int i = 0; i < 3; ++i) requests.push_back(co_await read_request(ws));
      for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        json::Value reply = {{"id", (*it)["id"]}, {"result", {{"method", (*it)["method"]}}}};
        if (round == 1 && (*it)["method"] != "A.one")
          reply = {{"id", (*it)["id"]},
                   {"error", {{"code", -32000}, {"message", (*it)["method"].get<std::string>()}}}};
        co_await send_text(ws, reply.dump());
      }
    }
  });
  Runtime rt;
  auto connection = connect_or_fail(rt, peer.url());
  auto group = [] {
    std::vector<std::pair<std::string, json::Value>> commands;
    for (const char* method : {"A.one", "A.two", "A.three"})
      commands.emplace_back(method, json::Value::object());
    return commands;
  };
  auto answered = rt.run(send_cdp_commands(connection, group(), "S1"));
  ASSERT_TRUE(answered) << answered.error().text();
  ASSERT_EQ(answered->size(), 3u);
  EXPECT_EQ((*answered)[0]["method"], "A.one");
  EXPECT_EQ((*answered)[2]["method"], "A.three");
  auto failed = rt.run(send_cdp_commands(connection, group(), "S1"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "A.two (-32000)");
  EXPECT_FALSE(connection_closed_reason(*connection));
}

// An answer nested past the reader's limit (a page's value of 1000 levels, say) is not read,
// but the call waiting for it gets an error at once instead of waiting for ever, and the
// connection goes on.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(DevtoolsConnection, AnAnswerTooDeepToReadFailsItsCall) {
  FakePeer peer([](ServerWs& ws) -> asio::awaitable<void> {
    const auto deep = nested_arrays;
    json::Value first = co_await read_request(ws);
    co_await send_text(
        ws, "{\"id\":" + first["id"].dump() + ",\"result\":{\"value\":" + deep(100000) + "}}");
    json::Value second = co_await read_request(ws);
    co_await send_text(
        ws, "{\"result\":{\"value\":" + deep(125) + "},\"id\":" + second["id"].dump() + "}");
    json::Value third = co_await read_request(ws);
    co_await send_text(ws, "{\"method\":\"Page.x\",\"params\":" + deep(5000) + "}");
    co_await send_text(ws, "{\"id\":" + third["id"].dump() + ",\"result\":{\"ok\":true}}");
  });
  Runtime rt;
  auto connection = connect_or_fail(rt, peer.url());
  auto too_deep = rt.run(send_cdp_command(connection, "Runtime.evaluate", json::Value::object()));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().text().rfind(
                "the browser's answer could not be read: recursion limit exceeded at line 1", 0),
            0u)
      << too_deep.error().text();
  auto deepest_read =
      rt.run(send_cdp_command(connection, "Runtime.evaluate", json::Value::object()));
  ASSERT_TRUE(deepest_read) << deepest_read.error().text();
  auto after = rt.run(send_cdp_command(connection, "Browser.getVersion", json::Value::object()));
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(*after, json::Value({{"ok", true}}));
  EXPECT_FALSE(connection_closed_reason(*connection));
}

// A text of many tiny values costs far more memory than its length: one past the count a
// message may build fails its call, of kind engine, and the connection goes on.
TEST(DevtoolsConnection, AnAnswerOfTooManyValuesFailsItsCall) {
  // The message, its id and the result array are three values; the elements make up the rest.
  auto answer = [](const json::Value& id, std::size_t elements) {
    std::string text = "{\"id\":" + id.dump() + ",\"result\":[";
    for (std::size_t i = 0; i < elements; ++i) text += i ? ",{}" : "{}";
    return text + "]}";
  };
  FakePeer peer([&](ServerWs& ws) -> asio::awaitable<void> {
    json::Value first = co_await read_request(ws);
    co_await send_text(ws, answer(first["id"], kMaxMessageValues - 2));
    json::Value second = co_await read_request(ws);
    co_await send_text(ws, answer(second["id"], kMaxMessageValues - 3));
  });
  Runtime rt;
  auto connection = connect_or_fail(rt, peer.url());
  auto too_many = rt.run(send_cdp_command(connection, "Runtime.evaluate", json::Value::object()));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, Error::Kind::engine);
  EXPECT_TRUE(too_many.error().text().starts_with(
      "the browser's answer could not be read: more than 1000000 values at line 1 column "))
      << too_many.error().text();
  auto most = rt.run(send_cdp_command(connection, "Runtime.evaluate", json::Value::object()));
  ASSERT_TRUE(most) << most.error().text();
  EXPECT_EQ(most->size(), kMaxMessageValues - 3);
  EXPECT_FALSE(connection_closed_reason(*connection));
}

// A message longer than the connection reads is read to its end and let go of: the call it
// answers fails, of kind engine, and the messages after it arrive as they should, whether it
// came in one frame or in many, and whatever it held.
TEST(DevtoolsConnection, AnAnswerTooLongToReadFailsItsCallAndTheConnectionGoesOn) {
  constexpr std::size_t kLimit = 4096;
  auto answer = [](const json::Value& id, std::size_t data) {
    return "{\"id\":" + id.dump() + ",\"result\":{\"data\":\"" + std::string(data, 'A') + "\"}}";
  };
  FakePeer peer([&](ServerWs& ws) -> asio::awaitable<void> {
    json::Value first = co_await read_request(ws);
    co_await send_text(ws, answer(first["id"], kLimit));
    json::Value second = co_await read_request(ws);
    // In frames of a kilobyte, and an event too long to read before the answer.
    ws.auto_fragment(true);
    ws.write_buffer_bytes(1024);
    co_await send_text(ws, std::string(3 * kLimit, 'x'));
    co_await send_text(ws, answer(second["id"], 5 * kLimit));
    ws.auto_fragment(false);
    json::Value third = co_await read_request(ws);
    const std::string exact = answer(third["id"], 0);
    co_await send_text(ws, answer(third["id"], kLimit - exact.size()));
  });
  Runtime rt;
  ConnectOptions small;
  small.max_incoming_message = kLimit;
  auto connection = connect_or_fail(rt, peer.url(), small);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    auto too_long =
        rt.run(send_cdp_command(connection, "Page.captureScreenshot", json::Value::object()));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, Error::Kind::engine);
    EXPECT_EQ(too_long.error().text(),
              "the browser's answer could not be read: it is larger than 4096 bytes");
  }
  auto at_limit =
      rt.run(send_cdp_command(connection, "Page.captureScreenshot", json::Value::object()));
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ((*at_limit)["data"].get<std::string>().size(), kLimit - answer(3, 0).size());
  EXPECT_FALSE(connection_closed_reason(*connection));
}

TEST(DevtoolsConnection, APeerThatClosesFailsWaitingAndLaterCommandsWithOneReason) {
  FakePeer peer([](ServerWs& ws) -> asio::awaitable<void> {
    (void)co_await read_request(ws);
    (void)co_await read_request(ws);
    co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
  });
  Runtime rt;
  auto connection = connect_or_fail(rt, peer.url());
  auto both = rt.run(
      [](std::shared_ptr<CdpConnection> c) -> asio::awaitable<std::vector<Result<json::Value>>> {
        using namespace asio::experimental::awaitable_operators;
        auto both = co_await (send_cdp_command(c, "A.a", json::Value::object()) &&
                              send_cdp_command(c, "B.b", json::Value::object()));
        co_return std::vector<Result<json::Value>>{std::get<0>(both), std::get<1>(both)};
      }(connection));
  for (const auto& outcome : both) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "the browser closed the DevTools connection");
  }
  auto later = rt.run(send_cdp_command(connection, "C.c", json::Value::object()));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "the browser closed the DevTools connection");
  // A second reason never replaces the first.
  close_connection(*connection, "something else");
  EXPECT_EQ(connection_closed_reason(*connection), "the browser closed the DevTools connection");
}

TEST(DevtoolsConnection, BrokenPeersEndTheConnectionWithTheClientsDescription) {
  struct Case {
    const char* name;
    FakePeer::Script script;
  };
  const std::vector<Case> cases = {
      {"reset",
       [](ServerWs& ws) -> asio::awaitable<void> {
         (void)co_await read_request(ws);
         auto& socket = beast::get_lowest_layer(ws).socket();
         socket.set_option(asio::socket_base::linger(true, 0));
         socket.close();
       }},
      {"not UTF-8",
       [](ServerWs& ws) -> asio::awaitable<void> {
         (void)co_await read_request(ws);
         co_await send_text(ws, "{\"id\":1,\"result\":\"\xff\"}");
       }},
  };
  for (const auto& c : cases) {
    FakePeer peer(c.script);
    Runtime rt;
    ConnectOptions small;
    small.max_incoming_message = 4096;
    auto connection = connect_or_fail(rt, peer.url(), small);
    auto outcome = rt.run(send_cdp_command(connection, "A.a", json::Value::object()));
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().text().starts_with("the DevTools connection failed: "))
        << c.name << ": " << outcome.error().text();
    EXPECT_EQ(connection_closed_reason(*connection), outcome.error().text());
  }
}

TEST(DevtoolsConnection, AStalledPeerRunsIntoTheAnswerLimitAndALateReplyIsDropped) {
  FakePeer peer([](ServerWs& ws) -> asio::awaitable<void> {
    json::Value stalled = co_await read_request(ws);
    json::Value next = co_await read_request(ws);
    // Too late for the first command; the second is answered.
    json::Value late = {{"id", stalled["id"]}, {"result", {{"late", true}}}};
    json::Value answer = {{"id", next["id"]}, {"result", {{"ok", true}}}};
    co_await send_text(ws, late.dump());
    co_await send_text(ws, answer.dump());
  });
  Runtime rt;
  auto connection = connect_or_fail(rt, peer.url());
  set_command_time_limit(*connection, 1s);
  auto stalled = rt.run(send_cdp_command(connection, "Slow.call", json::Value::object()));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text(), "the browser did not answer Slow.call within 1 s");
  auto next = rt.run(send_cdp_command(connection, "Next.call", json::Value::object()));
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(*next, json::Value({{"ok", true}}));
}

TEST(DevtoolsConnection, ReleasingTheLastHolderSendsACloseFrameAndReportsNothing) {
  FakePeer peer([](ServerWs&) -> asio::awaitable<void> { co_return; });
  {
    Runtime rt;
    auto connection = connect_or_fail(rt, peer.url());
    connection.reset();
    for (int i = 0; i < 200 && !peer.saw_close; ++i) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(peer.saw_close);
}

TEST(DevtoolsReplies, ReplyOutcomesAndUnknownMethodTexts) {
  struct Case {
    const char* reply;
    const char* outcome;  // result JSON, or "!" followed by the failure text
  };
  const std::string long_message(600, 'm');
  const std::vector<Case> cases = {
      {R"({"id":1,"result":{"a":1}})", R"({"a":1})"},
      {R"({"id":1})", "{}"},
      {R"([1])", "{}"},
      {R"({"id":1,"error":null})", "!the DevTools call failed"},
      {R"({"id":1,"error":"text"})", "!the DevTools call failed"},
      {R"({"id":1,"error":{"code":-32000,"message":"No node"}})", "!No node (-32000)"},
      {R"({"id":1,"error":{"code":-32000,"message":"No node","data":"id 7"}})",
       "!No node: id 7 (-32000)"},
      {R"({"id":1,"error":{"code":1.5,"message":"m","data":3}})", "!m"},
      {R"({"id":1,"error":{"code":18446744073709551615,"message":"m"}})", "!m"},
  };
  for (const auto& c : cases) {
    auto outcome = devtools_call_error(json::Value::parse(c.reply));
    if (c.outcome[0] == '!') {
      ASSERT_FALSE(outcome) << c.reply;
      EXPECT_EQ(outcome.error().text(), c.outcome + 1) << c.reply;
    } else {
      ASSERT_TRUE(outcome) << c.reply;
      EXPECT_EQ(*outcome, json::Value::parse(c.outcome)) << c.reply;
    }
  }
  auto cut = devtools_call_error(json::Value{{"error", {{"message", long_message}}}});
  EXPECT_EQ(cut.error().text(), long_message.substr(0, 500));

  for (const char* yes : {"'Page.x' wasn't found (-32601)", "Method not found", "NOT IMPLEMENTED",
                          "Unknown method", "UnknownMethod: x", "bad (-32601)"})
    EXPECT_TRUE(is_unknown_method_error(yes)) << yes;
  for (const char* no : {"Node not found", "Cannot find context", "", "method exists"})
    EXPECT_FALSE(is_unknown_method_error(no)) << no;

  // The engines' words are read here, where a reply becomes an error; the callers that fall
  // back or try again decide on the kind.
  for (const auto& [message, kind] : std::vector<std::pair<std::string, Error::Kind>>{
           {"Cannot find context with specified id", Error::Kind::context_gone},
           {"Cannot find CONTEXT with specified id", Error::Kind::context_gone},
           {"Execution context was destroyed.", Error::Kind::context_gone},
           {"Cannot find default execution context", Error::Kind::context_gone},
           {"'Page.createIsolatedWorld' wasn't found", Error::Kind::unsupported},
           {"Error: boom", Error::Kind::other},
           {"No node with given id found", Error::Kind::other}}) {
    auto outcome = devtools_call_error(
        json::Value{{"id", 1}, {"error", {{"code", -32000}, {"message", message}}}});
    ASSERT_FALSE(outcome) << message;
    EXPECT_EQ(outcome.error().kind, kind) << message;
    EXPECT_EQ(outcome.error().text(), message + " (-32000)");
  }
}

// Commands sent from both runtime threads while a third thread closes the connection: each
// one ends with the closing reason, none is left waiting. The race is narrow, so it runs many
// rounds; the outcome does not depend on timing.
TEST(DevtoolsConnection, CommandsRacingACloseAllFailWithItsReason) {
  Runtime rt;
  constexpr int kRounds = 5000;
  constexpr int kSenders = 6;
  const std::string reason = "the browser closed the DevTools connection";
  std::atomic<int> finished{0};
  std::atomic<int> wrong{0};
  auto send = [&](std::shared_ptr<CdpConnection> c) -> asio::awaitable<void> {
    auto outcome =
        co_await send_cdp_command(std::move(c), "Runtime.evaluate", json::Value::object());
    if (outcome || outcome.error().text() != reason) ++wrong;
    ++finished;
  };
  for (int round = 0; round < kRounds; ++round) {
    auto created = new_cdp_connection(rt.executor());
    for (int i = 0; i < kSenders; ++i)
      asio::co_spawn(rt.io(), send(created.connection), asio::detached);
    close_connection(*created.connection, reason);
  }
  // Every command ends at once after the close; the limit only stops a hung test.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (finished < kRounds * kSenders && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished, kRounds * kSenders);
  EXPECT_EQ(wrong, 0);
}

// A caller's own time limit ends its wait at once; the reply that comes later is dropped and
// the connection goes on. (The connection's answer limit stays at 60 s here: a wait that
// were not released would run into the runtime's 20 s guard.)
TEST(DevtoolsConnection, ACallersTimeLimitReleasesTheWaitAtOnce) {
  Runtime rt;
  auto created = new_cdp_connection(rt.executor());
  auto limited = [](std::shared_ptr<CdpConnection> c) -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    auto first = co_await (send_cdp_command(c, "Slow.call", json::Value::object()) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return first.index() == 1;
  };
  EXPECT_TRUE(rt.run(limited(created.connection), std::chrono::seconds(20)));
  json::Value abandoned = json::Value::parse(*rt.run(next_queued_command(*created.queue)));
  dispatch_cdp_message(created.connection,
                       json::Value{{"id", abandoned["id"]}, {"result", 1}}.dump());
  auto next = [](std::shared_ptr<CdpConnection> c) -> asio::awaitable<Result<json::Value>> {
    co_return co_await send_cdp_command(c, "Next.call", json::Value::object());
  };
  auto future = asio::co_spawn(rt.io(), next(created.connection), asio::use_future);
  json::Value request = json::Value::parse(*rt.run(next_queued_command(*created.queue)));
  EXPECT_EQ(request["method"], "Next.call");
  dispatch_cdp_message(created.connection,
                       json::Value{{"id", request["id"]}, {"result", 2}}.dump());
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(future.get().value(), 2);
  close_connection(*created.connection, "done");
}

// A command sent to a session, as a future of its outcome.
std::future<Result<json::Value>> send_on(Runtime& rt, std::shared_ptr<CdpConnection> connection,
                                         std::string method, json::Value params,
                                         std::optional<std::string> session) {
  return asio::co_spawn(rt.io(),
                        send_cdp_command(std::move(connection), std::move(method),
                                         std::move(params), std::move(session)),
                        asio::use_future);
}

// The dispatcher on a connection without a socket: requests are read from its queue.
class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() : created_(new_cdp_connection(rt_.executor())) {}

  json::Value next_request() {
    auto text = rt_.run(next_queued_command(*created_.queue), std::chrono::seconds(10));
    return text ? json::Value::parse(*text) : json::Value();
  }
  void deliver(const json::Value& message) {
    dispatch_cdp_message(created_.connection, message.dump());
  }

  Runtime rt_;
  NewConnection created_;
};

TEST_F(Dispatcher, DetachedAndCrashedSessionsFailAtOnceWithoutUsingAnId) {
  auto& connection = created_.connection;
  auto sink = std::make_shared<cdp::TabEventSink>();
  register_session_sink(*connection, "S", sink);
  deliver({{"method", "Inspector.targetCrashed"},
           {"sessionId", "S"},
           {"params", json::Value::object()}});
  EXPECT_TRUE(is_session_detached(*connection, "S"));
  EXPECT_TRUE(is_session_crashed(*connection, "S"));
  auto refused = rt_.run(send_cdp_command(connection, "Page.enable", json::Value::object(), "S"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "the page crashed (the renderer was killed or ran out of memory)");
  EXPECT_EQ(refused.error().kind, Error::Kind::page_crashed);
  // A crashed session keeps its sink: its events still arrive.
  sink->set_world_context(5);
  deliver({{"method", "Runtime.executionContextsCleared"}, {"sessionId", "S"}});
  EXPECT_FALSE(sink->world_context());

  deliver({{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "T"}}}});
  EXPECT_TRUE(is_session_detached(*connection, "T"));
  EXPECT_FALSE(is_session_crashed(*connection, "T"));
  // A crashed tab that the browser then detaches (closed) is gone like any other.
  deliver({{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S"}}}});
  EXPECT_FALSE(is_session_crashed(*connection, "S"));
  auto closed = rt_.run(send_cdp_command(connection, "Page.enable", json::Value::object(), "S"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "the tab is gone (session S was detached: closed or crashed)");
  EXPECT_EQ(closed.error().kind, Error::Kind::engine);
  // The refused commands took no id: the next command is number 1.
  auto send = [](std::shared_ptr<CdpConnection> c) -> asio::awaitable<void> {
    (void)co_await send_cdp_command(c, "Browser.getVersion", json::Value::object());
  };
  asio::co_spawn(rt_.io(), send(connection), asio::detached);
  EXPECT_EQ(next_request()["id"], 1);
  close_connection(*connection, "done");
}

// The browser answers no command of a session once it is detached or its target crashed: the
// commands still waiting there end at once with the tab's end, and the others go on.
TEST_F(Dispatcher, CommandsWaitingOnASessionThatEndsFailAtOnce) {
  struct Case {
    std::string name;
    json::Value ending;
    std::string error;
    Error::Kind kind;
  };
  const std::vector<Case> cases = {
      {"crashed",
       {{"method", "Inspector.targetCrashed"},
        {"sessionId", "S"},
        {"params", json::Value::object()}},
       "the page crashed (the renderer was killed or ran out of memory)",
       Error::Kind::page_crashed},
      {"detached",
       {{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S"}}}},
       "the tab is gone (session S was detached: closed or crashed)",
       Error::Kind::engine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = new_cdp_connection(rt_.executor());
    const auto& connection = created.connection;
    register_session_sink(*connection, "S", std::make_shared<cdp::TabEventSink>());
    auto on_tab = send_on(rt_, connection, "Runtime.evaluate", json::Value::object(), "S");
    auto elsewhere = send_on(rt_, connection, "Runtime.evaluate", json::Value::object(), "OTHER");
    auto browser =
        send_on(rt_, connection, "Browser.getVersion", json::Value::object(), std::nullopt);
    std::vector<json::Value> requests;
    for (int i = 0; i < 3; ++i)
      requests.push_back(json::Value::parse(*rt_.run(next_queued_command(*created.queue))));
    dispatch_cdp_message(connection, c.ending.dump());

    ASSERT_EQ(on_tab.wait_for(20s), std::future_status::ready);
    auto gone = on_tab.get();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), c.error);
    EXPECT_EQ(gone.error().kind, c.kind);
    for (const json::Value& request : requests)
      dispatch_cdp_message(connection, json::Value{{"id", request["id"]}, {"result", 7}}.dump());
    ASSERT_EQ(elsewhere.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(elsewhere.get().value(), 7);
    ASSERT_EQ(browser.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(browser.get().value(), 7);
    close_connection(*connection, "done");
  }
}

TEST_F(Dispatcher, WorkersOfRegisteredTabsAreEnabledReleasedAndTheirSocketsReachTheTab) {
  auto& connection = created_.connection;
  auto sink = std::make_shared<cdp::TabEventSink>();
  register_session_sink(*connection, "TAB", sink);
  deliver(
      {{"method", "Target.attachedToTarget"},
       {"sessionId", "TAB"},
       {"params",
        {{"sessionId", "W"}, {"targetInfo", {{"type", "worker"}}}, {"waitingForDebugger", true}}}});
  json::Value enable = next_request();
  EXPECT_EQ(enable["method"], "Network.enable");
  EXPECT_EQ(enable["sessionId"], "W");
  EXPECT_EQ(enable["params"].dump(),
            R"({"maxPostDataSize":0,"maxResourceBufferSize":100000,"maxTotalBufferSize":1000000})");
  deliver({{"id", enable["id"]}, {"error", {{"message", "no"}}}});
  json::Value run = next_request();
  EXPECT_EQ(run["method"], "Runtime.runIfWaitingForDebugger");
  EXPECT_EQ(run["sessionId"], "W");
  deliver({{"id", run["id"]}, {"result", json::Value::object()}});

  const auto sockets = [&] {
    std::vector<std::string> urls;
    std::lock_guard lock(sink->streams()->mutex);
    for (const auto& stream : sink->streams()->streams) urls.push_back(stream.url);
    return urls;
  };
  deliver({{"method", "Network.webSocketCreated"},
           {"sessionId", "W"},
           {"params", {{"requestId", "1"}, {"url", "ws://x"}}}});
  deliver({{"method", "Network.requestWillBeSent"},
           {"sessionId", "W"},
           {"params", json::Value::object()}});
  EXPECT_EQ(sockets(), std::vector<std::string>{"ws://x"});

  // Another kind of child that waits is only let run; a child of an unknown parent is ignored.
  deliver(
      {{"method", "Target.attachedToTarget"},
       {"sessionId", "TAB"},
       {"params",
        {{"sessionId", "I"}, {"targetInfo", {{"type", "iframe"}}}, {"waitingForDebugger", true}}}});
  json::Value only_run = next_request();
  EXPECT_EQ(only_run["method"], "Runtime.runIfWaitingForDebugger");
  EXPECT_EQ(only_run["sessionId"], "I");
  deliver({{"id", only_run["id"]}, {"result", json::Value::object()}});
  deliver(
      {{"method", "Target.attachedToTarget"},
       {"sessionId", "OTHER"},
       {"params",
        {{"sessionId", "X"}, {"targetInfo", {{"type", "worker"}}}, {"waitingForDebugger", true}}}});
  deliver({{"method", "Network.webSocketCreated"},
           {"sessionId", "X"},
           {"params", {{"requestId", "2"}, {"url", "ws://y"}}}});
  EXPECT_EQ(sockets().size(), 1u);

  // A main-frame navigation forgets the streams and the world; a subframe one does not.
  sink->set_world_context(9);
  deliver({{"method", "Page.frameNavigated"},
           {"sessionId", "TAB"},
           {"params", {{"frame", {{"parentId", "p"}}}}}});
  EXPECT_EQ(sink->world_context(), 9);
  deliver({{"method", "Runtime.executionContextDestroyed"},
           {"sessionId", "TAB"},
           {"params", {{"executionContextId", 8}}}});
  EXPECT_EQ(sink->world_context(), 9);
  deliver({{"method", "Page.frameNavigated"},
           {"sessionId", "TAB"},
           {"params", {{"frame", {{"id", "m"}}}}}});
  EXPECT_FALSE(sink->world_context());
  EXPECT_TRUE(sockets().empty());

  unregister_session_sink(*connection, "TAB");
  unregister_session_sink(*connection, "never-registered");
  sink->set_world_context(3);
  deliver({{"method", "Runtime.executionContextsCleared"}, {"sessionId", "TAB"}});
  EXPECT_EQ(sink->world_context(), 3);
  close_connection(*connection, "done");
}

// Tens of thousands of dialogs told of in two tabs: each tab has one dismissal under way, and one
// more once it is answered, for the dialogs told of meanwhile; a dialog told of after that gets
// its own.
TEST_F(Dispatcher, AFloodOfDialogsHasOneDismissalUnderWayInEachTab) {
  auto& connection = created_.connection;
  const auto dialog = [](const std::string& session) {
    return json::Value{{"method", "Page.javascriptDialogOpening"},
                       {"sessionId", session},
                       {"params", {{"type", "alert"}, {"message", "again"}}}}
        .dump();
  };
  const std::string in_s = dialog("S");
  const std::string in_t = dialog("T");
  for (int i = 0; i < 20000; ++i) dispatch_cdp_message(connection, i % 2 ? in_t : in_s);
  // What the program sends next, after the dismissals already queued.
  const auto nothing_else_queued = [&] {
    auto marker = send_on(rt_, connection, "Browser.getVersion", json::Value::object(), {});
    const json::Value next = next_request();
    EXPECT_EQ(next["method"], "Browser.getVersion") << next.dump();
    deliver({{"id", next["id"]}, {"result", json::Value::object()}});
    EXPECT_EQ(marker.wait_for(20s), std::future_status::ready);
  };
  const auto dismissal_in = [&](const json::Value& request) {
    EXPECT_EQ(request["method"], "Page.handleJavaScriptDialog") << request.dump();
    EXPECT_EQ(request["params"], json::Value({{"accept", false}})) << request.dump();
    return request.value("sessionId", std::string());
  };
  std::map<std::string, json::Value> first;
  for (int i = 0; i < 2; ++i) {
    const json::Value request = next_request();
    first[dismissal_in(request)] = request;
  }
  ASSERT_EQ(first.size(), 2u);
  nothing_else_queued();
  for (const std::string session : {"S", "T"}) {
    deliver({{"id", first[session]["id"]}, {"error", {{"message", "No dialog is showing"}}}});
    const json::Value again = next_request();
    EXPECT_EQ(dismissal_in(again), session);
    nothing_else_queued();
    deliver({{"id", again["id"]}, {"error", {{"message", "No dialog is showing"}}}});
  }
  dispatch_cdp_message(connection, in_s);
  EXPECT_EQ(dismissal_in(next_request()), "S");
  nothing_else_queued();
  close_connection(*connection, "done");
}

// Ten thousand workers a tab starts at once are attached eight at a time.
TEST_F(Dispatcher, WorkersStartedAtOnceAreAttachedAFewAtATime) {
  auto& connection = created_.connection;
  register_session_sink(*connection, "TAB", std::make_shared<cdp::TabEventSink>());
  for (int i = 0; i < 10000; ++i) {
    deliver({{"method", "Target.attachedToTarget"},
             {"sessionId", "TAB"},
             {"params",
              {{"sessionId", "W" + std::to_string(i)},
               {"targetInfo", {{"type", "worker"}}},
               {"waitingForDebugger", true}}}});
  }
  std::vector<json::Value> enables;
  for (int i = 0; i < 8; ++i) {
    enables.push_back(next_request());
    EXPECT_EQ(enables.back()["method"], "Network.enable") << enables.back().dump();
  }
  auto marker = send_on(rt_, connection, "Browser.getVersion", json::Value::object(), {});
  const json::Value next = next_request();
  EXPECT_EQ(next["method"], "Browser.getVersion") << next.dump();
  deliver({{"id", next["id"]}, {"result", json::Value::object()}});
  ASSERT_EQ(marker.wait_for(20s), std::future_status::ready);
  // An answered enable lets its worker run, and the next worker's turn comes.
  deliver({{"id", enables[0]["id"]}, {"result", json::Value::object()}});
  const json::Value run = next_request();
  EXPECT_EQ(run["method"], "Runtime.runIfWaitingForDebugger");
  EXPECT_EQ(run["sessionId"], enables[0]["sessionId"]);
  deliver({{"id", run["id"]}, {"result", json::Value::object()}});
  const json::Value turn = next_request();
  EXPECT_EQ(turn["method"], "Network.enable");
  EXPECT_EQ(
      std::count_if(enables.begin(), enables.end(),
                    [&](const json::Value& e) { return e["sessionId"] == turn["sessionId"]; }),
      0);
  close_connection(*connection, "done");
}

// On Chromium: a tab that closes or crashes while a command waits in it (a promise the page
// never settles) ends that command with the tab's end.
class DevtoolsSessionChromium : public velkor::testing::ChromiumTabTest {};

TEST_F(DevtoolsSessionChromium, ACommandWaitingInATabThatClosesOrCrashesFailsWithTheTab) {
  enum class Ending { closed, crashed };
  server_.route("/page",
                velkor::testing::Response(200, {{"Content-Type", "text/html"}}, "<p>waiting</p>"));
  // Long enough that only the tab's end can release the command within the wait below.
  set_command_time_limit(*engine_.connection, std::chrono::minutes(10));
  for (Ending ending : {Ending::closed, Ending::crashed}) {
    SCOPED_TRACE(ending == Ending::closed ? "closed" : "crashed");
    const std::string tab = open_loaded("/page");
    auto found = host_->find_tab(tab);
    ASSERT_TRUE(found) << found.error().text();
    const std::string session = (*found)->session_id;
    const std::string target = (*found)->target_id;
    auto waiting = send_on(
        rt_, engine_.connection, "Runtime.evaluate",
        json::Value{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, session);
    if (ending == Ending::closed) {
      auto closed = rt_.run(send_cdp_command(engine_.connection, "Target.closeTarget",
                                             json::Value{{"targetId", target}}));
      ASSERT_TRUE(closed) << closed.error().text();
    } else {
      // The crash command is never answered either: it ends with the tab as well.
      auto crashed = rt_.run(
          send_cdp_command(engine_.connection, "Page.crash", json::Value::object(), session));
      ASSERT_FALSE(crashed);
      EXPECT_EQ(crashed.error().text(),
                "the page crashed (the renderer was killed or ran out of memory)");
    }
    ASSERT_EQ(waiting.wait_for(120s), std::future_status::ready);
    auto outcome = waiting.get();
    ASSERT_FALSE(outcome);
    if (ending == Ending::closed) {
      EXPECT_EQ(outcome.error().text(),
                "the tab is gone (session " + session + " was detached: closed or crashed)");
    } else {
      EXPECT_EQ(outcome.error().text(),
                "the page crashed (the renderer was killed or ran out of memory)");
      EXPECT_EQ(outcome.error().kind, Error::Kind::page_crashed);
      // The crashed tab stays listed, with its address: the browser still holds it.
      auto tabs = rt_.run(host_->enumerate_tabs());
      EXPECT_TRUE(std::any_of(tabs.begin(), tabs.end(), [&](const host::TabInfo& t) {
        return t.id == tab && t.url.ends_with("/page");
      }));
    }
  }
}

}  // namespace
}  // namespace velkor::engine
