// Guide media and exports at the size of a long recorded run: the walkthrough video of a 50-step
// run with 400 frames of 1280×800 through Debian's ffmpeg, and the docx and HTML export of a
// 50-step run with 100 screenshots of 1280×800 (about 20 MB of PNG).
//
// Counters: video_s (the video's length), ratio (wall time / video length), outside_share (the
// part of the wall time spent outside ffmpeg, measured with an encoder that exits at once: an
// upper bound, as it includes starting that program and one poll), picture_mb, peak_x (the most
// heap an export held at once, as a multiple of the pictures' bytes).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>

#include "guide_export/document.hpp"
#include "guide_video/encode.hpp"
#include "png_image.hpp"
#include "temp_dir.hpp"

// Live heap bytes and their high-water mark, counted by this binary's operator new and delete, so
// that an export's peak memory is measured without the allocator's own reuse hiding it.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t live =
      g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

void* operator new(std::size_t n) {
  return counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}

namespace {

using namespace velkor;
namespace fs = std::filesystem;

constexpr std::int64_t kT0 = 1793892612000;
constexpr std::uint32_t kNoisyRows = 12;  // about 200 KB a picture, like a real screenshot

model::Report fifty_steps(int shots_per_step) {
  model::Report r;
  r.id = "20261105-153012-long";
  r.name = "A long walkthrough";
  r.status = model::RunStatus::passed;
  model::GuideInfo guide;
  guide.md = "guide.md";
  guide.html = "guide.html";
  guide.lang = "en";
  guide.title = "A long walkthrough";
  r.guide = guide;
  for (int s = 0; s < 50; ++s) {
    model::Step step;
    step.index = static_cast<std::uint64_t>(s + 1);
    step.name = "Step number " + std::to_string(s + 1);
    step.startedAt = kT0 + s * 1000;
    step.endedAt = step.startedAt + 900;
    for (int a = 0; a < std::max(shots_per_step, 1); ++a) {
      model::Action action;
      action.tool = "click";
      action.ok = true;
      action.ts = step.startedAt + 100 + a * 300;
      action.ms = 120;
      action.caption = "click «Continue to the next page " + std::to_string(a) + "»";
      if (shots_per_step > 0)
        action.guideShot = "shot-" + std::to_string(s) + "-" + std::to_string(a) + ".png";
      step.actions.push_back(action);
    }
    if (shots_per_step > 0) {
      step.evidence.screenshots.push_back(
          {*step.actions.back().guideShot, "step", true, 0, step.endedAt});
    }
    r.steps.push_back(step);
  }
  return r;
}

std::uint64_t write_png(const fs::path& path, std::uint32_t seed) {
  const std::string png = velkor::testing::make_png(1280, 800, seed, kNoisyRows);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << png;
  return png.size();
}

struct VideoRun {
  velkor::testing::TempDir folder{"velkor-bench-video"};
  model::Report report = fifty_steps(0);
};

VideoRun& video_run() {
  static VideoRun* run = [] {
    auto* r = new VideoRun;
    model::Video video;
    video.fps = 8;
    video.durationMs = 50000;
    for (int i = 0; i < 400; ++i) {
      const std::string name = "frames/" + std::to_string(100000 + i).substr(1) + ".png";
      write_png(r->folder.path() / name, static_cast<std::uint32_t>(i));
      video.frames.push_back({name, kT0 + i * 125});
    }
    r->report.video = video;
    return r;
  }();
  return *run;
}

struct ExportRun {
  velkor::testing::TempDir folder{"velkor-bench-export"};
  guide_export::GuideExportRun run;
  std::uint64_t picture_bytes = 0;
};

ExportRun& export_run() {
  static ExportRun* run = [] {
    auto* r = new ExportRun;
    r->run.id = "20261105-153012-long";
    r->run.folder = r->folder.path();
    r->run.report = fifty_steps(2);
    std::uint32_t seed = 0;
    for (const auto& step : r->run.report.steps)
      for (const auto& action : step.actions)
        r->picture_bytes += write_png(r->folder.path() / *action.guideShot, ++seed);
    return r;
  }();
  return *run;
}

void BM_GuideVideo(benchmark::State& state) {
  auto& run = video_run();
  const auto ffmpeg = guide_video::find_ffmpeg();
  if (!ffmpeg) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  std::atomic<bool> stop = false;
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto media = guide_video::encode_guide_video(run.report, run.folder.path(), ffmpeg,
                                                 start + std::chrono::minutes(10), stop);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!media || !media->video) state.SkipWithError("the video was not made");
  }
  // The same work with an encoder that ends at once: everything but ffmpeg's own work.
  const auto start = std::chrono::steady_clock::now();
  (void)guide_video::encode_guide_video(run.report, run.folder.path(), fs::path("/bin/true"),
                                        start + std::chrono::minutes(1), stop);
  const double outside =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto holds =
      guide_video::caption_holds(run.report, guide_video::guide_cues(run.report), {1200, 55, 8000});
  std::uint64_t video_ms = 0;
  for (const auto& entry : guide_video::concat_entries(run.report, holds))
    video_ms += entry.duration_ms;
  state.counters["video_s"] = static_cast<double>(video_ms) / 1000;
  state.counters["ratio"] = wall / (static_cast<double>(video_ms) / 1000);
  state.counters["outside_share"] = outside / wall;
}
BENCHMARK(BM_GuideVideo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_GuideExport(benchmark::State& state, const char* format) {
  auto& run = export_run();
  velkor::testing::TempDir out("velkor-bench-out");
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto result =
        guide_export::export_guide_document(format, {run.run}, std::nullopt, out.path(), true);
    if (!result) state.SkipWithError(result.error().message.c_str());
    peak = std::max(peak, g_peak.load() - base);
  }
  state.counters["picture_mb"] = static_cast<double>(run.picture_bytes) / 1048576;
  state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(run.picture_bytes);
}
BENCHMARK_CAPTURE(BM_GuideExport, Docx, "docx")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GuideExport, Html, "html")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
