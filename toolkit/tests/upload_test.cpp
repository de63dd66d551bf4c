// Upload folder rules and file choice on real files: links, FIFOs, hard links, hidden names,
// the repository's ignore rules, the limits, and the folders that may never serve uploads.
#include "upload/upload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace velkor::upload {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Stands alone when no folder was given or the one given does not exist, and serves as the opening
// of the longer message that lists why folders were refused.
const std::string kNoFolder =
    "no folder is allowed for uploads: your MCP client advertised no project root (a folder with "
    ".velkor/ or a git repository) and the user added no upload folder in Velkor \u2192 Settings "
    "\u2192 Developer";
// Covers both the home folder and its parents, so the folder test expects it twice in one message.
const std::string kHomeRefusal =
    "the home folder as a whole, or a folder that contains it, cannot be an upload folder: use "
    "the folder that holds the files to attach (for example Pictures/Screenshots)";
const std::string kDataRefusal =
    "Velkor's own data folder, a folder that contains it, or a system application-data folder "
    "(Library, AppData, .config, .local/share) cannot be an upload folder";
const std::string kIgnored =
    "the project's .gitignore matches it, so it is not for sharing; ask the user to add its "
    "folder in Velkor \u2192 Settings \u2192 Developer with ignored files allowed";

// One sentence for a missing file, a file outside and a file behind a link, so the answer does not
// tell the caller which of them it was.
std::string not_inside(const std::string& path) {
  return quote_path(path) +
         " is not a file inside a folder allowed for uploads: it does not exist, or it is outside "
         "your project root and the folders the user added";
}
// Builds the expected text with quote_path itself, so long or odd paths are cut and escaped as in
// the real message. The quoting therefore has its own literal checks in PathsThatAreRefused.
std::string refused(const std::string& path, const std::string& reason) {
  return "refused " + quote_path(path) + ": " + reason;
}

// Gives a test its own home and project folder and passes them in through the guard, so the rules
// are tried on these and not on the home of whoever runs the tests. The two temporary folders are
// members and last as long as the fixture.
struct UploadFixture {
  UploadFixture() {
    // The members are already built when this body runs. Canonical paths are taken because the
    // temporary folder may itself be reached through a link, and later comparisons are with
    // canonical paths.
    home = fs::canonical(home_dir.path());
    root = fs::canonical(project.path());
    guard.home = home;
    guard.app_data_folders = {home / ".config" / "velkor", home / ".config",
                              home / ".local" / "share"};
  }
  fs::path write(const std::string& relative, const std::string& content = "content") {
    return project.write(relative, content);
  }
  Result<std::vector<UploadFile>> choose(std::vector<std::string> paths,
                                         std::vector<UploadFolder> folders = {}) {
    // An empty list stands for the project root with ignored files refused. A test that needs a
    // truly empty list must call allowed_upload_folders directly.
    if (folders.empty()) folders = {{root, false}};
    return choose_upload_file(paths, folders, limits, guard);
  }
  std::string refusal(std::vector<std::string> paths, std::vector<UploadFolder> folders = {}) {
    auto got = choose(std::move(paths), std::move(folders));
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns a string. An unexpected success gives empty text, which then fails the
    // comparison as well.
    EXPECT_FALSE(got);
    return got ? std::string() : got.error().text();
  }

  TempDir home_dir{"velkor-home"};
  TempDir project{"velkor-upload"};
  fs::path home, root;
  UploadGuardLocations guard;
  // In order: bytes for one file, bytes for the whole upload, and the number of files. The tests
  // on limits depend on these numbers.
  UploadLimits limits{1048576, 2097152, 10};
};

TEST(UploadFolders, UsableAndRefusedFolders) {
  UploadFixture f;
  EXPECT_EQ(allowed_upload_folders({}, f.guard).error().text(), kNoFolder);
  // A folder that does not exist is passed over without a reason, so the text equals the one for
  // an empty list.
  EXPECT_EQ(allowed_upload_folders({{f.root / "missing", false}}, f.guard).error().text(),
            kNoFolder);
  // The folders are created first because a missing one would be skipped silently and its refusal
  // never seen.
  std::filesystem::create_directories(f.home / ".config" / "velkor");
  std::filesystem::create_directories(f.home / "Pictures" / "Screenshots");
  // Six folders go in and five reasons come out, in the order given. The last folder was never
  // created and so adds none. The home refusal appears twice, once for home and once for its
  // parent, because repeated reasons are not merged.
  EXPECT_EQ(allowed_upload_folders({{"relative/folder", false},
                                    {"/", false},
                                    {f.home, false},
                                    {f.home.parent_path(), false},
                                    {f.home / ".config" / "velkor", false},
                                    {f.root / "file-not-folder", false}},
                                   f.guard)
                .error()
                .text(),
            kNoFolder +
                " (refused: a folder that is not an absolute path on a local drive; the "
                "file-system root cannot be an upload folder; " +
                kHomeRefusal + "; " + kHomeRefusal + "; " + kDataRefusal + ")");
  // One usable folder is enough for success: .config is dropped without an error. Being under home
  // is no fault in itself.
  auto inside_home = allowed_upload_folders(
      {{f.home / ".config", false}, {f.home / "Pictures" / "Screenshots", false}}, f.guard);
  ASSERT_TRUE(inside_home) << inside_home.error().text();
  ASSERT_EQ(inside_home->size(), 1u);
  EXPECT_EQ(inside_home->front().canonical, f.home / "Pictures" / "Screenshots");

  // Two spellings of one folder keep the first; letter case makes another folder here.
  fs::create_directory_symlink(f.root, f.home_dir.path() / "linked");
  // The first entry decides the flag as well as the spelling, so ignored files are allowed
  // although the second entry says no.
  auto twice =
      allowed_upload_folders({{f.home_dir.path() / "linked", true}, {f.root, false}}, f.guard);
  ASSERT_EQ(twice->size(), 1u);
  EXPECT_EQ(twice->front().given, f.home_dir.path() / "linked");
  EXPECT_TRUE(twice->front().allow_ignored);
  // Whole path components are compared: a folder whose name is the root's plus one letter does not
  // contain what lies in the root.
  EXPECT_FALSE(path_under(f.root / "a", fs::path(f.root.string() + "X")));
  EXPECT_EQ(*path_under(f.root / "a" / "b", f.root), (std::vector<std::string>{"a", "b"}));
  // A folder is under itself with no parts left, which is an empty list and not the absent value
  // of the case above.
  EXPECT_EQ(*path_under(f.root, f.root), std::vector<std::string>{});
  // Matches although x was never created, so the file need not exist to be recognised.
  EXPECT_TRUE(inside_guard_location(f.guard.app_data_folders, f.home / ".config" / "x"));
  EXPECT_FALSE(inside_guard_location(f.guard.app_data_folders, f.home / "Documents" / "x"));
}

TEST(UploadFolders, GuardLocationsFromTheEnvironment) {
  // Names each variable that this test sets or unsets; one that is changed in addition belongs
  // here too. As the first local it is destroyed last.
  const ScopedEnv saved[] = {ScopedEnv("HOME"), ScopedEnv("XDG_CONFIG_HOME"),
                             ScopedEnv("XDG_DATA_HOME"), ScopedEnv("XDG_STATE_HOME"),
                             ScopedEnv("VELKOR_DEV_DIR")};
  ::unsetenv("XDG_STATE_HOME");
  TempDir home("velkor-env-home");
  TempDir dev("velkor-env-dev");
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_DATA_HOME", (dev.path() / "data").c_str(), 1);
  ::setenv("VELKOR_DEV_DIR", dev.path().c_str(), 1);
  // The environment is read during this call, so the variables must be set before it. The last
  // check calls again and sees the new value, which means nothing is kept between calls.
  const UploadGuardLocations guard = upload_guard_locations();
  const fs::path h = fs::canonical(home.path());
  EXPECT_EQ(guard.home, h);
  // An unset variable leaves this empty, while the list below falls back to .config under home.
  EXPECT_FALSE(guard.xdg_config_home);
  EXPECT_EQ(guard.system_git_config, fs::path("/etc/gitconfig"));
  // The order matters, as vectors are compared element by element. XDG_DATA_HOME is used as set,
  // and the unset XDG_STATE_HOME becomes .local/state under home.
  const std::vector<fs::path> expected = {h / ".config" / "velkor", fs::canonical(dev.path()),
                                          h / ".config", dev.path() / "data",
                                          h / ".local" / "state"};
  EXPECT_EQ(guard.app_data_folders, expected);
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  // A relative value counts as unset, as the XDG base directory rules ask.
  EXPECT_FALSE(upload_guard_locations().xdg_config_home);
}

TEST(UploadFiles, PathsThatAreRefused) {
  UploadFixture f;
  f.write("notes/a.txt");
  f.write("notes/.env");
  f.write(".cache/x.txt");
  f.write(".velkor/config.json", "{}");
  // Two dots inside a name are not a parent step, so this file must be accepted further down.
  f.write("b..txt");
  // 1025 characters are too many for a path, while 1024 are usable and merely name no file. The
  // string with a NUL needs its explicit length, or it would end after the first letter. A
  // backslash also separates parts, so ..\x.txt counts as a parent step. The parent rule answers
  // before any lookup: a/../b.txt names nothing that exists and still gets that message. Hidden
  // names are refused in folders as well as in the file name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"   ", refused("   ", "not a usable path")},
      {std::string(1025, 'a'), refused(std::string(1025, 'a'), "not a usable path")},
      {std::string("a\0b", 3), refused(std::string("a\0b", 3), "not a usable path")},
      {"a/../b.txt",
       refused("a/../b.txt", "a path with .. is never accepted: name the file under its folder")},
      {"..\\x.txt",
       refused("..\\x.txt", "a path with .. is never accepted: name the file under its folder")},
      {"notes/.env", refused("notes/.env",
                             "hidden files and folders (a name starting with a dot, such as .env, "
                             ".git or .velkor) are never uploaded")},
      {".cache/x.txt", refused(".cache/x.txt",
                               "hidden files and folders (a name starting with a dot, such as "
                               ".env, .git or .velkor) are never uploaded")},
      {".velkor/config.json", refused(".velkor/config.json",
                                      "hidden files and folders (a name starting with a dot, "
                                      "such as .env, .git or .velkor) are never uploaded")},
      {f.root.string(), refused(f.root.string(), "that is a folder, not a file")},
      {"notes", refused("notes", "not a regular file")},
      {"missing.txt", not_inside("missing.txt")},
      {"/etc/hostname", not_inside("/etc/hostname")},
      {std::string(1024, 'a'), not_inside(std::string(1024, 'a'))},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(f.refusal({path}), text) << path;
  EXPECT_TRUE(f.choose({"b..txt"}));
  EXPECT_EQ(f.refusal({}), "paths must name at least one file");
  // Names are counted as given: the same file eleven times is eleven files, and ten times is
  // accepted below.
  EXPECT_EQ(f.refusal(std::vector<std::string>(11, "notes/a.txt")),
            "at most 10 files per upload, got 11");
  EXPECT_TRUE(f.choose(std::vector<std::string>(10, "b..txt")));
  EXPECT_EQ(quote_path("say \"hi\"\\\u200b"), "\"say \\\"hi\\\"\\\\\\u{200b}\"");
  // 122 characters are two quotes around 120 letters: a longer path is cut at 120 with no mark,
  // here from 130.
  std::string cut(122, 'q');
  cut.front() = cut.back() = '"';
  EXPECT_EQ(quote_path(std::string(130, 'q')), cut);
}

TEST(UploadFiles, LinksFifosAndHardLinks) {
  UploadFixture f;
  const fs::path real = f.write("shots/a.png", "png bytes");
  // The target is an ordinary file in the same allowed folder, so the link alone is the reason for
  // the refusal. The next line does the same with a folder on the way.
  fs::create_symlink(real, f.root / "shots" / "link.png");
  fs::create_directory_symlink(f.root / "shots", f.root / "linked-shots");
  // The FIFO must exist, or the message would be the one for a missing file. Opening one for
  // reading normally waits for a writer, and there is none here, so a blocking open would hang the
  // test.
  ASSERT_EQ(::mkfifo((f.root / "pipe.txt").c_str(), 0600), 0);
  const fs::path twice = f.write("twice.txt");
  // A hard link has no original: the second name raises the link count of twice.txt too, so the
  // file is refused under its first name.
  fs::create_hard_link(twice, f.root / "second-name.txt");

  EXPECT_EQ(f.refusal({"shots/link.png"}), not_inside("shots/link.png"));
  EXPECT_EQ(f.refusal({"linked-shots/a.png"}), not_inside("linked-shots/a.png"));
  EXPECT_EQ(f.refusal({"pipe.txt"}), refused("pipe.txt", "not a regular file"));
  EXPECT_EQ(f.refusal({"twice.txt"}),
            refused("twice.txt",
                    "it has more than one hard link, so its name here is not the only one it has: "
                    "copy it to a new file first"));
  // A file outside every folder, reached through a link inside one, is not read.
  TempDir outside("velkor-outside");
  outside.write("secret.txt", "outside");
  fs::create_symlink(outside.path() / "secret.txt", f.root / "out.txt");
  EXPECT_EQ(f.refusal({"out.txt"}), not_inside("out.txt"));

  // The folder as given through a link serves its files, found by either spelling.
  fs::create_directory_symlink(f.root, f.home_dir.path() / "project-link");
  // Links count below the allowed folder, not in the spelling of the folder itself, which is
  // resolved first.
  const std::vector<UploadFolder> linked = {{f.home_dir.path() / "project-link", false}};
  auto through_link =
      f.choose({(f.home_dir.path() / "project-link" / "shots" / "a.png").string()}, linked);
  ASSERT_TRUE(through_link) << through_link.error().text();
  EXPECT_EQ(through_link->front().bytes, "png bytes");
  EXPECT_TRUE(f.choose({(f.root / "shots" / "a.png").string()}, linked));
}

TEST(UploadFiles, NamesTypesAndLimits) {
  UploadFixture f;
  f.write("Photo.JPG", "jpeg");
  f.write("backup.tar.gz", "gz");
  f.write("README", "readme");
  f.write("notes.MD", "md");
  // The \x escape takes as many hex digits as follow; it ends after 01 because w is not one.
  f.write("name\x01with-control.txt", "x");
  auto files =
      f.choose({"Photo.JPG", "backup.tar.gz", "README", "notes.MD", "name\x01with-control.txt"});
  ASSERT_TRUE(files) << files.error().text();
  // The extension is compared without regard to case, as JPG and MD show. Of several extensions
  // the last decides, so tar.gz is gzip, and a name without one gets the general binary type.
  EXPECT_EQ((*files)[0].mime_type, "image/jpeg");
  EXPECT_EQ((*files)[1].mime_type, "application/gzip");
  EXPECT_EQ((*files)[2].mime_type, "application/octet-stream");
  EXPECT_EQ((*files)[3].mime_type, "text/plain");
  // The file is found under its real name, and the control character is dropped from the name that
  // is reported.
  EXPECT_EQ((*files)[4].name, "namewith-control.txt");
  EXPECT_EQ((*files)[0].bytes, "jpeg");
  // A name with nothing visible in it is replaced, so the upload never has a blank name here; long
  // names are cut to 200 characters.
  EXPECT_EQ(upload_file_name("   "), "file");
  EXPECT_EQ(upload_file_name(std::string(250, 'n')), std::string(200, 'n'));
  // The leading dot does not start an extension, so bashrc is not looked up as one.
  EXPECT_EQ(mime_type_for(".bashrc"), "application/octet-stream");

  // Exactly at the limit for one file, and one byte over it in the next line, so a change from
  // "larger than" to "at least" would be noticed.
  f.write("exact.bin", std::string(1048576, 'e'));
  f.write("over.bin", std::string(1048577, 'o'));
  f.write("third.bin", std::string(900000, 't'));
  EXPECT_TRUE(f.choose({"exact.bin"}));
  EXPECT_EQ(f.refusal({"over.bin"}), refused("over.bin", "it is larger than 1 MB"));
  // Two times 1048576 is exactly the 2097152 allowed in total, so the third file is what goes
  // over. The repeated file counts twice.
  EXPECT_EQ(f.refusal({"exact.bin", "exact.bin", "third.bin"}),
            "the files add up to more than 2 MB: upload fewer files at a time");
  f.write("empty.txt", "");
  EXPECT_EQ(f.choose({"empty.txt"})->front().bytes, "");
}

struct IgnoreCase {
  std::string path;
  bool ignored;
};

TEST(UploadIgnore, GitignoreRulesFromTheTopDown) {
  UploadFixture f;
  fs::create_directories(f.root / ".git" / "info");
  // The last matching rule wins, so !keep.log brings keep.log back. !logs/keep.txt cannot, because
  // its folder logs/ is already ignored. Build/ also covers build/, so letter case does not count,
  // and the leading slash ties anchored.txt to the top folder.
  f.write(".gitignore",
          "# comment\n*.log\n!keep.log\nlogs/\n!logs/keep.txt\nBuild/\n/anchored.txt\n");
  // Rules in a subfolder hold from there down: sub/local.txt is ignored and local.txt at the top
  // is not.
  f.write("sub/.gitignore", "local.txt\n");
  f.write(".git/info/exclude", "excluded.txt\n");
  for (const char* name :
       {"app.log", "keep.log", "logs/keep.txt", "build/out.txt", "logs", "anchored.txt",
        "sub/anchored.txt", "sub/local.txt", "local.txt", "excluded.txt", "sub/deep/app.log"})
    f.write(name);
  const std::vector<IgnoreCase> cases = {
      {"app.log", true},          {"keep.log", false},    {"logs/keep.txt", true},
      {"build/out.txt", true},    {"anchored.txt", true}, {"sub/anchored.txt", false},
      {"sub/local.txt", true},    {"local.txt", false},   {"excluded.txt", true},
      {"sub/deep/app.log", true},
  };
  for (const IgnoreCase& c : cases) {
    // With no parts the root itself is asked about, which must succeed as well.
    auto got = check_ignore_rules(f.root, {}, f.guard);
    ASSERT_TRUE(got);
    std::vector<std::string> parts;
    // Iterating over a path gives its components, the form the check expects.
    for (const auto& p : fs::path(c.path)) parts.push_back(p.string());
    auto verdict = check_ignore_rules(f.root, parts, f.guard);
    // Tests whether the rules could be read at all; the answer itself is the bool compared on the
    // next line.
    ASSERT_TRUE(verdict) << c.path << ": " << verdict.error().text();
    EXPECT_EQ(*verdict, c.ignored) << c.path;
  }
  EXPECT_EQ(f.refusal({"app.log"}), refused("app.log", kIgnored));
  EXPECT_TRUE(f.choose({"keep.log"}));
  EXPECT_TRUE(f.choose({"app.log"}, {{f.root, true}}));  // ignored files allowed
  // The file named "logs" is no folder, so "logs/" does not refuse it.
  std::filesystem::remove_all(f.root / "logs");
  f.write("logs", "a file");
  EXPECT_TRUE(f.choose({"logs"}));

  // The user's global excludes file, named with "~/".
  f.home_dir.write(".gitconfig",
                   "[user]\nname = x\n[core]\n  excludesFile = ~/global.ignore ; c\n");
  // The pattern applies only if the config was read correctly: ~ is the guard's home, and the
  // comment after the semicolon is not part of the file name.
  f.home_dir.write("global.ignore", "*.secret\n");
  f.write("key.secret");
  EXPECT_EQ(f.refusal({"key.secret"}), refused("key.secret", kIgnored));
  f.home_dir.write(".gitconfig", "[core]\n\texcludesfile = \"relative.ignore\"\n");
  // The config now names another file, which was not created, so the earlier pattern no longer
  // holds. This also shows that the config is read anew for each choice, and that the key's letter
  // case may differ.
  EXPECT_TRUE(f.choose({"key.secret"}));
}

TEST(UploadIgnore, RepositoriesThatCannotBeRead) {
  UploadFixture f;
  f.write("a.txt");
  // One long comment that ignores nothing, one byte over 1024 KB. It is refused for its size
  // alone: rules that cannot be read count against the file.
  f.write(".gitignore", std::string(1048577, '#'));
  fs::create_directory(f.root / ".git");
  EXPECT_EQ(f.refusal({"a.txt"}),
            refused("a.txt",
                    "a .gitignore on its way is bigger than 1024 KB, so what it ignores "
                    "cannot be known"));
  // Both are removed so that the next refusal comes from the linked .git and not from the size of
  // the old rules.
  fs::remove(f.root / ".gitignore");
  fs::remove(f.root / ".git");
  TempDir elsewhere("velkor-git");
  fs::create_directory_symlink(elsewhere.path(), f.root / ".git");
  const std::string not_described =
      "its .git is a link or a file git's `gitdir:` does not describe, so what the repository "
      "ignores cannot be known";
  EXPECT_EQ(f.refusal({"a.txt"}), refused("a.txt", not_described));
  fs::remove(f.root / ".git");
  // A plain file is allowed as .git only when it holds a gitdir: line, as in the worktree test
  // below.
  f.write(".git", "not a pointer\n");
  EXPECT_EQ(f.refusal({"a.txt"}), refused("a.txt", not_described));
  ASSERT_EQ(::mkfifo((f.root / ".gitignore").c_str(), 0600), 0);
  // With .git gone the refusal can only come from the FIFO, so .gitignore is also consulted
  // outside a repository. As above, a blocking open of it would wait for a writer.
  fs::remove(f.root / ".git");
  EXPECT_EQ(f.refusal({"a.txt"}),
            refused("a.txt",
                    "a .gitignore on its way is a link or not a plain file, so what it "
                    "ignores cannot be known"));
}

TEST(UploadIgnore, WorktreePointersReadBothExcludeFiles) {
  UploadFixture f;
  TempDir main_repo("velkor-main");
  fs::create_directories(main_repo.path() / ".git" / "info");
  // Lays out by hand what git keeps for a linked worktree: the shared .git folder and, inside it,
  // a private folder for the worktree w.
  fs::create_directories(main_repo.path() / ".git" / "worktrees" / "w" / "info");
  main_repo.write(".git/info/exclude", "common.txt\n");
  main_repo.write(".git/worktrees/w/info/exclude", "own.txt\n");
  // Relative to the folder that holds it: two steps up from .git/worktrees/w is .git, where the
  // shared exclude file lies.
  main_repo.write(".git/worktrees/w/commondir", "../..\n");
  // The project's .git is a file that points to the private folder. From there commondir leads to
  // the shared one, so each exclude file contributes one ignored name.
  f.write(".git", "gitdir: " + (main_repo.path() / ".git" / "worktrees" / "w").string() + "\n");
  f.write("common.txt");
  f.write("own.txt");
  f.write("free.txt");
  EXPECT_EQ(f.refusal({"common.txt"}), refused("common.txt", kIgnored));
  EXPECT_EQ(f.refusal({"own.txt"}), refused("own.txt", kIgnored));
  // Named in neither exclude file, which shows that following the pointer does not refuse files in
  // general.
  EXPECT_TRUE(f.choose({"free.txt"}));
}

}  // namespace
}  // namespace velkor::upload
