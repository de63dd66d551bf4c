// report.html as a person sees it: opened from its run folder in Debian's Chromium.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "chromium.hpp"
#include "report_samples.hpp"
#include "runs/report_html.hpp"
#include "temp_dir.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using namespace velkor;

namespace {

// An 8x8 opaque PNG: enough for the browser to decode and lay out a picture.
constexpr std::string_view kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR42mPQqDiBFTEMLQkAAtVaAbl+"
    "5LMAAAAASUVORK5CYII=";

model::Report sample_run() {
  model::Report r = velkor::testing::failed_report();
  r.name = "Checkout <img src=x onerror=alert(1)>";
  model::Video video;
  video.fps = 4;
  video.durationMs = 750;
  video.frames = {{"frames/000001.png", r.startedAt + 250},
                  {"frames/000002.png", r.startedAt + 500}};
  video.notes = {"1 frames skipped (different size)"};
  r.video = video;
  model::Evidence run_evidence;
  run_evidence.screenshots.push_back({"00-test-overview.png", "overview", false, 70, r.startedAt});
  r.evidence = run_evidence;
  return r;
}

}  // namespace

TEST(ReportHtmlBrowser, RendersOfflineWithoutScriptErrors) {
  auto program = velkor::testing::chromium_program();
  if (!program) GTEST_SKIP() << "no Chromium on this machine";

  velkor::testing::TempDir run_folder("velkor-report-html");
  std::string png = *util::base64_decode(kPngBase64);
  for (auto name : {"01-step1.png", "02-step2-click.png", "03-step2-failure.png",
                    "00-test-overview.png", "frames/000001.png", "frames/000002.png"}) {
    run_folder.write(name, png);
  }
  fs::path page = run_folder.path() / "report.html";
  ASSERT_FALSE(util::write_file_atomic(page, runs::render_report_html(sample_run())));

  velkor::testing::TempDir profile("velkor-report-html-profile");
  fs::path shot = run_folder.path() / "page.png";
  util::SpawnOptions options;
  options.program = *program;
  // A one-shot screenshot run: without a DevTools port the browser exits once the shot is taken.
  for (auto& flag : velkor::testing::chromium_test_flags(profile.path())) {
    if (!flag.starts_with("--remote-debugging")) options.args.push_back(flag);
  }
  options.args.insert(
      options.args.end(),
      {"--screenshot=" + shot.string(), "--window-size=1200,2400", "--enable-logging=stderr",
       "--v=0", "--hide-scrollbars", "file://" + page.string()});
  options.pipe_stderr = true;
  options.end_with_parent = true;
  options.remove_when_orphaned = {profile.path()};
  auto child = util::spawn(options);
  ASSERT_TRUE(child) << child.error();
  std::string log;
  std::thread reader(
      [&log, fd = child->take_stderr_fd()] { log = util::read_all_fd(fd, 4 << 20); });
  auto status = child->wait_for(std::chrono::seconds(120));
  if (!status) child->kill();
  reader.join();
  ASSERT_TRUE(status) << "chromium did not finish: " << log;

  ASSERT_TRUE(fs::exists(shot)) << log;
  EXPECT_GT(fs::file_size(shot), 5000u);
  std::string head = velkor::testing::read_file(shot).substr(0, 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
  EXPECT_EQ(log.find("Content Security Policy"), std::string::npos) << log;
  EXPECT_EQ(log.find("alert"), std::string::npos) << log;

  // One rendered page is kept beside the test binary for a person to look at.
  std::error_code ec;
  fs::copy_file(shot, fs::current_path() / "report_html_sample.png",
                fs::copy_options::overwrite_existing, ec);
}
