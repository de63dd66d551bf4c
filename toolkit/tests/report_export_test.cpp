#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "runs/run_export.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace velkor::runs;
using velkor::testing::read_file;
using velkor::testing::TempDir;

namespace {

constexpr const char* kId = "20261105-153012-login";

struct ExportFixture {
  TempDir tmp;
  fs::path root = tmp.path() / "project";
  fs::path run = tmp.path() / "runs" / kId;
  fs::path exports = root / ".velkor" / "exports";

  ExportFixture() {
    fs::create_directories(root);
    for (auto [name, body] : {std::pair{"report.html", "<html>"},
                              {"report.json", "{}"},
                              {"01-step1-open.png", "png-bytes"},
                              {"01-step1-open.dom.txt", "dom"},
                              {"recording.png", "apng"},
                              {"recording.mp4", "mp4"}}) {
      tmp.write(fs::path("runs") / kId / name, body);
    }
    fs::create_directories(run / "shots");
  }
};

}  // namespace

TEST(ReportExport, CopiesThePageShotsAndSnapshotsInByteOrder) {
  ExportFixture f;
  auto done = export_test_run(kId, f.run, f.exports, f.root);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->files, (std::vector<std::string>{"01-step1-open.dom.txt", "01-step1-open.png",
                                                   "recording.png", "report.html"}));
  EXPECT_EQ(done->bytes, 3u + 9u + 4u + 6u);
  fs::path target = fs::canonical(f.exports) / kId;
  EXPECT_EQ(done->dir, target.string());
  EXPECT_EQ(done->reportHtml, (target / "report.html").string());
  EXPECT_EQ(read_file(target / "01-step1-open.png"), "png-bytes");
  EXPECT_FALSE(fs::exists(target / "report.json"));

  f.tmp.write(fs::path("runs") / kId / "report.html", "<html>v2");
  auto again = export_test_run(kId, f.run, f.exports, f.root);
  ASSERT_TRUE(again);
  EXPECT_EQ(read_file(target / "report.html"), "<html>v2");
}

TEST(ReportExport, NamesThatAreNeverExported) {
  for (std::string_view name :
       {".hidden.png", "my shot.png", "caf\xC3\xA9.png", "shot.PNG", "notes.txt", "report.json",
        "guide.md", "guide.html", "recording.mp4", "report.tmp", "png", "dom.txt"}) {
    EXPECT_FALSE(is_exportable_name(name)) << name;
  }
  const std::string longest(124, 'a');
  EXPECT_FALSE(is_exportable_name("a" + longest + ".png"));
  EXPECT_TRUE(is_exportable_name(longest + ".png"));
  EXPECT_TRUE(is_exportable_name("final.dom.txt"));
  EXPECT_TRUE(is_exportable_name("A_b-1.png"));
}

TEST(ReportExport, RefusalsBeforeAnythingIsCreated) {
  ExportFixture f;
  auto bad_id = export_test_run("latest", f.run, f.exports, f.root);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().text(), "not a test run id");

  fs::remove(f.run / "report.html");
  fs::create_symlink(f.run / "recording.png", f.run / "report.html");
  auto no_page = export_test_run(kId, f.run, f.exports, f.root);
  ASSERT_FALSE(no_page);
  EXPECT_EQ(no_page.error().text(), "the run has no report.html to export");
  fs::remove(f.run / "report.html");
  f.tmp.write(fs::path("runs") / kId / "report.html", "<html>");

  // An exports folder that is a link to somewhere outside the root is refused.
  fs::create_directories(f.root / ".velkor");
  fs::create_directories(f.tmp.path() / "elsewhere");
  fs::create_directory_symlink(f.tmp.path() / "elsewhere", f.exports);
  auto outside = export_test_run(kId, f.run, f.exports, f.root);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "the exports folder " + f.exports.string() +
                                        " resolves outside " + f.root.string() +
                                        " (a symlink?): refusing to write there");
  EXPECT_TRUE(fs::is_empty(f.tmp.path() / "elsewhere"));
  fs::remove(f.exports);

  fs::resize_file(f.tmp.write(fs::path("runs") / kId / "huge.png", ""), 41943041);
  auto huge = export_test_run(kId, f.run, f.exports, f.root);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "huge.png is larger than 40 MB");
  EXPECT_FALSE(fs::exists(f.exports));
  fs::resize_file(f.run / "huge.png", 41943040);
  EXPECT_TRUE(export_test_run(kId, f.run, f.exports, f.root));
}

// Folders that do not exist yet are taken as the plain folders they will become: a ".." among
// them climbs out of the root before anything is created, or stays inside and creates nothing
// on the way.
TEST(ReportExport, DotDotInTheMissingPartOfTheExportsFolder) {
  ExportFixture f;
  const fs::path escape = f.root / "new" / ".." / ".." / "escaped";
  auto refused = export_test_run(kId, f.run, escape, f.root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the exports folder " + escape.string() + " resolves outside " +
                                        f.root.string() + " (a symlink?): refusing to write there");
  EXPECT_FALSE(fs::exists(f.tmp.path() / "escaped"));
  EXPECT_FALSE(fs::exists(f.root / "new"));

  // Climbing back into an existing folder follows its link again.
  fs::create_directories(f.tmp.path() / "elsewhere");
  fs::create_directory_symlink(f.tmp.path() / "elsewhere", f.root / "linked");
  auto through_link = export_test_run(kId, f.run, f.root / "new" / ".." / "linked" / "x", f.root);
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(fs::is_empty(f.tmp.path() / "elsewhere"));

  auto inside = export_test_run(kId, f.run, f.root / "new" / ".." / "exports", f.root);
  ASSERT_TRUE(inside) << inside.error().text();
  EXPECT_EQ(inside->dir, (fs::canonical(f.root) / "exports" / kId).string());
  EXPECT_FALSE(fs::exists(f.root / "new"));
}

TEST(ReportExport, AFolderInTheWayStopsAfterTheEarlierFiles) {
  ExportFixture f;
  fs::create_directories(f.exports / kId / "report.html");
  auto blocked = export_test_run(kId, f.run, f.exports, f.root);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(),
            "report.html already exists in the export folder and is a folder");
  EXPECT_TRUE(fs::exists(f.exports / kId / "recording.png"));
}

TEST(ReportExport, MoreThan400FilesKeepsTheFirst400) {
  ExportFixture f;
  for (int i = 0; i < 450; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.png", i);
    f.tmp.write(fs::path("runs") / kId / name, "x");
  }
  auto done = export_test_run(kId, f.run, f.exports, f.root);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "the run has no report.html to export");
}

TEST(ReportExport, IoMessages) {
  std::error_code denied(EACCES, std::generic_category());
  EXPECT_EQ(could_not_read_message("a.png", denied),
            "could not read a.png: Permission denied (os error 13)");
  EXPECT_EQ(could_not_create_message("/x/y", denied),
            "could not create /x/y: Permission denied (os error 13)");
}
