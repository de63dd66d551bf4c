// A saved request sent 50 times through a shared tab, beside a bare loop of 50 fetches that the
// page runs by itself on the same tab and route. The difference per send is what the transport
// adds: the check that the tab is still on the request's origin before every send and one
// DevTools round trip per fetch. Goal: at most 1.3 times the bare fetch per send.
// A third series makes the same fetch with one DevTools call each and nothing else: its ratio
// to the bare loop ("one_call_ratio") is what sending one request per call costs by itself,
// so "ratio" beyond it is the transport's own work (the address check, reading and masking
// each answer).
// Run: build/bench/velkor_bench --benchmark_filter=RequestRunTab
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "bench_browser.hpp"
#include "median.hpp"
#include "requests/exec.hpp"
#include "temp_dir.hpp"

namespace {
using namespace velkor;
using Clock = std::chrono::steady_clock;

constexpr int kSends = 50;
constexpr int kRounds = 5;

using velkor::bench::upper_median;

void BM_RequestRunTab(benchmark::State& state) {
  bench::BenchBrowser browser("/app.html", "<!doctype html><title>app</title>");
  browser.server.route(
      "/api/ping", testing::Response(200, {{"Content-Type", "application/json"}}, "{\"ok\":1}"));
  testing::TempDir project("velkor-bench-request");
  project.write(".velkor/config.json",
                R"({"envs": {"local": {"baseUrl": ")" + browser.server.origin() + R"("}}})");
  requests::RequestRunArgs args;
  args.request.name = "ping";
  args.request.method = "GET";
  args.request.url = "{{baseUrl}}/api/ping";
  args.project_folder = project.path();
  args.added_roots = {project.path()};
  args.transport = model::Transport::tab;
  args.tab_id = browser.tab;
  args.repeat = kSends;
  const std::string loop =
      "return (async () => { for (let i = 0; i < " + std::to_string(kSends) +
      "; i++) { const r = await fetch('/api/ping'); await r.text(); } return 'done'; })();";
  const std::string one =
      "return (async () => { const r = await fetch('/api/ping'); await r.text(); return 'done'; "
      "})();";

  std::vector<double> transport_ms;
  std::vector<double> bare_ms;
  std::vector<double> one_call_ms;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto started = Clock::now();
      auto record = browser.rt.run(requests::execute_request(args, *browser.host));
      if (!record || record->samples.size() != kSends)
        throw std::runtime_error(record ? "a send is missing" : record.error().text());
      transport_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started).count() / kSends);
      started = Clock::now();
      auto done = browser.rt.run(browser.host->evaluate_in_page(browser.tab, loop));
      if (!done || !*done) throw std::runtime_error("the fetch loop failed");
      bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count() /
                        kSends);
      started = Clock::now();
      for (int send = 0; send < kSends; ++send) {
        auto fetched = browser.rt.run(browser.host->evaluate_in_page(browser.tab, one));
        if (!fetched || !*fetched) throw std::runtime_error("a single fetch failed");
      }
      one_call_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started).count() / kSends);
    }
  }
  const double transport = upper_median(transport_ms);
  const double bare = upper_median(bare_ms);
  state.counters["transport_ms_per_send"] = transport;
  state.counters["bare_fetch_ms_per_send"] = bare;
  state.counters["ratio"] = bare > 0 ? transport / bare : 0;
  state.counters["one_call_ms_per_send"] = upper_median(one_call_ms);
  state.counters["one_call_ratio"] = bare > 0 ? upper_median(one_call_ms) / bare : 0;
}

}  // namespace

BENCHMARK(BM_RequestRunTab)->Unit(benchmark::kMillisecond)->Iterations(1);
