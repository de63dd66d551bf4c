// Reading a live stream on real Chromium: stream_messages of 200 messages of 64 KiB through the
// dispatcher (the page's answer checked, cleaned, redacted and written as lines), beside the
// raw capture_streams call that fetches the same messages from the page. The goal is at most
// 1.5 times the raw call; the ratio of the medians is reported.
// Run: build/bench/velkor_bench --benchmark_filter=Stream
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "engine/launch.hpp"
#include "engine/mod.hpp"
#include "host/headless_host.hpp"
#include "http_server.hpp"
#include "server/state.hpp"
#include "test_runtime.hpp"
#include "tool_call.hpp"
#include "tools/dispatch.hpp"
#include "tools/output.hpp"

namespace {
using namespace velkor;
using json = nlohmann::json;

std::optional<std::string> bench_env(std::string_view name) {
  if (name == "VELKOR_CHROME_NO_SANDBOX") return "1";
  if (name == "PATH") return "/usr/bin:/bin";
  return std::nullopt;
}

// The page sends 200 JSON messages of 64 KiB of words on a socket to the echo server.
constexpr const char* kPage = R"(<!doctype html><title>stream</title><script>
const words = ['order', 'shipped', 'customer', 'amount', 'status', 'pending', 'id', 'ready'];
const ws = new WebSocket(location.origin.replace('http', 'ws') + '/echo');
ws.onopen = () => {
  for (let i = 0; i < 200; i++) {
    let text = '{"seq":' + i + ',"payload":"';
    let k = i;
    while (text.length < 65534) text += words[(k++ * 7) % words.length] + ' ';
    ws.send(text.slice(0, 65534) + '"}');
  }
  window.sent = true;
};
</script>)";

struct StreamBench {
  testing::Runtime rt;
  testing::HttpServer server;
  engine::Engine engine;
  std::shared_ptr<host::HeadlessHost> host;
  std::shared_ptr<server::ServerState> state;
  std::string tab;
  std::string stream;

  StreamBench() {
    server.websocket_echo("/echo");
    server.page("/stream.html", kPage);
    auto chrome = engine::find_chrome(bench_env);
    if (!chrome) throw std::runtime_error("no Chromium");
    auto launched = rt.run(engine::launch_engine(engine::LaunchChrome(*chrome), bench_env));
    if (auto* failure = std::get_if<engine::EngineFailure>(&launched))
      throw std::runtime_error(failure->message);
    engine = std::get<engine::Engine>(std::move(launched));
    host = host::new_cli_session(engine.connection, "/tmp/out", "/tmp/project", true,
                                 host::carried_page_scripts());
    rt.run(host->create_test_context());
    state = std::make_shared<server::ServerState>(
        host, std::make_shared<server::HostSession>(tools::command_line_switches()), nullptr);
    state->set_runtime(rt.executor(), rt.executor());
    auto opened =
        rt.run(host->open_new_tab(server.url("/stream.html"), std::nullopt, std::nullopt));
    if (!opened) throw std::runtime_error(opened.error());
    tab = *opened;
    for (int i = 0; i < 800 && stream.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      auto sent = rt.run(host->evaluate_in_page(tab, "return window.sent ? 'y' : 'n';"));
      if (!sent || !*sent || **sent != "y") continue;
      const json list = call("streams_list", json::object());
      if (list.contains("streams") && !list["streams"].empty())
        stream = list["streams"][0]["id"].get<std::string>();
    }
    if (stream.empty()) throw std::runtime_error("the page opened no stream");
  }
  ~StreamBench() {
    rt.run(host->dispose_test_context());
    host.reset();
    rt.run(engine::close_engine(std::move(engine)));
  }

  json call(std::string_view tool, json args) {
    args["tabId"] = tab;
    auto result = rt.run(testing::direct_tool_call(state, 1, std::string(tool), args));
    if (!result) throw std::runtime_error(result.error());
    return tools::tool_output_to_json(std::move(*result));
  }

  json request() const {
    return json{{"op", "messages"}, {"id", stream}, {"since", 0}, {"dir", "out"}, {"limit", 200}};
  }
};

StreamBench& bench() {
  static StreamBench instance;
  return instance;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Both reads, alternating, so that load on the machine falls on both alike.
void BM_StreamMessagesBesideRawCall(benchmark::State& state) {
  StreamBench& b = bench();
  std::vector<double> raw;
  std::vector<double> tool;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      auto started = std::chrono::steady_clock::now();
      auto answer = b.rt.run(b.host->capture_streams(b.tab, b.request(), std::chrono::seconds(8)));
      if (!answer) throw std::runtime_error(answer.error());
      bytes = answer->size();
      raw.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count());
      started = std::chrono::steady_clock::now();
      const json read = b.call("stream_messages",
                               json{{"streamId", b.stream}, {"direction", "out"}, {"limit", 200}});
      tool.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count());
      if (read["messages"].size() != 200) throw std::runtime_error("not 200 messages");
    }
  }
  state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["median_ms_raw"] = median(raw);
  state.counters["median_ms_tool"] = median(tool);
  state.counters["ratio"] = median(tool) / median(raw);
}
BENCHMARK(BM_StreamMessagesBesideRawCall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
