/*
 * Films a tab into numbered PNG frames from a background coroutine and, when the run ends, joins
 * them into an animation and asks the host for a native video. The starter spawns the loop and
 * hands back a stop flag and a one-slot channel; the loop polls the flag before each frame and,
 * once it ends for whatever reason, leaves its result in the channel. Stopping raises the flag,
 * waits a bounded time for that result and then builds both outputs from the frame files, so the
 * frames must stay on disk until then.
 */
#include "testexec/video.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "apng/apng.hpp"
#include "png/compact.hpp"
#include "shots/capture.hpp"
#include "tools/gate.hpp"
#include "util/fs.hpp"
#include "util/time.hpp"
#include "util/time_limit.hpp"

namespace velkor::testexec {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(250);
constexpr auto kMaxRecording = std::chrono::milliseconds(300000);
constexpr std::uint64_t kMaxRecordingBytes = 209715200;
constexpr auto kFrameLimit = std::chrono::milliseconds(3000);
constexpr auto kStopWait = std::chrono::milliseconds(10000);
constexpr std::uint64_t kLastFrameDelayMs = 250;
// Matches kFrameInterval (1000 / 250 = 4), so the two change together. It is only the nominal
// rate: the timing of both outputs comes from the frame stamps.
constexpr std::uint64_t kVideoFps = 4;

std::uint64_t ms_since(Clock::time_point start) {
  const auto now = Clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// Whether the screenshot tool may still run on the tab for a test.
Async<bool> tab_still_recordable(const tools::ToolContext& session, const std::string& tab) {
  const catalog::ToolSwitches switches = session.server().switches();
  std::vector<host::TabInfo> tabs = co_await session.host().enumerate_tabs();
  const auto found = tools::find_tab_info(tabs, tab);
  // The recorder calls the screenshot code directly, not through a tool call, so it has to ask the
  // gate itself. A tab that is gone counts as not shared.
  const tools::ToolGate verdict = tools::gate_tool_call(
      switches, "screenshot", tab, tools::tab_presence_of(found), found && found->shared);
  co_return tools::allowed_spec(verdict) !=
      nullptr&& catalog::group_is_on(switches, catalog::ToolGroup::tests);
}

Async<void> sleep_until(Clock::time_point when) {
  // With as_tuple a cancelled wait comes back as a value that is ignored here, so it does not
  // throw through the recording loop.
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

// One slot lets the task leave its result without waiting for a receiver. Both sides share
// ownership, so a task that outlives the stop's wait still has a valid channel to send to.
struct VideoRecording::Outcome {
  explicit Outcome(asio::any_io_executor executor) : done(std::move(executor), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, model::Video)> done;
};

model::Video no_video(std::string note) {
  model::Video video;
  video.fps = kVideoFps;
  video.notes.push_back(std::move(note));
  return video;
}

Async<model::Video> record_test_video(tools::ToolContext session, std::string tab,
                                      fs::path frames_dir, std::shared_ptr<std::atomic<bool>> stop,
                                      util::RunClock clock) {
  model::Video video;
  video.fps = kVideoFps;
  const Clock::time_point start = Clock::now();
  Clock::time_point due = start;
  for (;;) {
    if (stop->load()) break;
    // Both caps are tested before a frame is taken, so the last frame may carry the recording
    // slightly past them.
    if (Clock::now() - start > kMaxRecording || video.bytes > kMaxRecordingBytes) {
      video.truncated = true;
      break;
    }
    // Asked again for every frame, because the switches and the tab can change while the recording
    // runs.
    if (!co_await tab_still_recordable(session, tab)) {
      video.notes.push_back(
          "recording stopped: the tab or the screenshot tool group became "
          "unavailable");
      break;
    }
    auto png = co_await shots::take_masked_screenshot(session.server(), tab, false, kFrameLimit,
                                                      host::PngEncoding::fast);
    if (png) {
      // The number follows the frames kept so far: the first is frames/000001.png, and a failed
      // write leaves the count alone, so the next frame takes the same name. The stored name is
      // relative to the run's directory, where stop_test_video looks for it, so `frames_dir` has
      // to be that directory's `frames` folder.
      const std::string file = fmt::format("frames/{:06}.png", video.frames.size() + 1);
      std::error_code error;
      std::uint64_t stored = png->size();
      const fs::path path = frames_dir / fs::path(file).filename();
      // A frame is taken in the fast encoding and stored compactly, and the cap counts what is
      // stored: the recording keeps the length it had when frames were taken compactly.
      auto write = [&error, &stored, &path, &png] {
        // If compacting fails, the picture is written as it was taken and `stored` keeps the size
        // it started with.
        auto compacted = png::compact_png(*png);
        if (compacted) stored = compacted->size();
        error = util::write_file_atomic(path, compacted ? *compacted : *png);
      };
      auto task = co_await session.server().run_blocking(write);
      video.bytes += stored;
      if (task && !error) video.frames.push_back(model::Frame{file, clock.now_unix_ms()});
    }
    // A slow frame delays the next one; frames are never taken in a burst to catch up.
    due += kFrameInterval;
    // With a start at 0, a frame done at 100 ms waits until 250. One done at 600 ms moves `due` to
    // 600, so the next starts at once and the one after is due at 850.
    if (due < Clock::now()) due = Clock::now();
    co_await sleep_until(due);
  }
  video.durationMs = ms_since(start);
  co_return video;
}

Async<std::shared_ptr<VideoRecording>> start_test_video(tools::ToolContext session, std::string tab,
                                                        fs::path frames_dir, util::RunClock clock) {
  auto executor = co_await asio::this_coro::executor;
  auto recording = std::make_shared<VideoRecording>();
  recording->stop = std::make_shared<std::atomic<bool>>(false);
  recording->outcome = std::make_shared<VideoRecording::Outcome>(executor);
  // The lambda takes its values as parameters, not captures: parameters live in the coroutine's
  // frame, while captures would die with the temporary lambda as soon as this statement ends.
  asio::co_spawn(
      executor,
      [](tools::ToolContext s, std::string t, fs::path dir, std::shared_ptr<std::atomic<bool>> stop,
         std::shared_ptr<VideoRecording::Outcome> outcome, util::RunClock c) -> Async<void> {
        model::Video video = co_await record_test_video(s, t, dir, stop, c);
        outcome->done.try_send(boost::system::error_code{}, std::move(video));
      }(session, std::move(tab), std::move(frames_dir), recording->stop, recording->outcome, clock),
      asio::detached);
  co_return recording;
}

Async<void> stop_test_video(tools::ToolContext session, TestRun& run) {
  // The handle leaves the run before the first suspension, so a second call finds none and returns
  // without touching the report.
  std::shared_ptr<VideoRecording> recording = std::move(run.video);
  run.video.reset();
  if (!recording) co_return;
  recording->stop->store(true);
  auto receive = [](std::shared_ptr<VideoRecording::Outcome> outcome) -> Async<model::Video> {
    auto [error, video] = co_await outcome->done.async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return no_video("the recording did not finish in time");
    co_return std::move(video);
  };
  auto finished = co_await util::within_time_limit(kStopWait, receive(recording->outcome));
  // A task that did not finish in time is left to end by itself.
  model::Video video =
      finished ? std::move(*finished) : no_video("the recording did not finish in time");

  // The code below reads the first frame, so an empty recording must leave here, with its notes
  // still reported.
  if (video.frames.empty()) {
    video.notes.push_back("no frames were recorded");
    run.report.video = std::move(video);
    co_return;
  }
  std::vector<apng::ApngFrame> frames;
  for (std::size_t i = 0; i < video.frames.size(); ++i) {
    std::uint64_t delay = kLastFrameDelayMs;
    if (i + 1 < video.frames.size()) {
      // A frame is shown until the next one's stamp: stamps 1000, 1250 and 1900 give delays of 250
      // and 650, and the last frame gets the fixed 250. A clock that stepped back also gives 250.
      const std::int64_t gap = video.frames[i + 1].ts - video.frames[i].ts;
      delay = gap < 0 ? kLastFrameDelayMs : static_cast<std::uint64_t>(gap);
    }
    frames.push_back({run.dir / video.frames[i].file, delay});
  }
  // Starts as a failure so that it holds a readable error even if the blocking task never runs; a
  // failed task then puts its own error here.
  Result<apng::ApngWritten> written = fail("the animation was not built");
  const fs::path output = run.dir / "recording.png";
  auto task = co_await session.server().run_blocking(
      [&written, &frames, &output] { written = apng::write_apng(frames, output); });
  if (!task) written = fail(task.error());
  if (written) {
    video.file = "recording.png";
    if (written->skipped > 0) {
      video.notes.push_back(fmt::format("{} frames skipped (different size)", written->skipped));
    }
  } else {
    video.notes.push_back("could not build the animation: " + written.error().text());
  }

  std::vector<host::VideoFrame> native;
  const std::int64_t first = video.frames.front().ts;
  for (const model::Frame& frame : video.frames) {
    // The native video takes times since the first frame, not delays: stamps 1000, 1250 and 1900
    // become 0, 250 and 900.
    const std::int64_t offset = frame.ts - first;
    native.emplace_back(run.dir / frame.file, offset > 0 ? static_cast<std::uint64_t>(offset) : 0);
  }
  auto encoded =
      co_await session.host().encode_native_video(std::move(native), run.dir / "recording.mp4");
  // A missing native video adds no note to the report; it shows only in the debug log.
  if (!encoded) {
    spdlog::debug("vadidu: no native video for a test run error={}", encoded.error().text());
  }
  run.report.video = std::move(video);
}

}  // namespace velkor::testexec
