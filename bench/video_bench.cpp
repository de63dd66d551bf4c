// How long a test's video can run before its frames reach the recording's byte cap (200 MiB),
// on TodoMVC's page (the run benchmark's own, from its npm peers): a test recorded as video
// adds to-dos and checks them for about ten seconds on real Chromium, and the run's video is
// read back from its report. Counters: the frames, the frames a second, the stored bytes a
// frame (median size of the frame files) and the length the recording reaches at the cap at
// that rate (goal: at least the length it had when the browser encoded frames compactly).
// Run: build/bench/velkor_bench --benchmark_filter=VideoLength
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bench_browser.hpp"
#include "json/value_fwd.hpp"
#include "runs/report_files.hpp"
#include "script/run.hpp"
#include "testexec/ops.hpp"

namespace {
using namespace velkor;
namespace fs = std::filesystem;

constexpr double kCapBytes = 209715200;
constexpr int kTodos = 12;

std::string video_script(const std::string& url) {
  return fmt::format(
      "const opened = await velkor.openTab({{url: '{}'}});"
      "return await velkor.test('video', async () => {{"
      "  for (let i = 1; i <= {}; i++) {{"
      "    await velkor.step('add ' + i, async () => {{"
      "      await velkor.type({{text: 'Todo number ' + i, locator: {{css: '#new-todo'}}, "
      "                          submit: true}});"
      "      await velkor.expect.text('Todo number ' + i);"
      "    }});"
      "  }}"
      "}}, {{tabId: opened.tabId, record: 'video'}});",
      url, kTodos);
}

void BM_VideoLength(benchmark::State& state) {
  const fs::path todomvc = fs::path(VELKOR_BENCH_DIR) / "playwright/node_modules/todomvc";
  if (!fs::exists(todomvc / "examples/vue/index.html")) {
    state.SkipWithError("TodoMVC is not installed (bench/playwright: npm ci)");
    return;
  }
  bench::RecordingBrowser browser("/blank.html", "<!doctype html><title>Blank</title>");
  testing::HttpServer pages;
  pages.serve_folder(todomvc);
  std::vector<double> frame_kib, fps, seconds_at_cap, frames;
  for (auto _ : state) {
    auto run_state = std::make_shared<testexec::ScriptRunState>();
    run_state->script_run_id = "video";
    script::ScriptRunRequest request;
    request.source = video_script(pages.url("/examples/vue/index.html"));
    request.run_id = run_state->script_run_id;
    request.time_limit.timeout = std::chrono::seconds(180);
    request.stop_flag = std::make_shared<sandbox::StopFlag>();
    request.switches = browser.state->switches();
    request.services =
        testexec::test_executor_services(tools::ToolContext{browser.state, 0}, run_state);
    auto out = browser.rt.run(script::run_script_in_sandbox(std::move(request)));
    if (!out || out->result["ok"] != true || out->result["testRuns"].empty()) {
      state.SkipWithError(out ? out->result.dump().c_str() : out.error().text().c_str());
      return;
    }
    const std::string id = out->result["testRuns"][0]["id"];
    auto loaded = runs::load_run_report(browser.dir.path() / "test-runs", id);
    if (!loaded || !loaded->report.video || loaded->report.video->frames.empty()) {
      state.SkipWithError("the run has no video");
      return;
    }
    const model::Video& video = *loaded->report.video;
    std::vector<double> sizes;
    for (const model::Frame& frame : video.frames)
      sizes.push_back(static_cast<double>(fs::file_size(loaded->folder / frame.file)));
    std::sort(sizes.begin(), sizes.end());
    const double per_frame = sizes[sizes.size() / 2];
    const double seconds = static_cast<double>(video.durationMs) / 1000.0;
    const double rate = static_cast<double>(video.frames.size()) / seconds;
    frames.push_back(static_cast<double>(video.frames.size()));
    frame_kib.push_back(per_frame / 1024.0);
    fps.push_back(rate);
    seconds_at_cap.push_back(kCapBytes / (per_frame * rate));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[(v.size() - 1) / 2];
  };
  state.counters["frames"] = median(frames);
  state.counters["fps"] = median(fps);
  state.counters["frame_kib"] = median(frame_kib);
  state.counters["seconds_at_cap"] = median(seconds_at_cap);
}
BENCHMARK(BM_VideoLength)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
