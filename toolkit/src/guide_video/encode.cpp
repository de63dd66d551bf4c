/*
 * Encodes each run's recorded frames into guide.mp4 with ffmpeg, writes the subtitles beside it
 * and records the outcome in the run's report. For each job the report is masked, cues and holds
 * are derived, the paced subtitles are written, and ffmpeg is run on a frame list whose durations
 * include the same holds. If the video fails, the subtitles are rewritten with the recording's own
 * times. The jobs share one deadline and one stop flag, which the wait for ffmpeg polls. Frame
 * list, log and partial video are working files in the run's folder and are removed after use.
 */
#include "guide_video/encode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "guide/render.hpp"
#include "guide/texts.hpp"
#include "runs/report_files.hpp"
#include "runs/report_masking.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide_video {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFrameList = "guide-frames.ffconcat";
constexpr const char* kLog = "guide-ffmpeg.log";
// The name ends in .mp4 because ffmpeg picks the output format from the extension.
constexpr const char* kPartial = "guide.mp4.part.mp4";
constexpr const char* kVideo = "guide.mp4";
constexpr const char* kNoMediaNote =
    "no subtitles or guide video: the run was stopped or has no recorded frames (record: 'video' "
    "needs an engine that renders pages)";
constexpr std::size_t kLogTailBytes = 1 << 20;
// Also bounds roughly how long a stop request or the deadline goes unnoticed while ffmpeg runs.
constexpr auto kPoll = std::chrono::milliseconds(25);

// A failed try: its text, and whether further tries are pointless (stop, time-out).
struct TryFailure {
  std::string text;
  bool final = false;
};

// The file names are relative, so ffmpeg must be started in the run's folder. Order matters:
// options apply to the input or output that follows them, and the subtitle file must be the second
// input for the mapping 1:0 to hold.
std::vector<std::string> ffmpeg_args(bool subtitles, bool fps_mode, const std::string& tag) {
  std::vector<std::string> args = {"-y",    "-loglevel", "error", "-f",      "concat",
                                   "-safe", "1",         "-i",    kFrameList};
  if (subtitles) args.insert(args.end(), {"-f", "webvtt", "-i", "subtitles.vtt"});
  args.insert(args.end(), {"-map", "0:v"});
  if (subtitles)
    args.insert(args.end(), {"-map", "1:0", "-c:s", "mov_text", "-metadata:s:s:0", tag});
  // H.264 in yuv420p needs even dimensions, so the filter rounds down: a width of 1365 becomes
  // 1364.
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-vf",
                           "scale=trunc(iw/2)*2:trunc(ih/2)*2"});
  // Newer ffmpeg versions take -fps_mode and older ones -vsync. Variable frame rate keeps the
  // uneven durations of the frame list.
  args.insert(args.end(), {fps_mode ? "-fps_mode" : "-vsync", "vfr"});
  // With faststart the index is moved to the front of the file, so playback can begin before the
  // whole file has arrived.
  args.insert(args.end(), {"-movflags", "+faststart", kPartial});
  return args;
}

// The log's last lines as text: at most its last MiB (from a line start), "" when unreadable
// or not UTF-8.
std::string read_log_tail(const fs::path& path) {
  std::string text = util::read_file_tail(path, kLogTailBytes);
  if (!util::is_valid_utf8(text)) return {};
  return text;
}

// Picks the last line that is not blank, as ffmpeg usually ends with its reason for failing. The
// folder is replaced before the text is cut to 300 characters, so no half of its path can remain
// at the cut.
std::string last_log_line(const std::string& log, const fs::path& folder) {
  std::string_view last;
  std::size_t start = 0;
  while (start < log.size()) {
    auto lf = log.find('\n', start);
    if (lf == std::string::npos) lf = log.size();
    std::string_view line(log.data() + start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!util::trim_white_space(line).empty()) last = util::trim_white_space(line);
    start = lf + 1;
  }
  if (last.empty()) return "no message";
  std::string message(last);
  // Paths of the run folder would leak the user's folder names into a shared report.
  const std::string folder_text = util::utf8_lossy(folder.native());
  if (!folder_text.empty()) util::replace_all(message, folder_text, ".");
  return std::string(util::first_scalars(message, 300));
}

// Runs ffmpeg once and returns nothing on success. Stop and time-out are marked final, while other
// failures leave the caller free to try different arguments.
std::optional<TryFailure> run_ffmpeg_once(const fs::path& ffmpeg, const fs::path& folder,
                                          const std::vector<std::string>& args,
                                          std::chrono::steady_clock::time_point deadline,
                                          const std::atomic<bool>& stop) {
  const fs::path log_path = folder / kLog;
  // Truncating keeps an earlier try's messages out of this one's error text, and O_NOFOLLOW
  // refuses a link placed under the log's name.
  const int log_fd =
      ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (log_fd < 0) return TryFailure{"could not run ffmpeg: " + util::os_error_text(errno)};

  util::SpawnOptions options;
  options.program = ffmpeg;
  options.args = args;
  options.cwd = folder;
  options.stdout_to_null = true;
  options.stderr_to_fd = log_fd;
  auto child = util::spawn(options);
  ::close(log_fd);
  if (!child) {
    std::string reason = child.error().text();
    // Drops a leading part that would repeat the start failure and show the program's full path in
    // the report.
    const std::string prefix = "could not start " + ffmpeg.string() + ": ";
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    std::error_code ignored;
    fs::remove(log_path, ignored);
    return TryFailure{"could not start ffmpeg: " + reason};
  }

  std::optional<TryFailure> ended;
  // The exit is tested first, so an ffmpeg already seen to have finished is judged by its result
  // even if the deadline has just passed.
  while (!child->exited()) {
    if (stop.load()) {
      child->kill();
      ended = TryFailure{"the run was stopped", true};
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill();
      ended = TryFailure{"ffmpeg did not finish in time", true};
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Read before the removal, which happens on every way out of the loop, including stop and
  // time-out.
  const std::string log = read_log_tail(log_path);
  std::error_code ignored;
  fs::remove(log_path, ignored);
  if (ended) return ended;

  // The loop has already seen the exit, so no further waiting is asked for; a missing code counts
  // as -1, a failure.
  const auto exit_code = child->wait_for(std::chrono::milliseconds(0)).value_or(-1);
  if (const auto signal = child->end_signal()) {
    return TryFailure{
        fmt::format("ffmpeg failed (signal: {}): {}", *signal, last_log_line(log, folder))};
  }
  if (exit_code == 0) return std::nullopt;
  return TryFailure{
      fmt::format("ffmpeg failed (exit code: {}): {}", exit_code, last_log_line(log, folder))};
}

// Continues after short writes and interrupted calls. An error from close is reported too, unless
// a write failed earlier, in which case the first error is kept.
Result<void> write_frame_list(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(util::os_error_text(errno));
  std::size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a general I/O error stands in.
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(util::os_error_text(err));
  return {};
}

// The encoding after the paced subtitles are written: the error text, or nothing on success.
std::optional<std::string> make_video(const model::Report& report, const fs::path& folder,
                                      const fs::path& ffmpeg, const std::vector<Hold>& holds,
                                      std::chrono::steady_clock::time_point deadline,
                                      const std::atomic<bool>& stop) {
  // The report must have a recording here; the caller ensures it by going on only with cues, which
  // exist only when there are frames.
  const auto& frames = report.video->frames;
  // Keeps the last usable frame, since the list must name it once more at its end. If none is
  // found, last stays at the end iterator.
  auto last = frames.end();
  for (auto it = next_usable_frame(frames.begin(), frames.end()); it != frames.end();
       it = next_usable_frame(it + 1, frames.end())) {
    last = it;
  }
  if (last == frames.end()) return "no usable frames";
  const auto entries = concat_entries(report, holds);
  const fs::path list = folder / kFrameList;
  if (auto written = write_frame_list(list, frame_list_text(entries, last->file)); !written) {
    return "could not write the frame list: " + written.error().text();
  }

  const std::string tag = subtitle_language_tag(report);
  std::optional<TryFailure> failure;
  // The tries go from most to least wanted: subtitles with -fps_mode, subtitles with -vsync, then
  // both flags again without subtitles. All four share the deadline, and -y lets each overwrite
  // the partial file of the one before.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const bool subtitles = attempt < 2;
    const bool fps_mode = attempt % 2 == 0;
    failure =
        run_ffmpeg_once(ffmpeg, folder, ffmpeg_args(subtitles, fps_mode, tag), deadline, stop);
    if (!failure || failure->final) break;
  }
  std::error_code ignored;
  fs::remove(list, ignored);
  if (failure) {
    fs::remove(folder / kPartial, ignored);
    return failure->text;
  }
  // The rename stays within one folder and replaces an older guide.mp4 in a single step, so a
  // half-written video never appears under the final name.
  if (::rename((folder / kPartial).c_str(), (folder / kVideo).c_str()) != 0) {
    const std::string reason = util::os_error_text(errno);
    fs::remove(folder / kPartial, ignored);
    return "could not write guide.mp4: " + reason;
  }
  return std::nullopt;
}

// Names both subtitle files, so it is to be called only after they have been written.
model::GuideMedia media_without_video(std::string warning) {
  model::GuideMedia media;
  media.vtt = "subtitles.vtt";
  media.srt = "subtitles.srt";
  media.warnings.push_back(std::move(warning));
  return media;
}

}  // namespace

// Gives each usable frame the time until the next one, adds the holds and joins neighbours that
// show the same file. Skipped frames leave no gap, because the span before them reaches to the
// next usable frame.
std::vector<ConcatEntry> concat_entries(const model::Report& report,
                                        const std::vector<Hold>& holds) {
  std::vector<ConcatEntry> entries;
  if (!report.video || report.video->frames.empty()) return entries;
  const auto& frames = report.video->frames;
  const std::int64_t t0 = frames.front().ts;
  auto rel = [t0](std::int64_t ts) {
    return ts > t0 ? static_cast<std::uint64_t>(ts) - static_cast<std::uint64_t>(t0) : 0;
  };
  struct Span {
    const model::Frame* frame;
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t extra = 0;
  };
  std::vector<Span> spans;
  for (auto it = next_usable_frame(frames.begin(), frames.end()); it != frames.end();
       it = next_usable_frame(it + 1, frames.end())) {
    spans.push_back({&*it, rel(it->ts), 0});
  }
  if (spans.empty()) return entries;
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    // Frames with equal or backward times still get 1 ms, which also keeps the later subtraction
    // from wrapping.
    spans[i].end = std::max(spans[i + 1].start, spans[i].start + 1);
  }
  // The last frame has no successor and gets one frame period: 40 ms at 25 fps, with a rate of 0
  // taken as 1.
  spans.back().end = spans.back().start + 1000 / std::max<std::uint64_t>(report.video->fps, 1);

  // A hold goes to the first span that ends at or after it. With spans 0 to 400 and 400 to 900, a
  // hold at 400 lengthens the first, so the picture before the boundary stays. Holds past the end
  // go to the last span. The index only moves forward, which is why the order matters.
  std::size_t k = 0;
  for (const auto& hold : holds) {  // holds come sorted by time
    while (k + 1 < spans.size() && spans[k].end < hold.at) ++k;
    spans[k].extra += hold.extra;
  }
  for (const auto& span : spans) {
    const std::uint64_t duration = span.end - span.start + span.extra;
    // This happens for a last frame at more than 1000 fps without a hold, where the period rounds
    // down to 0.
    if (duration == 0) continue;
    if (!entries.empty() && entries.back().file == span.frame->file) {
      entries.back().duration_ms += duration;
    } else {
      entries.push_back({span.frame->file, duration});
    }
  }
  return entries;
}

// The last file is named again without a duration, because the concat demuxer may otherwise not
// honour the duration of the final picture. A duration of 1250 ms is written as 1.250.
std::string frame_list_text(const std::vector<ConcatEntry>& entries, const std::string& last_file) {
  std::string text = "ffconcat version 1.0\n";
  for (const auto& entry : entries) {
    text += fmt::format("file '{}'\nduration {}.{:03}\n", entry.file, entry.duration_ms / 1000,
                        entry.duration_ms % 1000);
  }
  text += fmt::format("file '{}'\n", last_file);
  return text;
}

// MP4 tracks carry three-letter language codes; a missing guide or another language falls back to
// English.
std::string subtitle_language_tag(const model::Report& report) {
  if (report.guide && report.guide->lang == "es") return "language=spa";
  if (report.guide && report.guide->lang == "pl") return "language=pol";
  return "language=eng";
}

// Stops at the first file that fails, so false can also mean that only the first of the two was
// written.
bool write_subtitles(const fs::path& folder, const std::vector<Cue>& cues) {
  const std::pair<const char*, std::string> files[] = {{"subtitles.vtt", vtt_cues(cues)},
                                                       {"subtitles.srt", srt_cues(cues)}};
  for (const auto& [name, text] : files) {
    if (std::error_code ec = util::write_file_atomic(folder / name, text)) {
      spdlog::warn("guide video: could not write the subtitles error={} file={}",
                   util::json_quote_string(ec.message()), util::json_quote_string(name));
      return false;
    }
  }
  return true;
}

// Returns nothing when there are no cues or the subtitles cannot be written. A failed or
// impossible video still yields media, with the subtitles and a warning.
std::optional<model::GuideMedia> encode_guide_video(const model::Report& report,
                                                    const fs::path& folder,
                                                    const std::optional<fs::path>& ffmpeg,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const std::atomic<bool>& stop) {
  const std::vector<Cue> cues = guide_cues(report);
  if (cues.empty()) return std::nullopt;
  if (!ffmpeg) {
    if (!write_subtitles(folder, cues)) return std::nullopt;
    return media_without_video(
        "guide.mp4 was not written: ffmpeg was not found on PATH (the subtitles were written; "
        "install ffmpeg to get the video)");
  }
  const model::Pace pace =
      report.guide && report.guide->pace ? *report.guide->pace : guide::default_pace;
  const std::vector<Hold> holds = caption_holds(report, cues, pace);
  // Must come before the encoding, because ffmpeg reads subtitles.vtt from the folder as its
  // second input.
  if (!write_subtitles(folder, shift_cues(cues, holds))) return std::nullopt;

  auto failure = make_video(report, folder, *ffmpeg, holds, deadline, stop);
  if (!failure) {
    model::GuideMedia media;
    media.video = kVideo;
    media.vtt = "subtitles.vtt";
    media.srt = "subtitles.srt";
    return media;
  }
  // Without a video the paced times would match nothing: the subtitles follow the recording.
  if (!write_subtitles(folder, cues)) return std::nullopt;
  return media_without_video("guide.mp4 was not written: " + *failure);
}

// Masks the report first, since its texts become the captions in the subtitle files and in the
// video.
std::optional<model::GuideMedia> run_guide_video_task(
    const model::Report& report, const std::vector<std::string>& secrets, const fs::path& folder,
    std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) {
  const model::Report masked = runs::mask_report_secrets(report, secrets);
  return encode_guide_video(masked, folder, find_ffmpeg(), deadline, stop);
}

void make_guide_videos(const std::vector<GuideVideoJob>& jobs, const std::atomic<bool>& stop) {
  // Taken once for all jobs: if the first uses 100 of 180 seconds, the others share the remaining
  // 80. Jobs after the deadline still get their subtitles.
  const auto deadline = std::chrono::steady_clock::now() + guide_encode_timeout();
  const runs::GuideRenderers renderers = guide::guide_renderers();
  for (const auto& job : jobs) {
    model::Report& report = *job.report;
    std::optional<model::GuideMedia> media;
    if (!stop.load()) media = run_guide_video_task(report, job.secrets, job.folder, deadline, stop);
    if (media) {
      // The warnings are copied into the notes before the media is moved into the guide, as they
      // could not be read from it afterwards.
      report.notes.insert(report.notes.end(), media->warnings.begin(), media->warnings.end());
      if (report.guide) report.guide->media = std::move(*media);
    } else {
      // The report says why its guide has no subtitles, so a stopped run or one without frames
      // is not mistaken for a video that went missing.
      report.notes.emplace_back(kNoMediaNote);
    }
    // Written for every job, since each may have gained notes or media. A failure is only logged,
    // and the remaining jobs go on.
    if (auto written = runs::write_run_files(job.folder, report, job.secrets, renderers);
        !written) {
      spdlog::warn("vadidu: could not rewrite a guide report error={} path={}",
                   util::json_quote_string(written.error().text()),
                   util::json_quote_string(util::utf8_lossy(job.folder.native())));
    }
  }
}

}  // namespace velkor::guide_video
