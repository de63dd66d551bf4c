#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runs/run_export.hpp"
#include "runs/run_folders.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace velkor::runs;
using velkor::testing::TempDir;

TEST(RunFolders, SlugifyName) {
  struct Case {
    std::string name;
    std::string slug;
  } cases[] = {
      {"Login \xE2\x80\x93 \xC3\x9Cn\xC3\xAF"
       "c\xC3\xB6"
       "d\xC3\xA9 Test!",
       "login-unicode-test"},
      {"S\xC3\xA3o Paulo", "s-o-paulo"},
      {"  --Report 2 ", "report-2"},
      {"", "test"},
      {"!!!", "test"},
      {std::string(39, 'a') + " b", std::string(39, 'a') + "-b"},
      {std::string(45, 'a'), std::string(40, 'a')},
      {"\xC3\x87"
       "a\xC3\xB1"
       "o \xC3\x85r",
       "cano-r"},
      {"bad \xFF byte", "bad-byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify_name(c.name), c.slug) << c.name;
}

TEST(RunFolders, RunFolderNameUsesUtcSecondsRoundedDown) {
  EXPECT_EQ(run_folder_name(0, "x"), "19700101-000000-x");
  EXPECT_EQ(run_folder_name(-1, "x"), "19691231-235959-x");
  EXPECT_EQ(run_folder_name(1999, "x"), "19700101-000001-x");
  EXPECT_EQ(run_folder_name(1793806212000, "Login"), "20261104-153012-login");
  EXPECT_EQ(run_folder_name(951782400000, "leap"), "20000229-000000-leap");
}

TEST(RunFolders, IsRunId) {
  EXPECT_TRUE(is_run_id("20261399-999999-a"));
  EXPECT_TRUE(is_run_id("20261104-153012--"));
  EXPECT_FALSE(is_run_id("20261104-153012-"));
  EXPECT_FALSE(is_run_id("20261104-153012-Login"));
  EXPECT_FALSE(is_run_id("20261104-153012-a_b"));
  EXPECT_FALSE(is_run_id("20261104-153012-" + std::string(49, 'a')));
  EXPECT_TRUE(is_run_id("20261104-153012-" + std::string(48, 'a')));
  EXPECT_FALSE(is_run_id("../x"));
  EXPECT_FALSE(is_run_id("latest"));
}

TEST(RunFolders, CreateAddsSuffixOnClashAndGivesUpAfter99) {
  TempDir tmp;
  fs::path root = tmp.path() / "runs" / "deeper";
  auto a = create_run_folder(root, 1793806212000, "login");
  auto b = create_run_folder(root, 1793806212500, "login");
  auto c = create_run_folder(root, 1793806212999, "login");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id, "20261104-153012-login");
  EXPECT_EQ(b->id, "20261104-153012-login-2");
  EXPECT_EQ(c->id, "20261104-153012-login-3");
  EXPECT_TRUE(fs::is_directory(c->folder));
  for (int n = 4; n <= 99; ++n) ASSERT_TRUE(create_run_folder(root, 1793806212000, "login"));
  auto full = create_run_folder(root, 1793806212000, "login");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "too many runs with this name in the same second");
  EXPECT_EQ(full.error(), std::errc::file_exists);  // told apart from other failures
  EXPECT_EQ(io_error_text(full.error()), "too many runs with this name in the same second");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 99);
}

TEST(RunFolders, CreateUnderARootThatIsAFileReportsTheClash) {
  TempDir tmp;
  fs::path root = tmp.write("runs", "not a folder");
  auto made = create_run_folder(root, 0, "x");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "too many runs with this name in the same second");
}

// Callers word a failure as "could not create …: {message} (os error N)", so the system's code
// must come back with it.
TEST(RunFolders, CreateKeepsTheSystemsErrorCode) {
  TempDir tmp;
  auto made = create_run_folder(tmp.path() / std::string(300, 'r'), 0, "x");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), std::errc::filename_too_long);
  EXPECT_EQ(io_error_text(made.error()), "File name too long (os error 36)");
}

TEST(RunFolders, ListKeepsRealRunFoldersNewestFirst) {
  TempDir tmp;
  EXPECT_TRUE(list_run_ids(tmp.path() / "missing").empty());
  for (auto id : {"20260101-000000-a", "20260101-000000-a-2", "20260101-000000-a-10",
                  "20260101-000000-a-9", "20250101-000000-old", "notes"}) {
    fs::create_directory(tmp.path() / id);
  }
  tmp.write("20270101-000000-file", "x");
  fs::create_directory_symlink(tmp.path() / "notes", tmp.path() / "20280101-000000-link");
  EXPECT_EQ(list_run_ids(tmp.path()),
            (std::vector<std::string>{"20260101-000000-a-9", "20260101-000000-a-2",
                                      "20260101-000000-a-10", "20260101-000000-a",
                                      "20250101-000000-old"}));
}

TEST(RunFolders, PruneKeepsNewestAndCurrentAndLeavesLinks) {
  TempDir tmp;
  for (int day = 1; day <= 6; ++day)
    fs::create_directory(tmp.path() / ("2026010" + std::to_string(day) + "-000000-r"));
  fs::create_directory(tmp.path() / "outside");
  tmp.write("outside/keep.txt", "x");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "20200101-000000-link");

  auto removed = prune_run_folders(tmp.path(), 2, std::string_view("20260102-000000-r"));
  EXPECT_EQ(removed, (std::vector<std::string>{"20260104-000000-r", "20260103-000000-r",
                                               "20260101-000000-r"}));
  EXPECT_EQ(
      list_run_ids(tmp.path()),
      (std::vector<std::string>{"20260106-000000-r", "20260105-000000-r", "20260102-000000-r"}));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside" / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "20200101-000000-link"));

  // A link inside a pruned run goes with the run; what it points at stays.
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "20260105-000000-r" / "link");

  EXPECT_EQ(prune_run_folders(tmp.path(), 0, std::nullopt),
            (std::vector<std::string>{"20260105-000000-r", "20260102-000000-r"}));
  EXPECT_EQ(list_run_ids(tmp.path()), (std::vector<std::string>{"20260106-000000-r"}));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside" / "keep.txt"));
}

// Listings stop at 1000, pruning must not: with 1000 kept, a root of 1003 runs loses the three
// oldest instead of growing for ever.
TEST(RunFolders, PruneWorksBeyondTheListingCap) {
  TempDir tmp;
  for (int i = 0; i < 1003; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "20260101-%06d-r", i);
    ASSERT_EQ(::mkdir((tmp.path() / id).c_str(), 0755), 0);
  }
  EXPECT_EQ(list_run_ids(tmp.path()).size(), 1000u);
  auto removed = prune_run_folders(tmp.path(), 1000, std::nullopt);
  EXPECT_EQ(removed, (std::vector<std::string>{"20260101-000002-r", "20260101-000001-r",
                                               "20260101-000000-r"}));
}

TEST(RunFolders, AliasesResolveToTheLatestRunAndForgetTheOldest) {
  remember_run_alias("replay-first", "20260101-000000-a");
  for (int i = 0; i < 500; ++i)
    remember_run_alias("filler-" + std::to_string(i), "20260101-000000-f");
  EXPECT_EQ(resolve_run_id("replay-first"), std::nullopt);
  remember_run_alias("replay-x", "20260101-000000-one");
  remember_run_alias("replay-x", "20260101-000000-two");
  EXPECT_EQ(resolve_run_id("replay-x"), "20260101-000000-two");
  EXPECT_EQ(resolve_run_id("REPLAY-X"), std::nullopt);
  EXPECT_EQ(resolve_run_id("20991231-235959-nowhere"), "20991231-235959-nowhere");
  EXPECT_EQ(resolve_run_id("never-remembered"), std::nullopt);
}
