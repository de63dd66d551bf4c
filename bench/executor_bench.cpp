// The test executor's own cost and the animated recording's join.
// Run: build/bench/velkor_bench --benchmark_filter='ExecutorStep|ApngJoin'
//
// ExecutorStep: one recorded step (open, one action, close with its evidence and screenshot,
// report.json saved) on real Chromium, minus the page's own time for the same action and the
// same screenshot taken alone in the same iteration: what the executor adds. The reported time
// is that overhead; the counters give the step, the action and the screenshot alone, the two
// page-capture drains of a step alone, and what is left of the step without them (own_ms).
// ApngJoin: 300 frames of 1280×720 joined into recording.png; the rate is frame data per second.
// ApngJoinDiskFloor: the same frames only read and written once, for the disk's speed.
#include <benchmark/benchmark.h>

#include <chrono>

#include "apng/apng.hpp"
#include "bench_browser.hpp"
#include "json/value_fwd.hpp"
#include "png_image.hpp"
#include "script/serve_tools.hpp"
#include "server/state.hpp"
#include "shots/capture.hpp"
#include "temp_dir.hpp"
#include "testexec/bridge.hpp"
#include "testexec/captured.hpp"
#include "testexec/ops.hpp"
#include "util/fs.hpp"

namespace {
using namespace velkor;
using Clock = std::chrono::steady_clock;

// The action of the step: a batch of one check, an action the bridge guards and records.
json::Value one_action(const std::string& tab) {
  return json::Value{{"tabId", tab},
                     {"steps", {{{"tool", "verify_url"}, {"args", {{"pattern", "/page"}}}}}}};
}

void BM_ExecutorStep(benchmark::State& bench) {
  static bench::RecordingBrowser browser("/page",
                                         "<!doctype html><title>Page</title><h1>Orders</h1>"
                                         "<input type=password><p>A paragraph of text.</p>");
  tools::ToolContext session{browser.state, 0};
  auto run = std::make_shared<testexec::ScriptRunState>();
  run->script_run_id = "bench";
  run->default_tab = browser.tab;
  auto op = [&](const char* name, json::Value args = json::Value::object()) {
    auto answer = browser.rt.run(testexec::run_test_op(session, *run, name, std::move(args)));
    if (!answer) bench.SkipWithError(answer.error().text().c_str());
    return answer.has_value();
  };
  double step_ms = 0;
  double action_ms = 0;
  double shot_ms = 0;
  double drain_ms = 0;
  std::size_t steps = 0;
  std::size_t in_run = 0;
  if (!op("begin", {{"name", "bench"}, {"record", "steps"}})) return;
  for (auto _ : bench) {
    // A run keeps at most 60 screenshots: a fresh run now and then, outside the timing.
    if (in_run == 50) {
      if (!op("end") || !op("begin", {{"name", "bench"}, {"record", "steps"}})) return;
      in_run = 0;
    }
    const auto start = Clock::now();
    if (!op("stepStart", {{"name", "one action"}})) return;
    auto acted =
        browser.rt.run(testexec::script_tool_call(session, *run, "batch", one_action(browser.tab)));
    if (!acted) {
      bench.SkipWithError(acted.error().text().c_str());
      return;
    }
    if (!op("stepEnd")) return;
    const auto step_end = Clock::now();

    // The page's own time: the same action straight through the tool layer, the same picture.
    auto alone = browser.rt.run(script::call_tool_from_script(
        "batch", one_action(browser.tab), session, "bench", std::nullopt, nullptr));
    const auto action_end = Clock::now();
    auto picture = browser.rt.run(shots::take_screenshot(
        session, browser.tab, browser.state->switches(), shots::ScreenshotOptions()));
    const auto shot_end = Clock::now();
    if (!alone || !picture) {
      bench.SkipWithError(!alone ? alone.error().text().c_str() : picture.error().text().c_str());
      return;
    }
    // The page capture a step drains twice (its baseline and its evidence, which also serves as
    // the next baseline): page round trips too, counted apart.
    for (int i = 0; i < 2; ++i) {
      if (auto drained = browser.rt.run(testexec::drain_page_capture(session, browser.tab));
          !drained) {
        bench.SkipWithError(drained.error().text().c_str());
        return;
      }
    }
    const auto drains_end = Clock::now();

    const auto seconds = [](auto from, auto to) {
      return std::chrono::duration<double>(to - from).count();
    };
    const double step = seconds(start, step_end);
    const double action = seconds(step_end, action_end);
    const double shot = seconds(action_end, shot_end);
    bench.SetIterationTime(std::max(0.0, step - action - shot));
    step_ms += step * 1000;
    action_ms += action * 1000;
    shot_ms += shot * 1000;
    drain_ms += seconds(shot_end, drains_end) * 1000;
    ++steps;
    ++in_run;
  }
  op("end");
  const auto per_step = [steps](double total) { return total / static_cast<double>(steps); };
  bench.counters["step_ms"] = per_step(step_ms);
  bench.counters["action_ms"] = per_step(action_ms);
  bench.counters["shot_ms"] = per_step(shot_ms);
  bench.counters["drains_ms"] = per_step(drain_ms);
  bench.counters["own_ms"] = per_step(step_ms - action_ms - shot_ms - drain_ms);
}
BENCHMARK(BM_ExecutorStep)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();

// 300 screenshot-like frames of 1280×720 on disk: a gradient with noisy rows, about as large as
// a page picture.
struct Frames {
  testing::TempDir dir{"velkor-bench-apng"};
  std::vector<apng::ApngFrame> frames;
  std::uint64_t bytes = 0;

  Frames() {
    for (std::uint32_t i = 0; i < 300; ++i) {
      const std::string png = testing::make_png(1280, 720, i % 7, 6);
      bytes += png.size();
      frames.push_back({dir.write("frames/" + std::to_string(i) + ".png", png), 250});
    }
  }
};

Frames& frames() {
  static Frames made;
  return made;
}

void report_rate(benchmark::State& bench, const Frames& set) {
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * set.bytes));
  bench.counters["frame_kib"] = static_cast<double>(set.bytes) / 300.0 / 1024.0;
}

void BM_ApngJoin(benchmark::State& bench) {
  const Frames& set = frames();
  for (auto _ : bench) {
    auto written = apng::write_apng(set.frames, set.dir.path() / "recording.png");
    if (!written || written->frames != 300) {
      bench.SkipWithError(written ? "frames left out" : written.error().text().c_str());
      return;
    }
  }
  report_rate(bench, set);
}
BENCHMARK(BM_ApngJoin)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Disk speed on the same machine at the same moment: every frame read once and its bytes
// written into one file, which is the least a join can do.
void BM_ApngJoinDiskFloor(benchmark::State& bench) {
  const Frames& set = frames();
  for (auto _ : bench) {
    auto created = util::AtomicFile::create(set.dir.path() / "copy.bin");
    if (auto* error = std::get_if<std::error_code>(&created)) {
      bench.SkipWithError(error->message().c_str());
      return;
    }
    util::AtomicFile& file = std::get<util::AtomicFile>(created);
    for (const apng::ApngFrame& frame : set.frames) {
      auto bytes = util::read_regular_file(frame.file, 64u << 20);
      if (!bytes || file.write(*bytes)) {
        bench.SkipWithError("a frame could not be copied");
        return;
      }
    }
    if (file.commit()) {
      bench.SkipWithError("the copy could not be kept");
      return;
    }
  }
  report_rate(bench, set);
}
BENCHMARK(BM_ApngJoinDiskFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace
