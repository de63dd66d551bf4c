// Viewport screenshots through the headless host on real Chromium.
// Run: build/bench/velkor_bench --benchmark_filter=Screenshot
//
// ScreenshotViewport: a simple page, the engine's default encoding.
// ScreenshotEncoding: the pages of the run benchmark (the demo shop's catalogue and, when the
// benchmark's npm peers are installed, a TodoMVC page with its textured background), each taken
// in the default and in the fast PNG encoding, one after the other and in turn, so that a change
// of the machine's load falls on both alike. Counters per page: the median capture time of each
// encoding and its file size, and the fast file's size as a multiple of the default one's. Then
// each fast picture is stored compactly, as a run stores its own (png::compact_png): the stored
// size as a multiple of the default encoding's (goal: within 1.1), whether every stored picture
// decodes to the pixels of the picture it was made from (same_pixels 1), and the median time and
// CPU time the storing takes per picture, which a run spends beside its steps. Run it pinned to two
// cores (taskset -c 2,3) and on all to see that CPU time beside a browser.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench_browser.hpp"
#include "png/compact.hpp"
#include "png_image.hpp"

namespace {
using namespace velkor;
using ShotBrowser = bench::BenchBrowser;
using Clock = std::chrono::steady_clock;

constexpr int kCapturesEach = 15;

void BM_ScreenshotViewport(benchmark::State& state) {
  static ShotBrowser browser("/simple.html",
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
bool timed_capture(ShotBrowser& browser, const std::string& tab, host::PngEncoding encoding,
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
  ShotBrowser browser("/blank.html", "<!doctype html><title>Blank</title>");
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
      // The fast pictures stored compactly, each timed on its own.
      std::vector<double> stored_kib, store_ms, store_cpu_ms;
      bool same = true;
      for (int i = 0; i < kCapturesEach; ++i) {
        auto compact = browser.rt.run(browser.host->capture_screenshot(tab, false));
        auto fast =
            browser.rt.run(browser.host->capture_screenshot(tab, false, host::PngEncoding::fast));
        if (!compact || !fast) {
          state.SkipWithError("a capture failed");
          return;
        }
        // The process's CPU time, not the thread's: a large picture is compressed in bands on
        // threads of their own. Nothing else of the process works meanwhile.
        timespec cpu_start{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
        const auto start = Clock::now();
        auto stored = png::compact_png(*fast);
        store_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        timespec cpu_end{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
        store_cpu_ms.push_back((cpu_end.tv_sec - cpu_start.tv_sec) * 1e3 +
                               (cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6);
        const std::string& kept = stored ? *stored : *fast;
        stored_kib.push_back(static_cast<double>(kept.size()) / 1024.0);
        // Compared with the picture it was made from: the page's caret may blink between the
        // two captures.
        const auto a = testing::decode_png(kept);
        const auto b = testing::decode_png(*fast);
        same = same && a && b && a->pixels == b->pixels;
      }
      const std::string name = page.name;
      state.counters[name + "_stored_kib"] = median_of(stored_kib);
      state.counters[name + "_stored_vs_compact"] = median_of(stored_kib) / median_of(compact_kib);
      state.counters[name + "_store_ms"] = median_of(store_ms);
      state.counters[name + "_store_cpu_ms"] = median_of(store_cpu_ms);
      state.counters[name + "_same_pixels"] = same ? 1 : 0;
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
