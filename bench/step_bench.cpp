// One whole step of a test with its evidence, as a saved test's script makes it on real
// Chromium: a click on a button, an `expect.text` of what the click wrote, and the step's end
// with its screenshot (record "steps"), through the sandbox, the test executor, the tools and
// the page host. The page is one of text and colour, about as a shop's page is.
// Run: build/bench/velkor_bench --benchmark_filter=WholeStep
//
// Each iteration runs a test of 10 such steps and one of none; the iteration's time is their
// difference over 10: one step with everything it costs, the script's way in and out of it
// included, without the run's start and end. Counters: the step (its median over the
// repetitions is the figure) and the step beyond the click's prescribed waits (the 150 ms
// action mark and the 400 ms watch for a navigation).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench_browser.hpp"
#include "json/value_fwd.hpp"
#include "script/run.hpp"
#include "testexec/ops.hpp"

namespace {
using namespace velkor;
using Clock = std::chrono::steady_clock;

constexpr int kSteps = 10;
constexpr double kPrescribedMs = 150 + 400;

constexpr const char* kStepPage =
    "<!doctype html><html><head><title>Orders</title><style>"
    "body{margin:0;font:16px/1.5 sans-serif;color:#2c3e50;background:#fdfefe}"
    "header{background:#2e86c1;color:#fff;padding:12px 24px}"
    "main{display:grid;grid-template-columns:1fr 1fr 1fr;gap:16px;padding:24px}"
    ".card{border:1px solid #d5dbdb;border-radius:8px;padding:12px;"
    "background:linear-gradient(#fff,#eaf2f8)}"
    ".price{color:#c0392b;font-weight:bold}"
    "button{background:#27ae60;color:#fff;border:0;border-radius:4px;padding:8px 16px}"
    "</style></head><body><header><h1>Orders</h1></header><main>"
    "<div class=card><h2>Green teapot</h2><p>Cast iron, 1.2 l.</p><p class=price>34,90 "
    "EUR</p></div>"
    "<div class=card><h2>Blue mug</h2><p>Stoneware, 0.3 l.</p><p class=price>9,50 EUR</p></div>"
    "<div class=card><h2>Tea towel</h2><p>Linen, 50 × 70 cm.</p><p class=price>7,00 EUR</p></div>"
    "<div class=card><p id=count>not yet clicked</p>"
    "<button id=go type=button onclick=\"const c=document.getElementById('count');"
    "c.textContent='clicked '+(++this.dataset.n)\" data-n=0>Confirm</button></div>"
    "</main></body></html>";

// The test's script: `steps` steps, each a click and the check of the text it wrote.
std::string test_script(int steps) {
  return fmt::format(
      "await velkor.test('bench', async () => {{"
      "  for (let i = 1; i <= {}; i++) {{"
      "    await velkor.step('confirm ' + i, async () => {{"
      "      await velkor.click({{locator: {{css: '#go'}}}});"
      "      await velkor.expect.text('clicked ' + i);"
      "    }});"
      "  }}"
      "}}, {{record: 'steps'}});"
      "return true;",
      steps);
}

// One test run of the script, from the start of the sandbox to its end, in seconds; the page
// is loaded anew first, outside the time.
double test_seconds(bench::RecordingBrowser& browser, int steps, benchmark::State& bench) {
  auto reloaded = browser.rt.run(browser.host->navigate_tab(
      browser.tab, host::NavAction::navigate(browser.server.url("/orders.html"))));
  if (!reloaded) bench.SkipWithError(reloaded.error().text().c_str());
  for (int i = 0; i < 400; ++i) {
    auto page = browser.rt.run(browser.host->page_state(browser.tab));
    if (page && !page->loading) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  tools::ToolContext session{browser.state, 0};
  auto state = std::make_shared<testexec::ScriptRunState>();
  state->script_run_id = "bench";
  state->default_tab = browser.tab;
  script::ScriptRunRequest request;
  request.source = test_script(steps);
  request.run_id = state->script_run_id;
  request.time_limit.timeout = std::chrono::seconds(120);
  request.stop_flag = std::make_shared<sandbox::StopFlag>();
  request.switches = browser.state->switches();
  request.services = testexec::test_executor_services(session, state);
  const auto start = Clock::now();
  auto out = browser.rt.run(script::run_script_in_sandbox(std::move(request)));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!out || out->result["ok"] != true) {
    bench.SkipWithError(out ? out->result.dump().c_str() : out.error().text().c_str());
  }
  return seconds;
}

void BM_WholeStep(benchmark::State& bench) {
  static bench::RecordingBrowser browser("/orders.html", kStepPage);
  double steps_ms = 0;
  for (auto _ : bench) {
    const double with_steps = test_seconds(browser, kSteps, bench);
    const double without = test_seconds(browser, 0, bench);
    const double step = std::max(with_steps - without, 1e-9) / kSteps;
    bench.SetIterationTime(step);
    steps_ms += step * 1000;
  }
  const double step_ms = steps_ms / static_cast<double>(bench.iterations());
  bench.counters["step_ms"] = step_ms;
  bench.counters["beyond_waits_ms"] = step_ms - kPrescribedMs;
}
BENCHMARK(BM_WholeStep)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();

}  // namespace
