// Viewport screenshots through the headless host on real Chromium.
// Run: build/bench/velkor_bench --benchmark_filter=Screenshot
//
// ScreenshotViewport: a simple page, the engine's default encoding.
// ScreenshotEncoding: the pages of the run benchmark (the demo shop's catalogue and, when the
// benchmark's npm peers are installed, a TodoMVC page with its textured background), each taken
// in the default and in the fast PNG encoding, one after the other and in turn, so that a change
// of the machine's load falls on both alike. Counters per page: the median capture time of each
// encoding and its file size, and the fast file's size as a multiple of the default one's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench_browser.hpp"

namespace {
using namespace velkor;
using Browser = bench::BenchBrowser;
using Clock = std::chrono::steady_clock;

constexpr int kCapturesEach = 15;

void BM_ScreenshotViewport(benchmark::State& state) {
  static Browser browser("/simple.html",
                         "<!doctype html><title>Simple</title><h1>Hello</h1>"
                         "<p>A paragraph of text.</p>");
  for (auto _ : state) {
    auto image = browser.rt.run(browser.host->capture_screenshot(browser.tab, false));
    if (!image) {
      state.SkipWithError(image.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(image->size());
  }
}
BENCHMARK(BM_ScreenshotViewport)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[(values.size() - 1) / 2];
}

// One capture's time in ms and its size in KiB; false when it failed.
bool timed_capture(Browser& browser, const std::string& tab, host::PngEncoding encoding,
                   std::vector<double>& ms, std::vector<double>& kib, benchmark::State& state) {
  const auto start = Clock::now();
  auto image = browser.rt.run(browser.host->capture_screenshot(tab, false, encoding));
  if (!image) {
    state.SkipWithError(image.error().text().c_str());
    return false;
  }
  ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  kib.push_back(static_cast<double>(image->size()) / 1024.0);
  return true;
}

void BM_ScreenshotEncoding(benchmark::State& state) {
  const std::filesystem::path bench_dir(VELKOR_BENCH_DIR);
  const std::filesystem::path todomvc = bench_dir / "playwright/node_modules/todomvc";
  Browser browser("/blank.html", "<!doctype html><title>Blank</title>");
  browser.server.serve_folder(bench_dir / "../examples/demo/site");
  testing::HttpServer todomvc_server;
  todomvc_server.serve_folder(todomvc);
  struct Page {
    const char* name;
    std::string url;
  };
  std::vector<Page> pages = {{"shop", browser.server.url("/index.html")}};
  if (std::filesystem::exists(todomvc / "examples/vue/index.html"))
    pages.push_back({"todomvc", todomvc_server.url("/examples/vue/index.html")});
  for (auto _ : state) {
    for (const Page& page : pages) {
      const std::string tab = browser.open(page.url);
      std::vector<double> compact_ms, fast_ms, compact_kib, fast_kib;
      for (int i = 0; i < kCapturesEach; ++i) {
        const bool compact_first = i % 2 == 0;
        for (const bool compact : {compact_first, !compact_first}) {
          const bool taken = compact ? timed_capture(browser, tab, host::PngEncoding::compact,
                                                     compact_ms, compact_kib, state)
                                     : timed_capture(browser, tab, host::PngEncoding::fast, fast_ms,
                                                     fast_kib, state);
          if (!taken) return;
        }
      }
      const std::string name = page.name;
      state.counters[name + "_compact_ms"] = median_of(compact_ms);
      state.counters[name + "_fast_ms"] = median_of(fast_ms);
      state.counters[name + "_compact_kib"] = median_of(compact_kib);
      state.counters[name + "_fast_kib"] = median_of(fast_kib);
      state.counters[name + "_size_ratio"] = median_of(fast_kib) / median_of(compact_kib);
    }
  }
}
BENCHMARK(BM_ScreenshotEncoding)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
