/*
 * Checks how a project's configuration folder and files are found and read, and how names and
 * paths are matched. The disk tests build real folders, links and a pipe in temporary directories;
 * the name and pattern tests work on strings alone. Finding and reading return two layers: the
 * outer one carries an error for something that exists but is refused, the inner one is empty when
 * nothing exists. Where an error text is checked it is compared whole, so new wording fails here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "project/files.hpp"
#include "temp_dir.hpp"

using namespace velkor::project;
using velkor::testing::TempDir;
namespace fs = std::filesystem;

TEST(VelkorFolder, RealFolderLinkFileAndMissing) {
  TempDir real, linked, file, missing;
  fs::create_directory(real.path() / ".velkor");
  EXPECT_EQ(**velkor_folder(real.path()), real.path() / ".velkor");

  // The link leads to a real folder, so it is the link itself that is refused, not its target.
  fs::create_directory_symlink(real.path() / ".velkor", linked.path() / ".velkor");
  EXPECT_EQ(velkor_folder(linked.path()).error().text(),
            (linked.path() / ".velkor").string() +
                " is a symlink: Velkor only reads a real .velkor folder");

  file.write(".velkor", "");
  EXPECT_EQ(velkor_folder(file.path()).error().text(),
            (file.path() / ".velkor").string() + " is not a folder");

  auto none = velkor_folder(missing.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ReadSmallTextFile, LimitsKindsAndEncoding) {
  TempDir dir;
  // The limit is inclusive: 262144 bytes are read, one more is refused.
  const auto exact = dir.write("exact.json", std::string(262144, 'a'));
  const auto over = dir.write("over.json", std::string(262145, 'a'));
  const auto bad = dir.write("bad.json", "\xff\xfe");
  const auto empty = dir.write("empty.json", "");
  fs::create_symlink(exact, dir.path() / "link.json");
  fs::create_directory(dir.path() / "folder");

  EXPECT_EQ((*read_small_text_file(exact))->size(), 262144u);
  EXPECT_EQ(read_small_text_file(over).error().text(),
            over.string() + " is larger than 262144 bytes");
  EXPECT_EQ(read_small_text_file(bad).error().text(),
            "could not read " + bad.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(**read_small_text_file(empty), "");
  EXPECT_EQ(read_small_text_file(dir.path() / "link.json").error().text(),
            (dir.path() / "link.json").string() + " is a symlink: not read");
  EXPECT_EQ(read_small_text_file(dir.path() / "folder").error().text(),
            (dir.path() / "folder").string() + " is not a file");
  EXPECT_FALSE(*read_small_text_file(dir.path() / "absent.json"));
}

// Opening a pipe for reading normally waits for a writer, and none comes here, so a reader that
// simply opened it would hang this test instead of failing it.
TEST(ReadSmallTextFile, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  const auto fifo = dir.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_small_text_file(fifo).has_value());
}

TEST(IsConfigName, Rule) {
  EXPECT_TRUE(is_config_name(std::string(64, 'a')));
  EXPECT_TRUE(is_config_name("Prod_env-1.x"));
  for (const std::string& bad :
       {std::string(65, 'a'), std::string(), std::string("a b"), std::string("ñ")})
    EXPECT_FALSE(is_config_name(bad)) << bad;
}

TEST(GlobMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  // Wildcards count bytes, so a letter of two UTF-8 bytes needs two question marks. Those literals
  // are split because the c after \xA9 would be read as one more hex digit.
  const std::vector<Case> cases = {
      {"*.json", "a.json", true},
      {"*.json", "x/y.json", false},
      {"?", "/", false},
      {"?", "a", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"**/b", "b", true},
      {"**/b", "x/b", true},
      {"**/b", "xb", true},
      {"a/**", "a/", true},
      {"a/**", "a/x/y", true},
      {"a*c", "abbbc", true},
      {"a*c", "ab/c", false},
      {"A", "a", false},
      {"*", "", true},
      {"a?c",
       "a\xC3\xA9"
       "c",
       false},
      {"a??c",
       "a\xC3\xA9"
       "c",
       true},
      {"abc", "ab", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

TEST(LeadingFoldersMatch, Cases) {
  const std::vector<std::string> parts = {"a", "b", "c.json"};
  EXPECT_TRUE(leading_folders_match(parts, 1, "a", true));
  EXPECT_TRUE(leading_folders_match(parts, 2, "a/b", true));
  // The three parts spell the pattern exactly, yet with true as the last argument the full path is
  // no match; with false it is.
  EXPECT_FALSE(leading_folders_match(parts, 3, "a/b/c.json", true));
  EXPECT_TRUE(leading_folders_match(parts, 3, "a/b/c.json", false));
  EXPECT_TRUE(leading_folders_match(parts, 2, "**/b", true));
  EXPECT_TRUE(leading_folders_match(parts, 3, "**/*.json", false));
  EXPECT_FALSE(leading_folders_match(parts, 1, "b", false));
}
