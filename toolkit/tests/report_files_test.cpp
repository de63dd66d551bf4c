#include "runs/report_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "model/report_json.hpp"
#include "report_samples.hpp"
#include "runs/run_folders.hpp"
#include "secret_pieces.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace velkor;
using velkor::testing::read_file;
using velkor::testing::TempDir;

namespace {
const std::string kFilesMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
}

TEST(ReportFiles, RunningReportIsMaskedAndKeepsItsLiveSummary) {
  TempDir tmp;
  auto r = velkor::testing::failed_report();
  r.status = model::RunStatus::running;
  r.summary = "live";
  r.steps[1].actions[1].detail = "typed hunter2";
  ASSERT_TRUE(runs::write_report_json_file(tmp.path(), r, {"hunter2"}));
  std::string text = read_file(tmp.path() / "report.json");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_NE(text.find("\"detail\": \"typed " + kFilesMask + "\""), std::string::npos);
  EXPECT_NE(text.find("\"summary\": \"live\""), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp.path() / "report.html"));
}

TEST(ReportFiles, FinishedRunGetsSummaryPageAndGuidePages) {
  TempDir tmp;
  auto r = velkor::testing::guide_report();
  r.name = "Sign in as hunter2";
  const model::Report original = r;
  int guide_calls = 0;
  runs::GuideRenderers guides{[&](const model::Report& m) {
                                ++guide_calls;
                                return "# " + m.name;
                              },
                              [&](const model::Report& m) { return "<h1>" + m.name + "</h1>"; }};
  auto masked = runs::write_run_files(tmp.path(), r, {"hunter2"}, guides);
  ASSERT_TRUE(masked) << masked.error().text();
  EXPECT_EQ(r, original);
  EXPECT_EQ(masked->name, "Sign in as " + kFilesMask);
  EXPECT_TRUE(masked->summary.starts_with("### Test \xC2\xABSign in as " + kFilesMask +
                                          "\xC2\xBB: FAILED"));
  auto stored = model::read_report_from_json(read_file(tmp.path() / "report.json"));
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(*stored, *masked);
  for (auto name : {"report.json", "report.html", "guide.md", "guide.html"}) {
    std::string text = read_file(tmp.path() / name);
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << name;
  }
  EXPECT_EQ(read_file(tmp.path() / "guide.md"), "# Sign in as " + kFilesMask);
  EXPECT_EQ(guide_calls, 1);

  TempDir plain;
  auto no_guide = velkor::testing::passed_report();
  ASSERT_TRUE(runs::write_run_files(plain.path(), no_guide, {}, guides));
  EXPECT_TRUE(fs::exists(plain.path() / "report.html"));
  EXPECT_FALSE(fs::exists(plain.path() / "guide.md"));
  EXPECT_FALSE(fs::exists(plain.path() / "guide.html"));
}

// The summary cuts its table cells at 160 characters. Made from the unmasked report, a cut inside
// a secret kept its front where the masking no longer found it: six characters of a short value,
// which is only ever hidden whole, and any front of a long one.
TEST(ReportFiles, TheSummaryIsMadeFromTheMaskedReportAndMaskedAgain) {
  TempDir tmp;
  auto r = velkor::testing::failed_report();
  const std::string shorter = "hunt3r7";
  const std::string longer = "Xk9mQ2vL7pR4tW8zB3nJ";
  r.steps[1].failedAssertion.reset();
  r.steps[1].error = std::string(154, 'z') + shorter;
  r.error = std::string(150, 'y') + longer;
  ASSERT_TRUE(runs::write_run_files(tmp.path(), r, {shorter, longer}));
  for (auto name : {"report.json", "report.html"}) {
    const std::string text = read_file(tmp.path() / name);
    const auto piece = velkor::testing::leaked_piece(text, {shorter, longer});
    EXPECT_FALSE(piece) << name << " holds " << piece.value_or("");
  }
  auto stored = model::read_report_from_json(read_file(tmp.path() / "report.json"));
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_NE(stored->summary.find(std::string(154, 'z') + kFilesMask), std::string::npos)
      << stored->summary;
}

// A secret whose beginning is a word of the test's id ("wrong-" of "wrong-password") leaves the
// ids the summary names whole; its free text is masked.
TEST(ReportFiles, TheSummaryNamesTheRunsOwnIdsAsTheyAre) {
  TempDir tmp;
  auto r = velkor::testing::failed_report();
  r.id = "20261105-153012-fail-wrong-text";
  r.testId = "fail-wrong-text";
  r.env = "wrong-env";
  r.steps[1].error = "typed wrong-password";
  ASSERT_TRUE(runs::write_run_files(tmp.path(), r, {"wrong-password"}));
  auto stored = model::read_report_from_json(read_file(tmp.path() / "report.json"));
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->testId, "fail-wrong-text");
  EXPECT_EQ(stored->env, "wrong-env");
  for (const std::string& whole : {std::string("`fail-wrong-text`"), std::string("`") + r.id + "`"})
    EXPECT_NE(stored->summary.find(whole), std::string::npos) << whole << " in\n"
                                                              << stored->summary;
  EXPECT_EQ(stored->summary.find("wrong-password"), std::string::npos) << stored->summary;
}

TEST(ReportFiles, WritingIntoAMissingFolderFails) {
  TempDir tmp;
  auto written = runs::write_run_files(tmp.path() / "gone", velkor::testing::passed_report(), {});
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().text().empty());
}

TEST(ReportFiles, LoadRunReportMessages) {
  TempDir tmp;
  EXPECT_EQ(runs::load_run_report(tmp.path(), "../x").error().text(),
            "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)");
  EXPECT_EQ(runs::load_run_report(tmp.path(), "latest").error().text(),
            "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)");
  const std::string id = "20261105-153012-gone";
  EXPECT_EQ(runs::load_run_report(tmp.path(), id).error().text(),
            "no test run 20261105-153012-gone (it may have been deleted to keep the newest runs)");
  tmp.write(fs::path(id) / "report.json", "");
  EXPECT_EQ(runs::load_run_report(tmp.path(), id).error().text(),
            "the report of 20261105-153012-gone could not be read: EOF while parsing a value at "
            "line 1 column 0");
  tmp.write(fs::path(id) / "report.json",
            model::write_report_json(velkor::testing::passed_report()) + "\n}");
  EXPECT_EQ(runs::load_run_report(tmp.path(), id).error().text(),
            "the report of 20261105-153012-gone could not be read: trailing characters at line 61 "
            "column 1");
  tmp.write(fs::path(id) / "report.json",
            model::write_report_json(velkor::testing::passed_report()) + "\n \n");
  auto loaded = runs::load_run_report(tmp.path(), id);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->folder, tmp.path() / id);
}

// Anyone who can write into the runs folder can put a link, a pipe or a huge file where a
// report belongs: each reads as a run that is not there, and none of them blocks a listing.
TEST(ReportFiles, HostileReportFilesReadAsMissingRuns) {
  TempDir tmp;
  const std::string good = "20260101-000000-good";
  fs::create_directory(tmp.path() / good);
  ASSERT_TRUE(
      runs::write_report_json_file(tmp.path() / good, velkor::testing::passed_report(), {}));
  const std::string link = "20260101-000001-link", fifo = "20260101-000002-fifo",
                    huge = "20260101-000003-huge";
  for (const auto& id : {link, fifo, huge}) fs::create_directory(tmp.path() / id);
  fs::create_symlink(tmp.path() / good / "report.json", tmp.path() / link / "report.json");
  const fs::path pipe = tmp.path() / fifo / "report.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  { std::ofstream sparse(tmp.path() / huge / "report.json"); }
  fs::resize_file(tmp.path() / huge / "report.json", 64ull * 1048576 + 1);

  auto listing =
      std::async(std::launch::async, [&] { return runs::list_run_briefs(tmp.path(), 10); });
  if (listing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Give the stuck reader a writer that goes away at once, so the test can end.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "the listing waited on a pipe";
  }
  const auto briefs = listing.get();
  ASSERT_EQ(briefs.size(), 1u);
  EXPECT_EQ(fs::path(briefs[0].dir).filename(), good);
  for (const auto& id : {link, fifo, huge}) {
    EXPECT_EQ(runs::load_run_report(tmp.path(), id).error().text(),
              "no test run " + id + " (it may have been deleted to keep the newest runs)");
  }
}

TEST(ReportFiles, BriefsSkipUnreadableRunsAndOtherTests) {
  TempDir tmp;
  for (int i = 0; i < 30; ++i) {
    auto r = velkor::testing::passed_report();
    char id[32];
    std::snprintf(id, sizeof id, "20260101-0000%02d-run", i);
    r.id = id;
    if (i % 2 == 0) r.testId = "even";
    fs::create_directory(tmp.path() / id);
    if (i % 6 == 5) {
      tmp.write(fs::path(id) / "report.json", "{\"broken\":");
    } else {
      ASSERT_TRUE(runs::write_report_json_file(tmp.path() / id, r, {}));
    }
  }
  EXPECT_EQ(runs::list_run_briefs(tmp.path(), 100).size(), 25u);
  auto newest = runs::list_run_briefs(tmp.path(), 10);
  ASSERT_EQ(newest.size(), 10u);
  EXPECT_EQ(newest[0].id, "20260101-000028-run");  // 29 is broken
  EXPECT_TRUE(runs::list_run_briefs(tmp.path(), 0).empty());
  auto even = runs::list_test_run_briefs(tmp.path(), "even", 100);
  EXPECT_EQ(even.size(), 15u);
  EXPECT_TRUE(runs::list_test_run_briefs(tmp.path(), "odd", 100).empty());
}

TEST(ReportFiles, BriefJsonForm) {
  auto r = velkor::testing::passed_report();
  auto brief = runs::run_brief_from_report(r, "/runs/20261105-153012-login");
  json::Value value = runs::run_brief_to_value(brief);
  EXPECT_EQ(
      value.dump(),
      R"({"dir":"/runs/20261105-153012-login","durationMs":1500,"id":"20261105-153012-login","name":"Login",)"
      R"("reportHtml":"/runs/20261105-153012-login/report.html","reportJson":"/runs/20261105-153012-login/report.json",)"
      R"("startedAt":1793892612000,"status":"passed","summary":"","totals":{"assertions":1,"assertionsFailed":0,)"
      R"("failed":0,"passed":1,"screenshots":1,"steps":1}})");
  r = velkor::testing::guide_report();
  value = runs::run_brief_to_value(runs::run_brief_from_report(r, "/r"));
  EXPECT_EQ(value["stopped"], true);
  EXPECT_EQ(value["error"], "stopped by the user");
  EXPECT_EQ(value["ticket"], "");
  EXPECT_EQ(value["guide"]["lang"], "es");
}
