// A viewport screenshot of a simple page through the headless host on real Chromium.
// Run: build/bench/velkor_bench --benchmark_filter=Screenshot
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "test_runtime.hpp"
#include "engine/launch.hpp"
#include "engine/mod.hpp"
#include "host/headless_host.hpp"
#include "http_server.hpp"

namespace {
namespace asio = boost::asio;
using namespace velkor;


using velkor::testing::Runtime;

std::optional<std::string> bench_env(std::string_view name) {
  if (name == "VELKOR_CHROME_NO_SANDBOX") return "1";
  if (name == "PATH") return "/usr/bin:/bin";
  return std::nullopt;
}

struct Browser {
  Runtime rt;
  testing::HttpServer server;
  engine::Engine engine;
  std::shared_ptr<host::HeadlessHost> host;
  std::string tab;

  Browser() {
    server.page("/simple.html",
                "<!doctype html><title>Simple</title><h1>Hello</h1><p>A paragraph of text.</p>");
    auto chrome = engine::find_chrome(bench_env);
    if (!chrome) throw std::runtime_error("no Chromium");
    auto launched = rt.run(engine::launch_engine(engine::LaunchChrome(*chrome), bench_env));
    if (auto* failure = std::get_if<engine::EngineFailure>(&launched))
      throw std::runtime_error(failure->message);
    engine = std::get<engine::Engine>(std::move(launched));
    host = host::new_cli_session(engine.connection, "/tmp/out", "/tmp/project", true);
    rt.run(host->create_test_context());
    auto opened =
        rt.run(host->open_new_tab(server.url("/simple.html"), std::nullopt, std::nullopt));
    if (!opened) throw std::runtime_error(opened.error());
    tab = *opened;
    for (int i = 0; i < 400; ++i) {
      auto state = rt.run(host->page_state(tab));
      if (state && !state->loading) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("the page did not load");
  }
  ~Browser() {
    rt.run(host->dispose_test_context());
    host.reset();
    rt.run(engine::close_engine(std::move(engine)));
  }
};

void BM_ScreenshotViewport(benchmark::State& state) {
  static Browser browser;
  for (auto _ : state) {
    auto image = browser.rt.run(browser.host->capture_screenshot(browser.tab, false));
    if (!image) {
      state.SkipWithError(image.error().c_str());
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
