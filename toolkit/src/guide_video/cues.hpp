#pragma once
// The pieces of a guide's walkthrough video that need no ffmpeg: where ffmpeg is, how long it
// may take, the subtitle cues of a run, the holds that keep captions readable, the frames that
// may be used, and the WebVTT and SRT texts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/report.hpp"

namespace velkor::guide_video {

/// One subtitle: its text (one or more lines) and its time span in milliseconds.
struct Cue {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool operator==(const Cue&) const = default;
};

/// The video shows the picture at `at` (recording time line) `extra` milliseconds longer.
struct Hold {
  std::uint64_t at = 0;
  std::uint64_t extra = 0;

  bool operator==(const Hold&) const = default;
};

/// `VELKOR_FFMPEG` when it is an absolute path to an existing file that is not a folder or a
/// link (made canonical; nothing otherwise, and no other place is searched); else "ffmpeg" in
/// the absolute folders of PATH, then /opt/homebrew/bin and /usr/local/bin, made canonical.
std::optional<std::filesystem::path> find_ffmpeg();

/// `VELKOR_GUIDE_ENCODE_TIMEOUT_MS` ("+"? digits, clamped to 100 ms–180 s), else 180 s.
std::chrono::milliseconds guide_encode_timeout();

/// The cues on the recording time line (0 is the first frame's ts): step titles, or the
/// captions of a step's captioned actions; sorted, not overlapping, each at least 1 ms, none
/// at or after the video's end. Empty without a recording with frames.
std::vector<Cue> guide_cues(const model::Report& report);

/// Where the video must pause: at the end of each cue shown shorter than the pace asks, and
/// 800 ms at each step's start; sorted by `at`, one per time. Empty without frames or when
/// minMs and perCharMs are both 0.
std::vector<Hold> caption_holds(const model::Report& report, const std::vector<Cue>& cues,
                                const model::Pace& pace);

/// The cues moved onto the video's time line: a time t gains the holds at or before t.
std::vector<Cue> shift_cues(const std::vector<Cue>& cues, const std::vector<Hold>& holds);

/// Whether a frame's file may go into the frame list: more than 6 characters, "frames/" first,
/// ".png" last, no "..", only [A-Za-z0-9._/-].
bool is_usable_frame(std::string_view file);

/// The next frame from `it` on whose file is usable, or `end`.
std::vector<model::Frame>::const_iterator next_usable_frame(
    std::vector<model::Frame>::const_iterator it, std::vector<model::Frame>::const_iterator end);

/// A cue's text as subtitle lines: CR LF and CR are LF, lines trimmed, blank lines dropped,
/// joined with LF.
std::string subtitle_lines(std::string_view text);

/// "hh:mm:ss{sep}mmm" (hours not wrapped at 24).
std::string subtitle_time(std::uint64_t ms, char separator);

/// subtitles.vtt: "WEBVTT", then each cue with "&", "<", ">" as entities.
std::string vtt_cues(const std::vector<Cue>& cues);

/// subtitles.srt: numbered cues with "<" and ">" as "‹" and "›".
std::string srt_cues(const std::vector<Cue>& cues);

}  // namespace velkor::guide_video
