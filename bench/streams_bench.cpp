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

#include "bench_browser.hpp"
#include "json/value_fwd.hpp"
#include "median.hpp"
#include "server/state.hpp"
#include "tool_call.hpp"
#include "tools/dispatch.hpp"
#include "tools/output.hpp"

namespace {
using namespace velkor;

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

struct StreamBench : bench::BenchBrowser {
  std::shared_ptr<server::ServerState> state;
  std::string stream;

  StreamBench() : BenchBrowser("/stream.html", kPage) {
    server.websocket_echo("/echo");
    state = std::make_shared<server::ServerState>(
        host, std::make_shared<server::HostSession>(catalog::command_line_switches()), nullptr);
    state->set_runtime(rt.executor(), rt.executor());
    // The page opened its socket while the echo route was being added: load it again.
    auto reloaded = rt.run(host->evaluate_in_page(tab, "location.reload(); return 'x';"));
    if (!reloaded) throw std::runtime_error(reloaded.error().text());
    for (int i = 0; i < 800 && stream.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      auto sent = rt.run(host->evaluate_in_page(tab, "return window.sent ? 'y' : 'n';"));
      if (!sent || !*sent || **sent != "y") continue;
      const json::Value list = call("streams_list", json::Value::object());
      if (list.contains("streams") && !list["streams"].empty())
        stream = list["streams"][0]["id"].get<std::string>();
    }
    if (stream.empty()) throw std::runtime_error("the page opened no stream");
  }

  json::Value call(std::string_view tool, json::Value args) {
    args["tabId"] = tab;
    auto result = rt.run(testing::direct_tool_call(state, 1, std::string(tool), args));
    if (!result) throw std::runtime_error(result.error().text());
    return tools::tool_output_to_json(std::move(*result));
  }

  json::Value request() const {
    return json::Value{
        {"op", "messages"}, {"id", stream}, {"since", 0}, {"dir", "out"}, {"limit", 200}};
  }
};

StreamBench& stream_bench() {
  static StreamBench instance;
  return instance;
}

using velkor::bench::median;

// Both reads, alternating, so that load on the machine falls on both alike.
void BM_StreamMessagesBesideRawCall(benchmark::State& state) {
  StreamBench& b = stream_bench();
  std::vector<double> raw;
  std::vector<double> tool;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      auto started = std::chrono::steady_clock::now();
      auto answer = b.rt.run(b.host->capture_streams(b.tab, b.request(), std::chrono::seconds(8)));
      if (!answer) throw std::runtime_error(answer.error().text());
      bytes = answer->size();
      raw.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count());
      started = std::chrono::steady_clock::now();
      const json::Value read =
          b.call("stream_messages",
                 json::Value{{"streamId", b.stream}, {"direction", "out"}, {"limit", 200}});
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
