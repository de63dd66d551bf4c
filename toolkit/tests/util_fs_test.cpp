/*
 * Runs the file helpers on real files, links, folders and pipes, with a new temporary folder for
 * each test. The writers are judged by reading the target back and by listing its folder, so a
 * leftover temporary shows up as an extra name. write_file_atomic returns an error, which makes
 * ASSERT_FALSE the check for success; read_regular_file returns a result that is true on success
 * and otherwise holds a refusal. read_file_tail gives only text, with an empty string for whatever
 * it does not read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "temp_dir.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

using namespace velkor::util;
using velkor::testing::read_file;
using velkor::testing::TempDir;
namespace fs = std::filesystem;

namespace {
// Lists the entries themselves without following links, so a dangling link counts as well. The
// iterator's order is unspecified; sorting lets callers compare with a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST(WriteFileAtomic, WritesReplacesAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir.path() / "report.json";
  ASSERT_FALSE(write_file_atomic(target, "one"));
  ASSERT_FALSE(write_file_atomic(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.json"});
}

TEST(WriteFileAtomic, NeverTouchesUnrelatedFiles) {
  // Files whose names a naive temporary naming would reuse stay untouched.
  TempDir dir;
  // report.json with its extension swapped for .tmp, or notes with .tmp added, would land on one
  // of these two files.
  dir.write("report.tmp", "user data");
  dir.write("notes.tmp", "more user data");
  ASSERT_FALSE(write_file_atomic(dir.path() / "report.json", "{}"));
  ASSERT_FALSE(write_file_atomic(dir.path() / "report.html", "<p>"));
  ASSERT_FALSE(write_file_atomic(dir.path() / "notes", "n"));
  EXPECT_EQ(read_file(dir.path() / "report.tmp"), "user data");
  EXPECT_EQ(read_file(dir.path() / "notes.tmp"), "more user data");
  EXPECT_EQ(read_file(dir.path() / "report.html"), "<p>");
  // Two files from the user plus three written targets; a sixth name would be a leftover
  // temporary.
  EXPECT_EQ(names_in(dir.path()).size(), 5u);
}

TEST(WriteFileAtomic, MissingFolderFailsAndLeavesNothing) {
  TempDir dir;
  // The missing parent folder is reported as an error and is not created, which the empty listing
  // below confirms.
  EXPECT_TRUE(write_file_atomic(dir.path() / "no" / "x.json", "{}"));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(WriteFileAtomic, ReplacesALinkRatherThanWritingThroughIt) {
  TempDir dir;
  dir.write("real.txt", "keep");
  fs::create_symlink(dir.path() / "real.txt", dir.path() / "out.txt");
  ASSERT_FALSE(write_file_atomic(dir.path() / "out.txt", "new"));
  EXPECT_EQ(read_file(dir.path() / "real.txt"), "keep");
  // The write took over the name itself: out.txt stopped being a link, and the file it pointed to
  // kept its text.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
}

TEST(WriteFileAtomic, WithoutReplaceOnlyTheFirstWriterWins) {
  TempDir dir;
  const auto target = dir.path() / "a.json";
  ASSERT_FALSE(write_file_atomic(target, "first", Replace::no));
  EXPECT_EQ(write_file_atomic(target, "second", Replace::no), std::errc::file_exists);
  EXPECT_EQ(read_file(target), "first");
  // A dangling link stands in the place too: it is neither followed nor replaced.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "b.json");
  EXPECT_EQ(write_file_atomic(dir.path() / "b.json", "x", Replace::no), std::errc::file_exists);
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "b.json"}));

  // Many writers of one new file at once: one wins, the others are told it exists.
  const auto contested = dir.path() / "c.json";
  // Every writer thread adds to one of these two, so they have to be atomic.
  std::atomic<int> won{0}, lost{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it while the thread runs. Everything else is captured
    // by reference and must outlive the threads, which the joins below ensure.
    writers.emplace_back([&, i] {
      const auto error = write_file_atomic(contested, std::to_string(i), Replace::no);
      (error ? lost : won)++;
      if (error) {
        EXPECT_EQ(error, std::errc::file_exists);
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(lost.load(), 7);
  // a.json, the link b.json and c.json: the seven losing writers left no temporary either.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

TEST(SamePath, SpellingsAndLinks) {
  TempDir dir;
  fs::create_directories(dir.path() / "shop");
  fs::create_directory_symlink(dir.path() / "shop", dir.path() / "link");
  // shop exists here, so a different spelling or a link to it still leads to the same folder.
  EXPECT_TRUE(same_path(dir.path() / "shop", dir.path() / "./shop/"));
  EXPECT_TRUE(same_path(dir.path() / "shop", dir.path() / "link"));
  // Nothing exists at these paths, so only their text can decide: the dot, the doubled slash and
  // the trailing slash do not count, but letter case does.
  EXPECT_TRUE(same_path("/no/such/./work//shop/", "/no/such/work/shop"));
  EXPECT_FALSE(same_path("/no/such/Shop", "/no/such/shop"));
}

TEST(ProjectRootId, LinksAgreeAndMissingFoldersDigestTheText) {
  TempDir dir;
  fs::create_directories(dir.path() / "shop");
  fs::create_directory_symlink(dir.path() / "shop", dir.path() / "link");
  const auto id = project_root_id(dir.path() / "shop");
  // Eight digest bytes, written as two hex digits each.
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id, project_root_id(dir.path() / "link"));
  const auto digest = sha256("/no/such/folder");
  // With no folder to resolve, the id is the first 8 bytes of the SHA-256 of the path as given.
  EXPECT_EQ(project_root_id("/no/such/folder"), hex_lower(std::span(digest.data(), 8)));
}

TEST(WriteFileAtomic, TargetsUpToTheNameLimitAreWritten) {
  TempDir dir;
  // 255 bytes is the longest file name common Linux file systems accept, so at that length a
  // temporary named by adding to the target's name could not be created.
  for (std::size_t length : {233u, 234u, 255u}) {
    const auto target = dir.path() / std::string(length, 'n');
    ASSERT_FALSE(write_file_atomic(target, "x")) << length;
    ASSERT_FALSE(write_file_atomic(target, "y")) << length;  // over an existing file as well
    EXPECT_EQ(read_file(target), "y");
  }
  EXPECT_EQ(names_in(dir.path()).size(), 3u);  // no temporary left behind
}

TEST(ReadRegularFile, ReadsARegularFileWithinItsLimit) {
  TempDir dir;
  const auto path = dir.write("a.json", "0123456789");
  // The limit is inclusive: ten bytes pass a limit of 10, and an empty file passes a limit of 0 as
  // a success with empty text.
  EXPECT_EQ(read_regular_file(path, 10), "0123456789");
  EXPECT_EQ(read_regular_file(dir.write("empty", ""), 0), "");
}

// Each thing an outside hand can put where a file is expected, refused without being read.
TEST(ReadRegularFile, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  // Two bytes, well within the limit of 10, so link.json can only be refused for being a link.
  const auto real = dir.write("real.json", "{}");
  fs::create_symlink(real, dir.path() / "link.json");
  fs::create_directory(dir.path() / "folder.json");
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here; a
  // reader that did so would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  // One byte over the limit of 10 used below.
  dir.write("big.json", std::string(11, 'x'));
  const std::vector<std::pair<std::string, FileReadRefusal>> cases = {
      {"missing.json", FileReadRefusal::missing}, {"link.json", FileReadRefusal::link},
      {"folder.json", FileReadRefusal::folder},   {"fifo.json", FileReadRefusal::not_regular},
      {"big.json", FileReadRefusal::too_large},
  };
  for (const auto& [name, refusal] : cases) {
    auto read = read_regular_file(dir.path() / name, 10);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().refusal, refusal) << name;
    EXPECT_TRUE(read.error().error) << name;  // a system error for the "(os error N)" form
  }
}

// A tail starts at a whole line: a line the limit cuts is not taken for one of the file's.
TEST(ReadFileTail, StartsAtALineAndRefusesWhatIsNotARegularFile) {
  TempDir dir;
  const auto log = dir.write("log", "first\nsecond\nthird\n");
  fs::create_symlink(log, dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // The log has 19 bytes: lines of 6, 7 and 6. A limit of 13 starts at offset 6, right on
  // "second"; 12 starts one byte later, so the cut "econd" is dropped. 14 starts on the line break
  // that ends "first", which adds nothing. A link, a FIFO and a missing file give the same empty
  // text as a tail without a whole line.
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> cases = {
      {"log", 100, "first\nsecond\nthird\n"},
      {"log", 13, "second\nthird\n"},  // exactly the last two lines
      {"log", 12, "third\n"},
      {"log", 14, "second\nthird\n"},
      {"log", 3, ""},  // inside the last line
      {"link", 100, ""},
      {"fifo", 100, ""},
      {"missing", 100, ""},
  };
  for (const auto& [name, limit, tail] : cases) {
    EXPECT_EQ(read_file_tail(dir.path() / name, limit), tail) << name << " " << limit;
  }
}
