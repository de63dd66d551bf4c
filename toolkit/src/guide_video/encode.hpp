#pragma once
// The walkthrough video of a finished guide run: subtitles written by the system itself, the
// frame list and the ffmpeg run that turn the recorded frames into guide.mp4, and the blocking
// task that makes it after the run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guide_video/cues.hpp"
#include "model/report.hpp"

namespace velkor::guide_video {

/// One "file"/"duration" pair of the frame list.
struct ConcatEntry {
  std::string file;
  std::uint64_t duration_ms = 0;

  bool operator==(const ConcatEntry&) const = default;
};

/// The frame list's entries: usable frames in order, each lasting until the next usable one
/// (the last 1000/fps ms), lengthened by the holds that fall to it; zero-length entries
/// dropped and repeats of one file merged. Empty when no frame is usable.
std::vector<ConcatEntry> concat_entries(const model::Report& report,
                                        const std::vector<Hold>& holds);

/// The text of guide-frames.ffconcat for the entries; `last_file` is named again at the end.
std::string frame_list_text(const std::vector<ConcatEntry>& entries, const std::string& last_file);

/// "language=spa" for the guide code "es", "language=pol" for "pl", else "language=eng".
std::string subtitle_language_tag(const model::Report& report);

/// Writes subtitles.vtt, then subtitles.srt, each through a temporary file; false (with a
/// diagnostic) at the first that fails.
bool write_subtitles(const std::filesystem::path& folder, const std::vector<Cue>& cues);

/// Makes guide.mp4 and the subtitles of a (masked) guide report in its run folder. Nothing
/// without cues; without ffmpeg only the subtitles and a warning; every failure becomes the
/// media's one warning "guide.mp4 was not written: …" with the subtitles re-written on the
/// recording's time line. ffmpeg is polled every 25 ms and killed at a stop or the deadline.
std::optional<model::GuideMedia> encode_guide_video(
    const model::Report& report, const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& ffmpeg,
    std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop);

/// The blocking task of one guide run: masks the run's secrets in a copy of the report, finds
/// ffmpeg and encodes. The caller stores the media as the guide's `media` and appends its
/// warnings to the report's notes.
std::optional<model::GuideMedia> run_guide_video_task(
    const model::Report& report, const std::vector<std::string>& secrets,
    const std::filesystem::path& folder, std::chrono::steady_clock::time_point deadline,
    const std::atomic<bool>& stop);

/// One finished guide run whose walkthrough video is still to be made.
struct GuideVideoJob {
  model::Report* report = nullptr;  ///< the run's own report (unmasked); gains the media
  std::filesystem::path folder;
  std::vector<std::string> secrets;  ///< the run's secret values
};

/// The wrap-up of a script run's guide runs, on a blocking thread: one deadline for all, the
/// videos made one after the other while `stop` is not set, each run's media stored in its guide
/// with the warnings appended to its notes (a run stopped or without media gets the note "no
/// subtitles or guide video: …" instead), and its run files written again (a failed rewrite is
/// logged as "vadidu: could not rewrite a guide report").
void make_guide_videos(const std::vector<GuideVideoJob>& jobs, const std::atomic<bool>& stop);

}  // namespace velkor::guide_video
