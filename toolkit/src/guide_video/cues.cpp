/*
 * Turns a run's report into timed captions and the pauses that make them readable, and formats
 * both subtitle texts. Captions are first laid out on the recording's time line, where 0 is the
 * first frame; the holds are computed from them, and the captions are then shifted by those holds
 * to match the slowed video. The shift relies on holds sorted by time. Time sums that could
 * overflow saturate instead of wrapping. The frame name check and the ffmpeg lookup stand apart
 * from this path and serve the encoder.
 */
#include "guide_video/cues.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "guide/strings.hpp"
#include "util/environment.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide_video {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kStepHoldMs = 800;

// A time relative to the recording's start; earlier times count as 0.
std::uint64_t rel(std::int64_t ts, std::int64_t t0) {
  // Both values are cast before subtracting, so a large gap between signed times cannot overflow.
  return ts > t0 ? static_cast<std::uint64_t>(ts) - static_cast<std::uint64_t>(t0) : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

std::optional<fs::path> regular_canonical(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return canonical;
}

// Escapes character by character, so the ampersand of a new entity is not escaped again. Blank
// lines are dropped afterwards because an empty line ends a cue in both formats.
std::string escaped_lines(std::string_view text, bool vtt) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (vtt && c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += vtt ? "&lt;" : "\xE2\x80\xB9";
    } else if (c == '>') {
      escaped += vtt ? "&gt;" : "\xE2\x80\xBA";
    } else {
      escaped += c;
    }
  }
  return subtitle_lines(escaped);
}

}  // namespace

std::optional<fs::path> find_ffmpeg() {
  // A relative value is ignored and the search goes on, while an absolute one that fails the check
  // ends it.
  if (const auto given = util::env_bytes("VELKOR_FFMPEG"); given && given->front() == '/') {
    // The program named here is the one meant; a link could be swapped to run something else.
    struct stat st {};
    if (::lstat(given->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return regular_canonical(*given);
  }
  if (const auto path_list = util::env_bytes("PATH")) {
    if (auto found = util::find_program_in("ffmpeg", *path_list)) {
      // A hit on PATH that does not resolve to a regular file falls through to the two fixed
      // folders.
      if (auto canonical = regular_canonical(*found)) return canonical;
    }
  }
  if (auto found = util::find_program_in("ffmpeg", "/opt/homebrew/bin:/usr/local/bin")) {
    return regular_canonical(*found);
  }
  return std::nullopt;
}

std::chrono::milliseconds guide_encode_timeout() {
  using std::chrono::milliseconds;
  constexpr milliseconds fallback(180000);
  const auto value = util::env_bytes("VELKOR_GUIDE_ENCODE_TIMEOUT_MS");
  if (!value) return fallback;
  std::string_view text(*value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  std::uint64_t ms = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so ms never wraps; a number too large for 64 bits gives the
    // fallback.
    if (ms > (UINT64_MAX - digit) / 10) return fallback;
    ms = ms * 10 + digit;
  }
  // For example, "50" becomes 100 ms and "999999" becomes 180000 ms.
  return milliseconds(std::clamp<std::uint64_t>(ms, 100, 180000));
}

std::vector<Cue> guide_cues(const model::Report& report) {
  std::vector<Cue> cues;
  if (!report.video || report.video->frames.empty()) return cues;
  const auto& frames = report.video->frames;
  const std::int64_t t0 = frames.front().ts;
  std::uint64_t total = report.video->durationMs;
  if (total == 0) {
    // Without a stated duration, the frames' span plus 250 ms is used, so that the last frame
    // still has some time.
    const std::int64_t span = frames.back().ts - t0;
    total = span > 0 ? static_cast<std::uint64_t>(span) + 250 : 250;
  }
  const guide::Lang lang = guide::guide_lang_of(report);
  static const std::map<std::string, std::string> no_titles;
  const auto& titles = report.guide ? report.guide->stepTitles : no_titles;

  std::vector<Cue> candidates;
  for (const auto& step : report.steps) {
    // A step whose end lies before its start, such as one without an end time, is treated as
    // ending where it starts.
    const std::uint64_t step_end = rel(std::max(step.endedAt, step.startedAt), t0);
    bool captioned = false;
    for (const auto& action : step.actions) {
      auto caption = guide::action_caption(action);
      if (!caption) continue;
      captioned = true;
      const std::uint64_t at = rel(action.ts, t0);
      // The caption appears half a second before its action: an action at 3000 ms gives 2500, and
      // one at 300 ms gives 0.
      const std::uint64_t start = rel(action.ts, t0 + 500);
      const std::uint64_t end =
          std::max(step_end, saturating_add(saturating_add(at, action.ms), 1500));
      candidates.push_back({std::move(*caption), start, end});
    }
    // The step's title stands in only when none of its actions has a caption.
    if (!captioned) {
      candidates.push_back(
          {guide::step_title(step, lang, titles), rel(step.startedAt, t0), step_end});
    }
  }
  // The stable sort keeps report order among captions with equal starts.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Cue& a, const Cue& b) { return a.start < b.start; });

  std::uint64_t last_end = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Cue& c = candidates[i];
    const std::uint64_t start = std::max(c.start, last_end);
    if (start >= total) continue;
    std::uint64_t end;
    if (i + 1 < candidates.size()) {
      // A caption lasts at most 6 seconds and yields to the next one's start. The next start may
      // already lie behind this one; the line that sets the final end then grants 1 ms.
      end = std::min({saturating_add(start, 6000), candidates[i + 1].start, c.end});
    } else {
      // Nothing follows the last caption, so it may outlast its own end to reach 800 ms, though
      // the video's end still cuts it.
      end = std::max(std::min(saturating_add(start, 6000), c.end), saturating_add(start, 800));
    }
    const std::string_view text = util::trim_white_space(c.text);
    if (text.empty()) continue;
    // With two candidates at 1000 ms, the first becomes 1000 to 1001 and the second starts at
    // 1001.
    end = std::max(std::min(end, total), start + 1);
    cues.push_back({std::string(text), start, end});
    last_end = end;
  }
  return cues;
}

std::vector<Hold> caption_holds(const model::Report& report, const std::vector<Cue>& cues,
                                const model::Pace& pace) {
  std::vector<Hold> holds;
  if (!report.video || report.video->frames.empty()) return holds;
  // A pace of zero turns off the step holds as well, not just those for captions.
  if (pace.minMs == 0 && pace.perCharMs == 0) return holds;
  const std::int64_t t0 = report.video->frames.front().ts;
  for (const auto& cue : cues) {
    const std::uint64_t shown = cue.end - cue.start;
    // With minMs 1000, perCharMs 50 and maxMs 6000, 40 characters need 3000 ms; a cue shown for
    // 1200 ms gets a hold of 1800 at its end.
    const std::uint64_t needed = std::min(
        pace.maxMs,
        saturating_add(pace.minMs, saturating_mul(pace.perCharMs, util::scalar_count(cue.text))));
    if (shown < needed) holds.push_back({cue.end, needed - shown});
  }
  for (const auto& step : report.steps) holds.push_back({rel(step.startedAt, t0), kStepHoldMs});
  std::stable_sort(holds.begin(), holds.end(),
                   [](const Hold& a, const Hold& b) { return a.at < b.at; });
  // Holds at the same time are summed, so a cue ending exactly where a step starts contributes
  // both pauses.
  std::vector<Hold> merged;
  for (const auto& hold : holds) {
    if (!merged.empty() && merged.back().at == hold.at) {
      merged.back().extra = saturating_add(merged.back().extra, hold.extra);
    } else {
      merged.push_back(hold);
    }
  }
  return merged;
}

std::vector<Cue> shift_cues(const std::vector<Cue>& cues, const std::vector<Hold>& holds) {
  auto shift = [&](std::uint64_t t) {
    std::uint64_t sum = 0;
    for (const auto& hold : holds) {
      // A hold at exactly t counts. With a hold of 1800 at 2000, a cue ending at 2000 and one
      // starting there both move to 3800, so they still meet without overlapping.
      if (hold.at > t) break;
      sum = saturating_add(sum, hold.extra);
    }
    return sum;
  };
  std::vector<Cue> out;
  out.reserve(cues.size());
  std::uint64_t previous_end = 0;
  for (const auto& cue : cues) {
    const std::uint64_t start = std::max(saturating_add(cue.start, shift(cue.start)), previous_end);
    const std::uint64_t end = std::max(saturating_add(cue.end, shift(cue.end)), start + 1);
    out.push_back({cue.text, start, end});
    previous_end = end;
  }
  return out;
}

// The allowed characters exclude quotes and line breaks, which lets the frame list put the name
// between single quotes without escaping.
bool is_usable_frame(std::string_view file) {
  if (file.size() <= 6 || !file.starts_with("frames/") || !file.ends_with(".png")) return false;
  if (file.find("..") != std::string_view::npos) return false;
  for (char c : file) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '/' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<model::Frame>::const_iterator next_usable_frame(
    std::vector<model::Frame>::const_iterator it, std::vector<model::Frame>::const_iterator end) {
  while (it != end && !is_usable_frame(it->file)) ++it;
  return it;
}

std::string subtitle_lines(std::string_view text) {
  const std::string normalised = util::lf_line_breaks(text);
  std::string out;
  std::size_t start = 0;
  // The bound includes the size itself, so a text ending in a line break gets one more, empty
  // round that adds nothing.
  while (start <= normalised.size()) {
    auto lf = normalised.find('\n', start);
    if (lf == std::string::npos) lf = normalised.size();
    const std::string_view line =
        util::trim_white_space(std::string_view(normalised).substr(start, lf - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out.append(line);
    }
    start = lf + 1;
  }
  return out;
}

// For example, 3723004 ms with a dot gives 01:02:03.004.
std::string subtitle_time(std::uint64_t ms, char separator) {
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                     separator, ms % 1000);
}

std::string vtt_cues(const std::vector<Cue>& cues) {
  std::string out = "WEBVTT\n\n";
  for (const auto& cue : cues) {
    out += fmt::format("{} --> {}\n{}\n\n", subtitle_time(cue.start, '.'),
                       subtitle_time(cue.end, '.'), escaped_lines(cue.text, true));
  }
  return out;
}

// SRT wants a comma before the milliseconds and a number on each cue, counted here from 1.
std::string srt_cues(const std::vector<Cue>& cues) {
  std::string out;
  std::size_t n = 0;
  for (const auto& cue : cues) {
    out += fmt::format("{}\n{} --> {}\n{}\n\n", ++n, subtitle_time(cue.start, ','),
                       subtitle_time(cue.end, ','), escaped_lines(cue.text, false));
  }
  return out;
}

}  // namespace velkor::guide_video
