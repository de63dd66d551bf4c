// The walkthrough video without a real encoder: finding ffmpeg, the time limit, cues, holds, the
// frame list and the subtitle texts as tables, and what each faulty ffmpeg leaves behind (fake
// ffmpeg programs written by the test).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "guide_samples.hpp"
#include "guide_video/encode.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

using namespace velkor;
using namespace velkor::guide_video;
namespace fs = std::filesystem;
using velkor::testing::kGuideT0;
using velkor::testing::ScopedEnv;

namespace {

// Checks the path from a recorded run to its video and subtitles. Steps and actions become cues,
// cues become holds, and holds both lengthen frames in the ffmpeg list and move the cues later.
// The table tests fix each of these stages with literal numbers; the encoding tests then use the
// same functions to work out which files to expect. Shell scripts play the part of ffmpeg and log
// their calls, so the number of tries can be counted.
constexpr const char* kNoMediaNote =
    "no subtitles or guide video: the run was stopped or has no recorded frames (record: 'video' "
    "needs an engine that renders pages)";

fs::path write_program(const velkor::testing::TempDir& dir, const std::string& name,
                       const std::string& body) {
  // The interpreter line must come first in the file, and the owner's execute permission set below
  // is what lets the script be started as a program.
  const fs::path path = dir.write(name, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// `start` and `end` are on the same clock as the frame times of `recording`, not relative to the
// video.
model::Step step_at(std::uint64_t index, std::string name, std::int64_t start, std::int64_t end) {
  model::Step s;
  s.index = index;
  s.name = std::move(name);
  s.startedAt = start;
  s.endedAt = end;
  return s;
}

// A `duration` of 0 leaves the length of the video to be worked out from its frames.
model::Report recording(std::vector<std::pair<std::string, std::int64_t>> frames, std::uint64_t fps,
                        std::uint64_t duration = 0) {
  model::Report r;
  model::Video v;
  v.fps = fps;
  v.durationMs = duration;
  for (auto& [file, ts] : frames) v.frames.push_back({file, ts});
  r.video = v;
  return r;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(GuideVideo, FindFfmpeg) {
  velkor::testing::TempDir dir("velkor-ffmpeg-find");
  const fs::path real = write_program(dir, "bin/ffmpeg", "exit 0\n");
  fs::create_directories(dir.path() / "links");
  fs::create_symlink(real, dir.path() / "links/ffmpeg");
  // The relative and the empty entry stand before the usable one, so the search has to get past
  // both. The only match is a link, and the result is expected to be the file it points to.
  const std::string path_list = "relative/bin::" + (dir.path() / "links").string();

  ScopedEnv path("PATH", path_list);
  {
    // A missing absolute path ends the search: PATH holds a working ffmpeg here, yet nothing is
    // returned.
    ScopedEnv given("VELKOR_FFMPEG", (dir.path() / "missing").string());
    EXPECT_EQ(find_ffmpeg(), std::nullopt);
  }
  {
    ScopedEnv given("VELKOR_FFMPEG", (dir.path() / "links/ffmpeg").string());
    EXPECT_EQ(find_ffmpeg(), std::nullopt) << "a link given by name is refused";
  }
  {
    // A path with ".." in it is accepted and comes back in canonical form.
    ScopedEnv given("VELKOR_FFMPEG", (dir.path() / "bin/../bin/ffmpeg").string());
    EXPECT_EQ(find_ffmpeg(), fs::canonical(real));
  }
  {
    ScopedEnv given("VELKOR_FFMPEG", "ffmpeg");
    EXPECT_EQ(find_ffmpeg(), fs::canonical(real))
        << "a relative setting is ignored; PATH is searched";
  }
  ScopedEnv unset("VELKOR_FFMPEG", std::nullopt);
  // The same link that is refused when set by name is followed when it is found through PATH.
  EXPECT_EQ(find_ffmpeg(), fs::canonical(real));
}

TEST(GuideVideo, EncodeTimeout) {
  const std::vector<std::pair<std::optional<std::string>, long>> cases = {
      {"50", 100},
      {"250000", 180000},
      {"+900", 900},
      {"-5", 180000},
      {"1e3", 180000},
      {" 900", 180000},
      {"", 180000},
      {"+", 180000},
      {std::nullopt, 180000},
      {"99999999999999999999999", 180000},
  };
  // Valid numbers are kept within 100 to 180000, so "50" is raised to 100. Text that is not wholly
  // a number gives 180000, not a limit of its readable part: "1e3" read as 1 would have come out
  // as 100. A leading plus is allowed, a leading space is not, and "-5" also gives 180000.
  for (const auto& [value, ms] : cases) {
    ScopedEnv env("VELKOR_GUIDE_ENCODE_TIMEOUT_MS", value);
    EXPECT_EQ(guide_encode_timeout().count(), ms) << value.value_or("(unset)");
  }
}

TEST(GuideVideo, CuesOnTheRecordingTimeLine) {
  // A step without captioned actions gives one cue with its title.
  model::Report r = recording({{"frames/1.png", 9000}}, 4, 20000);
  r.steps.push_back(step_at(1, "Open", 10000, 14000));
  // Cue times count from the first frame: 10000 - 9000 = 1000 and 14000 - 9000 = 5000.
  EXPECT_EQ(guide_cues(r), (std::vector<Cue>{{"Open", 1000, 5000}}));

  // An action caption starts 500 ms early (not before 0) and lasts past its action.
  model::Step with_action = step_at(1, "Open", 9000, 9800);
  model::Action a;
  a.caption = "click «Go»";
  // This is 200 ms into the recording; 500 ms earlier would be -300, so the cue starts at 0. The
  // step's title gets no cue of its own once an action has a caption.
  a.ts = 9200;
  a.ms = 300;
  with_action.actions.push_back(a);
  r.steps = {with_action};
  EXPECT_EQ(guide_cues(r), (std::vector<Cue>{{"Click «Go»", 0, 2000}}));

  // Overlapping candidates are cut at the next start; the last lasts at least 800 ms; nothing
  // starts at or after the video's end.
  r = recording({{"frames/1.png", 0}, {"frames/2.png", 3000}}, 4);
  r.steps = {step_at(1, "One", 1000, 9000), step_at(2, "Two", 1500, 1600),
             step_at(3, "Late", 5000, 6000)};
  // "Late" starts at 5000, after the last frame at 3000, and is dropped. It still counts as the
  // candidate after "Two", which therefore keeps its 100 ms.
  EXPECT_EQ(guide_cues(r), (std::vector<Cue>{{"One", 1000, 1500}, {"Two", 1500, 1600}}));
  r.steps.pop_back();
  // Now "Two" is the last candidate and gets the minimum: 1500 + 800 = 2300.
  EXPECT_EQ(guide_cues(r), (std::vector<Cue>{{"One", 1000, 1500}, {"Two", 1500, 2300}}));

  // Step titles come in the guide's language.
  r = recording({{"frames/1.png", 0}}, 4, 5000);
  r.guide = velkor::testing::guide_info("pl");
  r.steps = {step_at(2, " ", 0, 1000)};
  EXPECT_EQ(guide_cues(r), (std::vector<Cue>{{"Krok 2", 0, 1000}}));
  EXPECT_TRUE(guide_cues(model::Report{}).empty());
}

TEST(GuideVideo, HoldsAndShiftedCues) {
  model::Report r = recording({{"frames/1.png", 0}}, 4, 60000);
  r.steps = {step_at(1, "s", 0, 1000), step_at(2, "t", 5000, 6000)};
  const std::vector<Cue> cues = {{std::string(20, 'x'), 1000, 2000}, {"y", 5000, 9000}};
  // The first caption needs 1200 + 20 × 55 = 2300 ms to read and is shown for 1000, so the picture
  // is held for 1300 more at its end. "y" needs 1255 and has 4000, so it adds nothing. The 800 ms
  // holds at 0 and 5000 belong to the starts of the two steps.
  EXPECT_EQ(caption_holds(r, cues, {1200, 55, 8000}),
            (std::vector<Hold>{{0, 800}, {2000, 1300}, {5000, 800}}));
  // Two holds at one time become one.
  const std::vector<Cue> at_step = {{std::string(20, 'x'), 4000, 5000}};
  // The caption's 1300 ms and the step's 800 ms both fall at 5000 and add up to 2100.
  EXPECT_EQ(caption_holds(r, at_step, {1200, 55, 8000}),
            (std::vector<Hold>{{0, 800}, {5000, 2100}}));
  // With no minimum and no time per character, the holds at step starts go away as well.
  EXPECT_TRUE(caption_holds(r, cues, {0, 0, 8000}).empty());
  EXPECT_EQ(shift_cues(cues, caption_holds(r, cues, {0, 0, 8000})), cues);

  const auto shifted = shift_cues(cues, {{0, 800}, {2000, 1300}, {5000, 800}});
  // A time moves by all holds at or before it. The first cue starts at 1000 + 800 = 1800 and ends
  // at 2000 + 800 + 1300 = 4100, so the hold at its end keeps it on screen. The second starts at
  // 5000 + 2900 = 7900, after the hold at its own start.
  EXPECT_EQ(shifted, (std::vector<Cue>{{std::string(20, 'x'), 1800, 4100}, {"y", 7900, 11900}}));
}

TEST(GuideVideo, UsableFrames) {
  for (std::string good : {"frames/0001.png", "frames/a_b-c.png"})
    EXPECT_TRUE(is_usable_frame(good)) << good;
  // Names end up between single quotes in the frame list, where a quote inside a name would end it
  // early. Having the right folder and extension is not enough.
  for (std::string bad : {"frames/../x.png", "shots/0001.png", "frames/0001.jpg", "frames/a b.png",
                          "frames/", "frames/x'y.png"}) {
    EXPECT_FALSE(is_usable_frame(bad)) << bad;
  }
  const std::vector<model::Frame> frames = {
      {"x.png", 0}, {"frames/1.png", 1}, {"frames/a b.png", 2}};
  EXPECT_EQ(next_usable_frame(frames.begin(), frames.end())->ts, 1);
  // The search includes its starting position; when nothing usable is left it returns the end it
  // was given.
  EXPECT_EQ(next_usable_frame(frames.begin() + 2, frames.end()), frames.end());
}

TEST(GuideVideo, FrameList) {
  struct Case {
    model::Report report;
    std::vector<Hold> holds;
    std::vector<ConcatEntry> expected;
  };
  // The last frame has no successor, so it lasts 1000 / fps: 250 ms at 4 fps, and 1000 ms when fps
  // is 0. At 2000 fps this rounds down to 0 and the frame is left out, unless a hold gives it
  // time, as the 7 ms one does.
  const std::vector<Case> cases = {
      {recording({{"frames/1.png", 0}}, 0), {}, {{"frames/1.png", 1000}}},
      {recording({{"frames/1.png", 0}}, 4), {}, {{"frames/1.png", 250}}},
      {recording({{"frames/1.png", 0}, {"frames/2.png", 500}}, 2000), {}, {{"frames/1.png", 500}}},
      {recording({{"frames/1.png", 0}, {"frames/2.png", 500}}, 2000),
       {{900, 7}},
       {{"frames/1.png", 500}, {"frames/2.png", 7}}},
      // A hold exactly at a frame boundary lengthens the earlier frame.
      {recording({{"frames/1.png", 0}, {"frames/2.png", 500}}, 4),
       {{500, 100}},
       {{"frames/1.png", 600}, {"frames/2.png", 250}}},
      {recording({{"frames/1.png", 0}, {"frames/2.png", 500}}, 4),
       {{99999, 5}},
       {{"frames/1.png", 500}, {"frames/2.png", 255}}},
      {recording({{"frames/1.png", 0}, {"frames/1.png", 500}, {"frames/2.png", 800}}, 4),
       {},
       {{"frames/1.png", 800}, {"frames/2.png", 250}}},
      // Unusable first frames still set the time line's start.
      {recording({{"../x.png", 0}, {"frames/2.png", 400}}, 4), {{0, 50}}, {{"frames/2.png", 300}}},
      {recording({{"frames/1.png", 100}, {"frames/2.png", 50}}, 4),
       {},
       {{"frames/1.png", 1}, {"frames/2.png", 250}}},
  };
  // A hold beyond the end goes to the last frame: 250 + 5 = 255. The same file twice in a row
  // becomes one entry of 500 + 300 = 800 ms. A hold at 0 falls to the first usable frame, 250 + 50
  // = 300, even if that frame was recorded later. Frame times that run backwards still give 1 ms.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(concat_entries(cases[i].report, cases[i].holds), cases[i].expected) << "case " << i;
  }
  // Durations are written in seconds with three decimals. The last file is named again without a
  // duration, because ffmpeg's concat reader may otherwise not keep the last picture for its full
  // time.
  EXPECT_EQ(
      frame_list_text({{"frames/1.png", 5}, {"frames/2.png", 61000}}, "frames/2.png"),
      "ffconcat version 1.0\nfile 'frames/1.png'\nduration 0.005\nfile 'frames/2.png'\nduration "
      "61.000\nfile 'frames/2.png'\n");
}

TEST(GuideVideo, SubtitleTexts) {
  // The second cue starts at 3600000 + 120000 + 3000 + 4 ms, which is 01:02:03.004. Its blank line
  // has to go, since a blank line ends a cue in both formats.
  const std::vector<Cue> cues = {{"a < b & c", 0, 1250}, {"one\r\n\r\n two ", 3723004, 3723005}};
  EXPECT_EQ(vtt_cues(cues),
            "WEBVTT\n\n00:00:00.000 --> 00:00:01.250\na &lt; b &amp; c\n\n01:02:03.004 --> "
            "01:02:03.005\none\ntwo\n\n");
  // SRT has no escapes like those of WebVTT, so "<" is replaced by a similar character and "&"
  // stays as it is.
  EXPECT_EQ(srt_cues(cues),
            "1\n00:00:00,000 --> 00:00:01,250\na \xE2\x80\xB9 b & c\n\n2\n01:02:03,004 --> "
            "01:02:03,005\none\ntwo\n\n");
  // Hours are not wrapped or cut to two digits.
  EXPECT_EQ(subtitle_time(360000000, '.'), "100:00:00.000");
  EXPECT_EQ(vtt_cues({}), "WEBVTT\n\n");
  EXPECT_EQ(srt_cues({}), "");
}

TEST(GuideVideo, WithoutFramesOrFfmpeg) {
  std::atomic<bool> stop = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  velkor::testing::TempDir folder("velkor-guide-video");
  model::Report no_frames = velkor::testing::guide_run("en", 0);
  // Without frames there is no result at all, and no subtitles are written either, although a
  // program is given.
  EXPECT_EQ(encode_guide_video(no_frames, folder.path(), fs::path("/bin/false"), deadline, stop),
            std::nullopt);
  EXPECT_TRUE(folder_entries(folder.path()).empty());

  const model::Report run = velkor::testing::guide_run("en");
  auto media = encode_guide_video(run, folder.path(), std::nullopt, deadline, stop);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->video, std::nullopt);
  EXPECT_EQ(media->warnings,
            std::vector<std::string>{
                "guide.mp4 was not written: ffmpeg was not found on PATH (the subtitles were "
                "written; install ffmpeg to get the video)"});
  EXPECT_EQ(folder_entries(folder.path()),
            (std::vector<std::string>{"subtitles.srt", "subtitles.vtt"}));
  // These are the cues without any shift, as there is no video whose pictures are held.
  EXPECT_EQ(velkor::testing::read_file(folder.path() / "subtitles.vtt"), vtt_cues(guide_cues(run)));
}

TEST(GuideVideo, FaultyFfmpegs) {
  velkor::testing::TempDir tools("velkor-fake-ffmpeg");
  const fs::path calls = tools.path() / "calls";
  // Each call appends one line with all its arguments, so lines in this file equal tries.
  const std::string log_call = "echo \"$*\" >> '" + calls.string() + "'\n";
  // The frame list is copied out because it is gone from the run folder once the encoding ends.
  // The relative names work only if the program is started inside the run folder.
  const std::string make_output = "cp guide-frames.ffconcat '" + (tools.path() / "list").string() +
                                  "'; echo video > guide.mp4.part.mp4; exit 0\n";
  struct Case {
    std::string name;
    std::string body;
    std::size_t tries;
    std::optional<std::string> warning;  ///< nothing: the video was made
  };
  // The tries show the order of the fallbacks. Refusing -fps_mode costs one extra call, so the
  // second try does without it. The first try without webvtt is the third, and a program that
  // fails whatever it is given is called four times.
  const std::vector<Case> cases = {
      {"no-fps-mode",
       log_call +
           "case \"$*\" in *-fps_mode*) echo 'Unrecognized option fps_mode' >&2; exit 1;; esac\n" +
           make_output,
       2, std::nullopt},
      {"no-webvtt",
       log_call +
           "case \"$*\" in *webvtt*) echo 'Unknown input format: webvtt' >&2; exit 1;; esac\n" +
           make_output,
       3, std::nullopt},
      {"exit-1",
       log_call + "echo first line >&2; echo \"$PWD/frames/00000.png: Invalid data\" >&2; echo '  "
                  "' >&2; exit 1\n",
       4,
       "guide.mp4 was not written: ffmpeg failed (exit code: 1): ./frames/00000.png: Invalid data"},
      {"signal", log_call + "kill -SEGV $$\n", 4,
       "guide.mp4 was not written: ffmpeg failed (signal: 11): no message"},
  };
  const model::Report run = velkor::testing::guide_run("es");
  for (const auto& c : cases) {
    velkor::testing::TempDir folder("velkor-guide-video");
    velkor::testing::write_run_pictures(folder, run);
    // The log is shared by all cases, so it has to be emptied or the counts would add up. Before
    // the first case there is no file, which `remove` accepts.
    fs::remove(calls);
    const fs::path program = write_program(tools, c.name, c.body);
    std::atomic<bool> stop = false;
    auto media =
        encode_guide_video(run, folder.path(), program,
                           std::chrono::steady_clock::now() + std::chrono::seconds(120), stop);
    ASSERT_TRUE(media) << c.name;
    std::istringstream lines(velkor::testing::read_file(calls));
    std::vector<std::string> args;
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    EXPECT_EQ(args.size(), c.tries) << c.name;
    for (const auto& call : args) {
      EXPECT_TRUE(call.starts_with("-y -loglevel error -f concat -safe 1 -i guide-frames.ffconcat"))
          << call;
    }
    const auto left = folder_entries(folder.path());
    // The pictures written beforehand have no name starting with "guide". A count of 1 therefore
    // means that only the finished video is left, and 0 that a failure leaves neither the list nor
    // a partial file.
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& n) { return n.starts_with("guide"); }),
              c.warning ? 0 : 1)
        << c.name;
    // The warning quotes the last line of error output that is not blank, with the run folder
    // shortened to ".". A program that ends silently gives "no message".
    if (c.warning) {
      EXPECT_EQ(media->video, std::nullopt);
      EXPECT_EQ(media->warnings, std::vector<std::string>{*c.warning}) << c.name;
      // With no video the subtitles follow the recording's own time line.
      EXPECT_EQ(velkor::testing::read_file(folder.path() / "subtitles.srt"),
                srt_cues(guide_cues(run)));
    } else {
      EXPECT_EQ(media->video, "guide.mp4");
      EXPECT_TRUE(media->warnings.empty());
      // `guide_run` sets no pace, so the holds are expected to follow the default one.
      const model::Pace pace{1200, 55, 8000};
      const auto holds = caption_holds(run, guide_cues(run), pace);
      // Here the cues are shifted, because the pictures are held for reading and the subtitles
      // must keep step with the longer video.
      EXPECT_EQ(velkor::testing::read_file(folder.path() / "subtitles.vtt"),
                vtt_cues(shift_cues(guide_cues(run), holds)));
      EXPECT_EQ(velkor::testing::read_file(tools.path() / "list"),
                frame_list_text(concat_entries(run, holds), run.video->frames.back().file));
      if (c.name == "no-fps-mode") {
        // The last call is the one that succeeded; it must still carry the subtitle track, marked
        // with the three-letter code for the run's "es".
        EXPECT_NE(args.back().find("-metadata:s:s:0 language=spa"), std::string::npos);
      }
    }
  }
}

TEST(GuideVideo, DeadlineStopAndUnusableFrames) {
  velkor::testing::TempDir tools("velkor-fake-ffmpeg");
  const fs::path calls = tools.path() / "calls";
  // `exec` replaces the shell with sleep, so ending the started process ends the sleep too and
  // leaves no child running.
  const fs::path slow =
      write_program(tools, "slow", "echo x >> '" + calls.string() + "'\nexec sleep 60\n");
  const model::Report run = velkor::testing::guide_run("en");

  velkor::testing::TempDir folder("velkor-guide-video");
  velkor::testing::write_run_pictures(folder, run);
  std::atomic<bool> stop = false;
  auto media =
      encode_guide_video(run, folder.path(), slow,
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(100), stop);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->warnings,
            std::vector<std::string>{"guide.mp4 was not written: ffmpeg did not finish in time"});
  // On a busy machine the deadline can pass before the program has written its line, so the
  // file holds at most the one try.
  const std::string tried = fs::exists(calls) ? velkor::testing::read_file(calls) : "";
  EXPECT_TRUE(tried == "x\n" || tried.empty()) << "a time-out ends the tries: " << tried;

  // A line left from the first try would make the thread below set the stop before the second
  // program has started.
  fs::remove(calls);
  // The shell creates the file before it writes its line: the stop waits for the line, so that
  // a stop between the two cannot leave an empty file.
  std::thread stopper([&] {
    for (;;) {
      std::error_code ec;
      // The file may not exist yet; the overload with an error code reports that instead of
      // throwing inside the thread, which would end the whole test program.
      const auto size = fs::file_size(calls, ec);
      if (!ec && size > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
  });
  media = encode_guide_video(run, folder.path(), slow,
                             std::chrono::steady_clock::now() + std::chrono::seconds(120), stop);
  stopper.join();
  ASSERT_TRUE(media);
  EXPECT_EQ(media->warnings,
            std::vector<std::string>{"guide.mp4 was not written: the run was stopped"});
  // A single line means that a stop, like a time-out, is not followed by another try.
  EXPECT_EQ(velkor::testing::read_file(calls), "x\n");
  for (const auto& name : folder_entries(folder.path()))
    EXPECT_FALSE(name.starts_with("guide")) << name;

  model::Report escaping = run;
  // The names still begin with "frames/" and end in ".png", but lead out of the folder. With every
  // frame refused, the warning names the frames; had the slow program been started, a time-out
  // would be reported instead.
  for (auto& frame : escaping.video->frames) frame.file = "frames/../../" + frame.file;
  // The flag is still set from the thread above and would be taken as a new stop.
  stop = false;
  media = encode_guide_video(escaping, folder.path(), slow,
                             std::chrono::steady_clock::now() + std::chrono::seconds(5), stop);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->warnings,
            std::vector<std::string>{"guide.mp4 was not written: no usable frames"});
}

TEST(GuideVideo, WrapUpStoresMediaAndRewritesTheRunFiles) {
  // An absolute path that does not exist also switches off the PATH search, so the result is the
  // same on machines that have ffmpeg installed.
  ScopedEnv no_ffmpeg("VELKOR_FFMPEG", "/nonexistent/ffmpeg");
  velkor::testing::TempDir first("velkor-guide-wrapup");
  velkor::testing::TempDir second("velkor-guide-wrapup");
  model::Report a = velkor::testing::guide_run("es");
  model::Report b = velkor::testing::guide_run("pl");
  a.steps[1].actions[0].caption = "type «hunter22» into «Password»";
  std::atomic<bool> stop = false;
  // The reports are passed by address and changed in place, which is why `a` and `b` are checked
  // afterwards. The third member lists the texts to mask in that run.
  make_guide_videos({{&a, first.path(), {"hunter22"}}, {&b, second.path(), {}}}, stop);
  for (const auto* report : {&a, &b}) {
    ASSERT_TRUE(report->guide->media);
    EXPECT_EQ(report->guide->media->video, std::nullopt);
    // The media warnings are also copied to the report's notes.
    EXPECT_EQ(report->notes, report->guide->media->warnings);
  }
  const std::string json = velkor::testing::read_file(first.path() / "report.json");
  EXPECT_NE(json.find("\"vtt\": \"subtitles.vtt\""), std::string::npos);
  EXPECT_NE(json.find("ffmpeg was not found on PATH"), std::string::npos);
  // The folders were empty before the call, so the guide files found here were written by it.
  EXPECT_TRUE(fs::exists(first.path() / "guide.md"));
  EXPECT_TRUE(fs::exists(second.path() / "guide.html"));
  // The subtitles carry the masked captions.
  EXPECT_EQ(velkor::testing::read_file(first.path() / "subtitles.srt").find("hunter22"),
            std::string::npos);

  velkor::testing::TempDir third("velkor-guide-wrapup");
  model::Report c = velkor::testing::guide_run("en");
  stop = true;
  make_guide_videos({{&c, third.path(), {}}}, stop);
  // A stopped run makes no media, but its report says why and is written again.
  EXPECT_FALSE(c.guide->media);
  EXPECT_EQ(c.notes, std::vector<std::string>{kNoMediaNote});
  EXPECT_NE(velkor::testing::read_file(third.path() / "report.json").find(kNoMediaNote),
            std::string::npos);
  EXPECT_FALSE(fs::exists(third.path() / "subtitles.vtt"));

  // A run without recorded frames is not stopped, yet has nothing to make either.
  velkor::testing::TempDir fourth("velkor-guide-wrapup");
  model::Report d = velkor::testing::guide_run("en");
  // The recording itself stays set, only without frames. With the flag cleared below, the empty
  // list is the sole reason for the note, which has the same wording as for a stopped run.
  d.video->frames.clear();
  stop = false;
  make_guide_videos({{&d, fourth.path(), {}}}, stop);
  EXPECT_FALSE(d.guide->media);
  EXPECT_EQ(d.notes, std::vector<std::string>{kNoMediaNote});
}
