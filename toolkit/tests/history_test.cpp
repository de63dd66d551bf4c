// The test history file: its lines, a reader that skips what is broken, appends that are whole
// or absent even from several processes at once, compaction that keeps the newest valid lines,
// the query of one test's runs, and the private folder it lives in.
#include "runs/history.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "temp_dir.hpp"
#include "tmpfs_mount.hpp"
#include "util/state_dir.hpp"

namespace velkor::collections {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

runs::HistoryEntry entry(std::string test, std::int64_t at, std::string run = "play-1") {
  runs::HistoryEntry e;
  e.testId = std::move(test);
  e.status = "passed";
  e.runId = std::move(run);
  e.at = at;
  e.durationMs = 3200;
  return e;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  const std::string text = testing::read_file(path);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(HistoryLines, WrittenInDeclaredOrderWithAbsentMembersLeftOut) {
  EXPECT_EQ(runs::write_test_history_entry_json(entry("login", 17)),
            R"({"testId":"login","status":"passed","runId":"play-1","at":17,"durationMs":3200})");
  runs::HistoryEntry full = entry("login", 17);
  full.env = "staging";
  full.projectRoot = "/work/shop";
  full.reportId = "20261104-153012-login";
  full.collectionRunId = "c-1";
  full.gitHead = "abc";
  full.gitDirty = true;
  EXPECT_EQ(runs::write_test_history_entry_json(full),
            R"({"testId":"login","env":"staging","projectRoot":"/work/shop","status":"passed",)"
            R"("runId":"play-1","reportId":"20261104-153012-login","at":17,"durationMs":3200,)"
            R"("collectionRunId":"c-1","gitHead":"abc","gitDirty":true})");
}

TEST(HistoryLines, TheReaderKeepsEveryGoodLineAndSkipsTheRest) {
  TempDir dir;
  const std::string good = R"({"testId":"a","status":"passed","runId":"r","at":1,"durationMs":2})";
  const fs::path file = dir.write(
      "test-history.jsonl",
      good + "\n" +  // kept
          R"({"testId":"b","status":"s","runId":"r","at":1,"durationMs":2,"x":[1]})"
          "\r\n"       // extra key
          "\n   \n" +  // blank
          R"({"testId":"c","status":"s","runId":"r","at":1})"
          "\n"  // no duration
          R"({"testId":"d","status":"s","runId":"r","at":1,"durationMs":-2})"
          "\n"  // negative
          R"({"testId":"e","status":"s","runId":"r","at":1,"durationMs":2.5})"
          "\n"  // fraction
          R"({"testId":"f","testId":"g","status":"s","runId":"r","at":1,"durationMs":2})"
          "\n"
          R"({"testId":"h","status":"s","runId":"r","at":1,"durationMs":2} x)"
          "\n"
          "{\"testId\":\"\xff\",\"status\":\"s\",\"runId\":\"r\",\"at\":1,\"durationMs\":2}\n"
          R"({"testId":"i","env":null,"status":"s","runId":"r","at":1,"durationMs":2})"
          "\n"
          R"({"testId":"j","status":"s","runId":"r","at":1,"dura)");
  const auto entries = runs::read_test_history(file);
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.testId);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "i"}));
  EXPECT_FALSE(entries[0].gitDirty);
  EXPECT_FALSE(entries[2].env);
  EXPECT_TRUE(runs::read_test_history(dir.path() / "missing.jsonl").empty());
}

TEST(HistoryFile, SitsBesideTheRunsFolder) {
  EXPECT_EQ(runs::test_history_path("/state/velkor-test/test-runs"),
            fs::path("/state/velkor-test/test-history.jsonl"));
  EXPECT_EQ(runs::test_history_path("runs"), fs::path("runs/test-history.jsonl"));
}

TEST(HistoryFile, CompactsPastTwoMebibytesToTheNewestValidLines) {
  TempDir dir;
  const fs::path file = dir.path() / "test-history.jsonl";
  const std::string appended = runs::write_test_history_entry_json(entry("next", 7)) + "\n";
  // Valid lines (with a key the reader ignores), one broken line, and blanks, so that the next
  // append ends exactly at the limit.
  const std::string padded =
      R"({"testId":"pad","status":"passed","runId":"p","at":5,"durationMs":1,"junk":"x"})";
  std::string text = "{\"testId\":\n";
  while (text.size() + padded.size() + 1 + appended.size() + 2 <= runs::kHistoryCompactBytes) {
    text += padded + "\n";
  }
  text += std::string(runs::kHistoryCompactBytes - appended.size() - text.size() - 1, ' ') + "\n";
  dir.write("test-history.jsonl", text);
  ASSERT_TRUE(runs::append_test_history_line(file, entry("next", 7)));
  EXPECT_EQ(fs::file_size(file), runs::kHistoryCompactBytes);
  const std::size_t before = runs::read_test_history(file).size();
  EXPECT_GT(before, runs::kHistoryKeptEntries);
  // One byte more compacts to the newest 5000 entries, in file order.
  ASSERT_TRUE(runs::append_test_history_line(file, entry("last", 9)));
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), runs::kHistoryKeptEntries);
  const auto entries = runs::read_test_history(file);
  EXPECT_EQ(entries.back().testId, "last");
  EXPECT_EQ(entries[entries.size() - 2].testId, "next");
  // Lines are rewritten from their entries: the ignored key is gone.
  EXPECT_EQ(lines.front(),
            R"({"testId":"pad","status":"passed","runId":"p","at":5,"durationMs":1})");
}

TEST(HistoryFile, AFileOfNothingValidIsNeverEmptiedByACompaction) {
  TempDir dir;
  const fs::path file = dir.path() / "test-history.jsonl";
  // A file past the limit whose only line is one unbroken run of bad bytes.
  std::string bad(runs::kHistoryCompactBytes + 10, '\xff');
  dir.write("test-history.jsonl", bad);
  ASSERT_TRUE(runs::append_test_history_line(file, entry("kept", 1)));
  const auto entries = runs::read_test_history(file);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].testId, "kept");
}

TEST(HistoryFile, ProcessesAppendingAtOnceLoseAndTearNoLine) {
  TempDir dir;
  const fs::path file = dir.path() / "test-history.jsonl";
  constexpr int kProcesses = 4;
  constexpr int kLines = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kLines; ++i) {
        runs::HistoryEntry e = entry(fmt::format("p{}", p), i, std::string(200 + p * 37, 'r'));
        if (!runs::append_test_history_line(file, e)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = lines_of(file);
  const auto entries = runs::read_test_history(file);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kLines));
  EXPECT_EQ(entries.size(), lines.size());
  // Each process's lines stand in its own order.
  std::map<std::string, std::int64_t> last;
  for (const auto& e : entries) {
    auto [it, fresh] = last.try_emplace(e.testId, -1);
    EXPECT_EQ(e.at, it->second + 1) << e.testId;
    it->second = e.at;
  }
}

TEST(HistoryFile, AFailedAppendNamesTheFileAndLeavesNothing) {
  TempDir dir;
  dir.write("taken", "a file where the folder should be");
  auto refused =
      runs::append_test_history_line(dir.path() / "taken" / "test-history.jsonl", entry("a", 1));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("could not create"), std::string::npos)
      << refused.error().text();
  // A link in the history's place is never written through.
  dir.write("real.jsonl", "");
  fs::create_symlink(dir.path() / "real.jsonl", dir.path() / "test-history.jsonl");
  auto linked = runs::append_test_history_line(dir.path() / "test-history.jsonl", entry("a", 1));
  ASSERT_FALSE(linked);
  EXPECT_EQ(testing::read_file(dir.path() / "real.jsonl"), "");
}

// A disk that fills up in the middle of a line (a small tmpfs mounted for the test): the line
// is taken back whole, and the failure says that the disk is full.
TEST(HistoryFile, AnAppendThatFillsTheDiskSaysSoAndLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path folder = dir.path() / "disk";
  testing::TmpfsMount disk(folder, false);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the test here: " << disk.error();
  // Lines that end a little short of a page, so that the next one must start another page.
  const std::string line = runs::write_test_history_entry_json(entry("checkout", 1)) + "\n";
  std::string text;
  while (text.size() + line.size() < 4096) text += line;
  const fs::path file = folder / "test-history.jsonl";
  dir.write("disk/test-history.jsonl", text);
  disk.fill(0);
  auto full = runs::append_test_history_line(file, entry("checkout", 2));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(),
            "could not append to " + file.string() + ": No space left on device");
  EXPECT_EQ(testing::read_file(file), text);
}

TEST(HistoryQuery, OneTestsRunsNewestFirst) {
  TempDir dir;
  const fs::path file = dir.path() / "test-history.jsonl";
  const fs::path root = dir.path() / "shop";
  fs::create_directories(root);
  std::vector<runs::HistoryEntry> all;
  for (int i = 0; i < 300; ++i) all.push_back(entry("login", 1000 + i, fmt::format("r{}", i)));
  all.push_back(entry("login", 50, "same-a"));
  all.push_back(entry("login", 50, "same-b"));
  all.push_back(entry("checkout", 5000));
  runs::HistoryEntry rooted = entry("login", 9000, "rooted");
  rooted.projectRoot = (dir.path() / "shop" / "." / "").string();
  rooted.env = "staging";
  all.push_back(rooted);
  for (const auto& e : all) ASSERT_TRUE(runs::append_test_history_line(file, e));

  const auto newest = runs::test_history_for_test(file, "login", std::nullopt, std::nullopt, 500);
  ASSERT_EQ(newest.size(), runs::kHistoryQueryLimit);
  EXPECT_EQ(newest[0].runId, "rooted");
  EXPECT_EQ(runs::test_history_for_test(file, "login", std::nullopt, std::nullopt, 0).size(), 1u);
  // Equal times keep their file order.
  std::vector<runs::HistoryEntry> equal;
  for (const auto& e : runs::read_test_history(file)) {
    if (e.at == 50) equal.push_back(e);
  }
  ASSERT_EQ(equal.size(), 2u);
  EXPECT_EQ(equal[0].runId, "same-a");
  // A root spelled differently still names the folder; entries without a root drop out.
  const auto by_root = runs::test_history_for_test(file, "login", std::nullopt, root, 10);
  ASSERT_EQ(by_root.size(), 1u);
  EXPECT_EQ(by_root[0].runId, "rooted");
  EXPECT_EQ(
      runs::test_history_for_test(file, "login", std::string("prod"), std::nullopt, 10).size(), 0u);
  // An id spelled with an escape is the same id; the id elsewhere in a line is not.
  {
    std::FILE* f = std::fopen(file.c_str(), "a");
    std::fputs(R"({"testId":"\u006cogin","status":"passed","runId":"escaped","at":9500,)"
               R"("durationMs":1})"
               "\n"
               R"({"testId":"other","env":"login","status":"passed","runId":"elsewhere",)"
               R"("at":9600,"durationMs":1})"
               "\n",
               f);
    std::fclose(f);
  }
  const auto spelled = runs::test_history_for_test(file, "login", std::nullopt, std::nullopt, 2);
  ASSERT_EQ(spelled.size(), 2u);
  EXPECT_EQ(spelled[0].runId, "escaped");
  EXPECT_EQ(spelled[1].runId, "rooted");
  EXPECT_EQ(
      runs::test_history_for_test(file, "login", std::string("staging"), std::nullopt, 10).size(),
      1u);
}

TEST(PrivateStateFolder, CreatedPrivateAndRefusedWhenNotOurOwn) {
  TempDir dir;
  const auto made = util::private_state_dir((dir.path() / "xdg").string(), std::nullopt);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, dir.path() / "xdg" / "velkor-test");
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A looser folder is made private again.
  ::chmod(made->c_str(), 0755);
  ASSERT_TRUE(util::private_state_dir((dir.path() / "xdg").string(), std::nullopt));
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A relative XDG_STATE_HOME is ignored in favour of HOME.
  const auto home = util::private_state_dir(std::string("relative"), dir.path().string());
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_EQ(*home, dir.path() / ".local" / "state" / "velkor-test");
  // A link in the folder's place is refused, wherever it points.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "linked");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "linked" / "velkor-test");
  const auto link = util::private_state_dir((dir.path() / "linked").string(), std::nullopt);
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().text().find("is a symbolic link"), std::string::npos)
      << link.error().text();
  // A file in its place.
  dir.write("file/velkor-test", "x");
  const auto file = util::private_state_dir((dir.path() / "file").string(), std::nullopt);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().text().find("is not a folder"), std::string::npos) << file.error().text();
  EXPECT_FALSE(util::private_state_dir(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace velkor::collections
