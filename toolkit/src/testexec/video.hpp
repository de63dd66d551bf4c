#pragma once
// The video of a test run recorded in video mode: a task films the run's tab four times a
// second into numbered frames, and the end of the run joins them into recording.png and asks
// the page host for a native video. Nothing here fails the run: trouble becomes a note of the
// `Video`.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "model/video.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// The handle of a recording task: the stop flag the run sets, and where the task leaves its
/// `Video` when it ends.
struct VideoRecording {
  struct Outcome;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Outcome> outcome;
};

/// Starts the recording task of the tab on the runtime; its frames go into `frames_dir`, stamped
/// on the run's clock (their spacing is the video's timing).
Async<std::shared_ptr<VideoRecording>> start_test_video(tools::ToolContext session, std::string tab,
                                                        std::filesystem::path frames_dir,
                                                        util::RunClock clock);

/// The recording loop itself: a masked screenshot every 250 ms until the stop flag, 5 minutes,
/// 200 MiB of pictures, or the tab or the screenshot tool group becoming unavailable.
Async<model::Video> record_test_video(tools::ToolContext session, std::string tab,
                                      std::filesystem::path frames_dir,
                                      std::shared_ptr<std::atomic<bool>> stop,
                                      util::RunClock clock);

/// Stops the run's recording (waiting at most 10 s), builds recording.png, asks for the native
/// video and sets the report's `video`.
Async<void> stop_test_video(tools::ToolContext session, TestRun& run);

/// The `Video` of a run that records none, with its one note.
model::Video no_video(std::string note);

}  // namespace velkor::testexec
