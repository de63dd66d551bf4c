// The DevTools layer against real Chromium: launch to the first Browser.getVersion answer, and
// one command round trip (Runtime.evaluate of 1 in a tab) through the connection, next to the
// same round trip through a minimal blocking WebSocket client as the floor; and the same pair
// against a loopback peer that answers at once, where the connection's own cost stands alone;
// and the peak memory of one huge answer, and of a flood of events that each ask for a command.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/choice.hpp"
#include "engine/command_queue.hpp"
#include "engine/event_dispatch.hpp"
#include "engine/launch.hpp"
#include "engine/ws.hpp"
#include "json/value_fwd.hpp"
#include "median.hpp"
#include "peak_memory.hpp"
#include "test_runtime.hpp"
#include "util/environment.hpp"

namespace json = velkor::json;

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace engine = velkor::engine;
using Clock = std::chrono::steady_clock;

std::optional<std::string> bench_env(std::string_view name) {
  if (name == "VELKOR_CHROME_NO_SANDBOX") return std::string("1");  // benchmarks run as root here
  return velkor::util::env_value(name);
}

using velkor::testing::Runtime;

using velkor::bench::upper_median;

engine::Engine launch(Runtime& rt) {
  auto chrome = engine::find_chrome(bench_env);
  if (!chrome) throw std::runtime_error("no Chromium");
  auto launched = rt.run(engine::launch_engine(engine::LaunchChrome(*chrome), bench_env));
  if (auto* failure = std::get_if<engine::EngineFailure>(&launched))
    throw std::runtime_error(failure->message);
  return std::get<engine::Engine>(std::move(launched));
}

void BM_LaunchToFirstVersion(benchmark::State& state) {
  Runtime rt;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    engine::Engine engine = launch(rt);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
    state.PauseTiming();
    rt.run(engine::close_engine(std::move(engine)));
    state.ResumeTiming();
  }
  state.counters["median_ms"] = upper_median(samples);
}
BENCHMARK(BM_LaunchToFirstVersion)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A blocking client with nothing but a socket: builds the request, writes it, and reads and
// parses messages until the reply with its id.
class RawClient {
 public:
  explicit RawClient(const std::string& url) : ws_(io_) {
    const auto rest = url.substr(5);  // after "ws://"
    const auto slash = rest.find('/');
    const auto hostport = rest.substr(0, slash);
    const auto colon = hostport.rfind(':');
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(),
                  resolver.resolve(hostport.substr(0, colon), hostport.substr(colon + 1)));
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws_.handshake(hostport, rest.substr(slash));
    ws_.text(true);
    ws_.auto_fragment(false);
  }
  json::Value call(const std::string& method, json::Value params, const std::string& session = "") {
    json::Value request = {{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) request["sessionId"] = session;
    ws_.write(asio::buffer(request.dump()));
    while (true) {
      buffer_.clear();
      ws_.read(buffer_);
      const auto text = beast::buffers_to_string(buffer_.data());
      json::Value reply = json::Value::parse(text, nullptr, false);
      if (reply.is_object() && reply.value("id", std::uint64_t(0)) == id_) return reply;
    }
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::uint64_t id_ = 1000000;
};

// Runtime.evaluate of 1 in `session`, through the connection and through the raw client in
// turn (blocks of `per_block` each, so that a change of machine load hits both alike), after
// `warm_up` of each; the medians and their ratio become the benchmark's counters.
void compare_round_trips(benchmark::State& state, Runtime& rt,
                         std::shared_ptr<engine::CdpConnection> connection,
                         const std::string& session, RawClient& raw, const std::string& raw_session,
                         int warm_up, int blocks, int per_block) {
  auto ours_once = [&](int n) {
    return rt.run([](std::shared_ptr<engine::CdpConnection> c, std::string s,
                     int n) -> asio::awaitable<std::vector<double>> {
      std::vector<double> out;
      for (int i = 0; i < n; ++i) {
        json::Value params = {{"expression", "1"}};
        const auto start = Clock::now();
        auto reply = co_await engine::send_cdp_command(c, "Runtime.evaluate", std::move(params), s);
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!reply) throw std::runtime_error(reply.error().text());
      }
      co_return out;
    }(connection, session, n));
  };
  auto raw_once = [&](int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
      const auto start = Clock::now();
      raw.call("Runtime.evaluate", {{"expression", "1"}}, raw_session);
      out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return out;
  };
  ours_once(warm_up);
  raw_once(warm_up);
  std::vector<double> ours, floor;
  for (auto _ : state) {
    for (int block = 0; block < blocks; ++block) {
      auto a = ours_once(per_block);
      auto b = raw_once(per_block);
      ours.insert(ours.end(), a.begin(), a.end());
      floor.insert(floor.end(), b.begin(), b.end());
    }
    state.SetIterationTime(upper_median(ours) / 1e6);
  }
  const double ours_median = upper_median(ours);
  const double floor_median = upper_median(floor);
  state.counters["ours_median_us"] = ours_median;
  state.counters["raw_floor_median_us"] = floor_median;
  state.counters["ratio"] = floor_median > 0 ? ours_median / floor_median : 0;
}

void BM_CommandRoundTrip(benchmark::State& state) {
  Runtime rt;
  // One browser, two connections to it: the engine's, and the raw client's.
  engine::Engine engine = launch(rt);
  json::Value target = rt.run(engine::send_cdp_command(engine.connection, "Target.createTarget",
                                                       json::Value{{"url", "about:blank"}}))
                           .value();
  json::Value attached =
      rt.run(engine::send_cdp_command(
                 engine.connection, "Target.attachToTarget",
                 json::Value{{"targetId", target["targetId"]}, {"flatten", true}}))
          .value();
  const std::string session = attached["sessionId"];
  // The port is in Chrome's profile: DevToolsActivePort holds it and the browser path.
  std::string url;
  {
    std::ifstream in(engine.process->profile_dir->path() / "DevToolsActivePort");
    std::string port, path;
    std::getline(in, port);
    std::getline(in, path);
    url = "ws://127.0.0.1:" + port + path;
  }
  RawClient raw(url);
  json::Value raw_target = raw.call("Target.createTarget", {{"url", "about:blank"}})["result"];
  const std::string raw_session =
      raw.call("Target.attachToTarget",
               {{"targetId", raw_target["targetId"]}, {"flatten", true}})["result"]["sessionId"];

  compare_round_trips(state, rt, engine.connection, session, raw, raw_session, 200, 10, 100);
  rt.run(engine::close_engine(std::move(engine)));
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A DevTools peer on loopback that answers every command at once, one blocking thread for
// each of its `clients` connections: with no browser time in the round trip, what is left is
// the connection's own cost next to the raw client's.
class InstantPeer {
 public:
  explicit InstantPeer(int clients) : acceptor_(io_, {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    thread_ = std::thread([this, clients] {
      for (int i = 0; i < clients; ++i) {
        beast::error_code ec;
        asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        // Each ends when its client goes away.
        std::thread(serve, std::move(socket)).detach();
      }
    });
  }
  ~InstantPeer() { thread_.join(); }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/devtools";
  }

 private:
  static void serve(asio::ip::tcp::socket socket) {
    socket.set_option(asio::ip::tcp::no_delay(true));
    websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
    beast::error_code ec;
    ws.accept(ec);
    beast::flat_buffer buffer;
    while (!ec) {
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) return;
      const json::Value request =
          json::Value::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      json::Value reply = {{"id", request.value("id", 0)},
                           {"result", {{"result", {{"type", "number"}, {"value", 1}}}}}};
      ws.text(true);
      ws.write(asio::buffer(reply.dump()), ec);
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

void BM_CommandRoundTripInstantPeer(benchmark::State& state) {
  InstantPeer peer(2);
  Runtime rt;
  auto connection = rt.run(engine::connect_devtools(peer.url())).value();
  RawClient raw(peer.url());
  compare_round_trips(state, rt, connection, "S", raw, "S", 500, 20, 500);
}
BENCHMARK(BM_CommandRoundTripInstantPeer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The memory the program's side of one connection holds at its peak, measured in a forked
// child: a peer on loopback reads the connection's first command (Target.createTarget, id 1),
// sends `messages` one after another (its answer among them), and reads until the program goes.
// `prepare` runs on the connection before the command is sent.
double first_command_peak_bytes(const std::vector<std::string>& messages,
                                const std::function<void(engine::CdpConnection&)>& prepare) {
  return velkor::bench::peak_extra_bytes([&] {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const std::string url =
        "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/devtools";
    std::thread peer([&] {
      asio::ip::tcp::socket socket(io);
      acceptor.accept(socket);
      websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
      beast::error_code ec;
      ws.accept(ec);
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      ws.text(true);
      ws.auto_fragment(false);
      for (const std::string& message : messages) ws.write(asio::buffer(message), ec);
      for (buffer.clear(); !ec; buffer.clear()) ws.read(buffer, ec);  // until the program goes
    });
    {
      Runtime rt;
      auto connection = rt.run(engine::connect_devtools(url)).value();
      prepare(*connection);
      auto outcome = rt.run(
          engine::send_cdp_command(connection, "Target.createTarget", json::Value::object()));
      benchmark::DoNotOptimize(outcome);
      // The commands still waiting end, and with them the tasks that hold the connection, so
      // that it closes.
      engine::close_connection(*connection, "done");
    }
    peer.join();
  });
}

// The memory one answer makes the program hold at its peak, from the socket to the command's
// outcome: an answer of 30 million empty objects (90 MB, arg 0: a DevTools endpoint that
// answers nonsense) and one of a single 90 MB string (arg 1: what a large screenshot is).
// Counter peak_MB; the answer's text is made before the fork.
void BM_HugeAnswerPeakMemory(benchmark::State& state) {
  constexpr std::size_t kObjects = 30'000'000;
  std::vector<std::string> answer = {"{\"id\":1,\"result\":"};
  if (state.range(0) == 0) {
    answer[0].reserve(3 * kObjects + 64);
    answer[0] += "[{}";
    for (std::size_t i = 1; i < kObjects; ++i) answer[0] += ",{}";
    answer[0] += "]}";
  } else {
    answer[0] += "{\"data\":\"" + std::string(3 * kObjects, 'A') + "\"}}";
  }
  double peak = 0;
  for (auto _ : state) peak = first_command_peak_bytes(answer, [](engine::CdpConnection&) {});
  state.counters["peak_MB"] = peak / 1e6;
}
BENCHMARK(BM_HugeAnswerPeakMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The memory a flood of 700,000 events makes the program hold at its peak, each an event the
// connection answers with commands of its own: JavaScript dialogs in one tab (arg 0), each to be
// dismissed, and workers that tab starts (arg 1), each to be attached. The peer sends the flood
// before its answer to the program's first command and answers nothing else, so that no command
// the flood asked for ends before the peak. Counter peak_MB; the flood's messages are made
// before the fork.
void BM_EventFloodPeakMemory(benchmark::State& state) {
  constexpr int kEvents = 700'000;
  const bool workers = state.range(0) == 1;
  std::vector<std::string> messages;
  messages.reserve(kEvents + 1);
  for (int i = 0; i < kEvents; ++i) {
    json::Value event = workers
                            ? json::Value{{"method", "Target.attachedToTarget"},
                                          {"sessionId", "TAB"},
                                          {"params",
                                           {{"sessionId", "W" + std::to_string(i)},
                                            {"targetInfo", {{"type", "worker"}}},
                                            {"waitingForDebugger", true}}}}
                            : json::Value{{"method", "Page.javascriptDialogOpening"},
                                          {"sessionId", "TAB"},
                                          {"params", {{"type", "alert"}, {"message", "again"}}}};
    messages.push_back(event.dump());
  }
  messages.push_back(R"({"id":1,"result":{}})");
  double peak = 0;
  for (auto _ : state) {
    peak = first_command_peak_bytes(messages, [](engine::CdpConnection& connection) {
      engine::register_session_sink(connection, "TAB",
                                    std::make_shared<velkor::cdp::TabEventSink>());
    });
  }
  state.counters["peak_MB"] = peak / 1e6;
}
BENCHMARK(BM_EventFloodPeakMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
