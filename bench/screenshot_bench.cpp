// A viewport screenshot of a simple page through the headless host on real Chromium.
// Run: build/bench/velkor_bench --benchmark_filter=Screenshot
#include <benchmark/benchmark.h>

#include "bench_browser.hpp"

namespace {
using namespace velkor;

using Browser = bench::BenchBrowser;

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

}  // namespace
