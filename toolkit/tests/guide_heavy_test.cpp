// Guide media and exports opened by the real programs that read them: ffprobe on a guide.mp4 made
// by Debian's ffmpeg, python3's zipfile and XML parser and LibreOffice on the docx, and Debian's
// Chromium on the HTML pages (served from 127.0.0.1).
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "export_readers.hpp"
#include "guide/render.hpp"
#include "guide_export/document.hpp"
#include "guide_samples.hpp"
#include "guide_video/encode.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "page_check.hpp"
#include "program_run.hpp"
#include "temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

using namespace velkor;
namespace fs = std::filesystem;

namespace {

// A failed guide run (its pages carry the warning) with pictures of a readable size.
velkor::testing::GuideRunFolder failed_run_folder(std::string lang) {
  auto folder =
      velkor::testing::guide_run_folder("20261105-153012-sign-in", "Sign in", std::move(lang), 320);
  // The run and one of its steps are both marked. Index 1 is the second step, so the first one
  // still counts as passed unless the sample says otherwise.
  folder.run.report.status = model::RunStatus::failed;
  folder.run.report.steps[1].status = model::RunStatus::failed;
  return folder;
}

}  // namespace

TEST(GuideHeavy, FfmpegMakesAVideoThatFfprobeReads) {
  // A missing ffmpeg fails the test instead of skipping it, so a machine without the program can't
  // pass unnoticed.
  ASSERT_TRUE(guide_video::find_ffmpeg()) << "ffmpeg is missing: scripts/setup installs it";
  velkor::testing::TempDir folder("velkor-heavy-video");
  const model::Report run = velkor::testing::guide_run("pl");
  // Odd sizes: the video's are rounded down to even numbers.
  velkor::testing::write_run_pictures(folder, run, 65, 47);
  // The flag stays false throughout, so the task can end early here by its 300 second deadline but
  // not by a stop request.
  std::atomic<bool> stop = false;
  auto media = guide_video::run_guide_video_task(
      run, {}, folder.path(), std::chrono::steady_clock::now() + std::chrono::seconds(300), stop);
  ASSERT_TRUE(media);
  // A result can come back without a video, with the reason among its warnings. The first warning
  // is therefore printed when the name doesn't match.
  EXPECT_EQ(media->video, "guide.mp4") << (media->warnings.empty() ? "" : media->warnings.front());
  // The frame list, the ffmpeg log and the partly written output are working files. None may stay
  // in the run folder once the video is done.
  EXPECT_FALSE(fs::exists(folder.path() / "guide-frames.ffconcat"));
  EXPECT_FALSE(fs::exists(folder.path() / "guide-ffmpeg.log"));
  EXPECT_FALSE(fs::exists(folder.path() / "guide.mp4.part.mp4"));

  const json::Value info = velkor::testing::probe_media(folder.path() / "guide.mp4");
  ASSERT_EQ(info["streams"].size(), 2u) << info;
  const json::Value& video = info["streams"][0];
  EXPECT_EQ(video["codec_type"], "video");
  EXPECT_EQ(video["codec_name"], "h264");
  // yuv420p stores colour at half the width and half the height, which is why both sizes must be
  // even: 65 x 47 pictures give a 64 x 46 video.
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["width"], 64);
  EXPECT_EQ(video["height"], 46);
  const json::Value& subtitles = info["streams"][1];
  EXPECT_EQ(subtitles["codec_type"], "subtitle");
  EXPECT_EQ(subtitles["codec_name"], "mov_text");
  // The guide's two-letter code "pl" has to reach the subtitle track as the three-letter "pol".
  EXPECT_EQ(subtitles["tags"]["language"], "pol");

  // The video lasts as long as the frame list says, holds included, and so covers the shifted
  // captions that the subtitle files carry.
  const auto cues = guide_video::guide_cues(run);
  // The holds are worked out again here with the numbers written out. They must match what the
  // task used for its default options, or the duration and subtitle checks below fail.
  const auto holds = guide_video::caption_holds(run, cues, {1200, 55, 8000});
  std::uint64_t total = 0;
  for (const auto& entry : guide_video::concat_entries(run, holds)) total += entry.duration_ms;
  const double duration = std::stod(info["format"]["duration"].get<std::string>());
  // ffprobe gives the duration as text in seconds, while the frame list counts milliseconds. The
  // 300 ms tolerance leaves room for rounding to whole frames.
  EXPECT_NEAR(duration * 1000, static_cast<double>(total), 300.0) << info;
  // Holds move captions later, so the end of the last shifted caption is the one that could run
  // past the end of the video.
  EXPECT_LE(guide_video::shift_cues(cues, holds).back().end, total);
  EXPECT_EQ(velkor::testing::read_file(folder.path() / "subtitles.vtt"),
            guide_video::vtt_cues(guide_video::shift_cues(cues, holds)));
}

TEST(GuideHeavy, DocxOpensInZipfileXmlAndLibreOffice) {
  const fs::path python = velkor::testing::required_program("python3");
  const fs::path soffice = velkor::testing::required_program("soffice");
  auto folder = failed_run_folder("es");
  velkor::testing::TempDir out("velkor-heavy-docx");
  // Passing one run twice checks that each copy gets its own section and pictures. The title has a
  // non-ASCII letter and an ampersand, and the check script is given the ampersand as "&amp;", the
  // form it must have inside the XML.
  auto doc = guide_export::export_guide_document("docx", {folder.run, folder.run},
                                                 std::string("Guía & más"), out.path(), false);
  ASSERT_TRUE(doc) << doc.error().message;

  const auto checked = velkor::testing::run_program(
      python, {"-c", velkor::testing::kDocxCheckScript, doc->path.string(), "Guía &amp; más"},
      std::chrono::seconds(120));
  EXPECT_EQ(checked.status, 0) << checked.err;
  // Two runs of one folder: 4 pictures each, every picture once per run.
  EXPECT_EQ(checked.out, "15 8\n");

  // LibreOffice locks its profile folder and writes to it. With a fresh profile and HOME the
  // conversion neither waits for a running office nor changes the user's settings.
  velkor::testing::TempDir profile("velkor-heavy-office");
  velkor::testing::TempDir pdf_dir("velkor-heavy-pdf");
  std::vector<std::string> env = {"HOME=" + profile.path().string(), "PATH=/usr/bin:/bin",
                                  "LANG=C.UTF-8"};
  const auto converted = velkor::testing::run_program(
      soffice,
      {"--headless", "--norestore", "--nolockcheck",
       "-env:UserInstallation=file://" + profile.path().string(), "--convert-to", "pdf", "--outdir",
       pdf_dir.path().string(), doc->path.string()},
      std::chrono::seconds(300), env);
  ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
  // soffice picks the output name itself: the input's name with its extension changed to .pdf,
  // placed in the --outdir folder.
  const fs::path pdf = pdf_dir.path() / (doc->path.stem().string() + ".pdf");
  // An exit status of 0 doesn't prove that a PDF was written, so the file's existence, its header
  // and its size are checked as well.
  ASSERT_TRUE(fs::exists(pdf)) << converted.out << converted.err;
  EXPECT_TRUE(velkor::testing::read_file(pdf).starts_with("%PDF-"));
  EXPECT_GT(fs::file_size(pdf), 20000u);
}

TEST(GuideHeavy, HtmlPageOpensInChromium) {
  auto folder = failed_run_folder("en");
  velkor::testing::TempDir out("velkor-heavy-html");
  auto doc =
      guide_export::export_guide_document("html", {folder.run}, std::nullopt, out.path(), false);
  ASSERT_TRUE(doc) << doc.error().message;
  const json::Value seen =
      velkor::testing::open_page_in_chromium(doc->folder, doc->file_name, true);
  EXPECT_EQ(seen["violations"], json::Value::array()) << seen.dump();
  // One run has four pictures. Together with the zero broken ones below, this shows that each was
  // found and decoded by the browser.
  EXPECT_EQ(seen["images"], 4);
  EXPECT_EQ(seen["broken"], 0);
  EXPECT_TRUE(velkor::testing::copy_button_ran(seen["status"])) << seen["status"];
}

TEST(GuideHeavy, RunFolderGuidePageOpensInChromium) {
  auto folder = failed_run_folder("pl");
  const auto renderers = guide::guide_renderers();
  // The call returns an error value that is empty on success, hence ASSERT_FALSE. The page goes
  // into the run folder itself, next to the pictures it shows.
  ASSERT_FALSE(
      util::write_file_atomic(folder.run.folder / "guide.html", renderers.html(folder.run.report)));
  const json::Value seen =
      velkor::testing::open_page_in_chromium(folder.run.folder, "guide.html", false);
  EXPECT_EQ(seen["violations"], json::Value::array()) << seen.dump();
  EXPECT_EQ(seen["images"], 4);
  EXPECT_EQ(seen["broken"], 0);
}
