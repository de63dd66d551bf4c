#include "project/gitstate.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "git_repo.hpp"
#include "json/value.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace fs = std::filesystem;
using namespace velkor::project;
using velkor::testing::git;
using velkor::testing::read_file;
using velkor::testing::ScopedEnv;
using velkor::testing::TempDir;

namespace {

void make_executable(const fs::path& file) {
  ::chmod(file.c_str(), 0755);
}

// A script that touches `marker` when run: what a hostile repository would get git to start.
fs::path marker_script(const TempDir& tmp, const fs::path& marker) {
  const auto script = tmp.write("hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  make_executable(script);
  return script;
}

// Real git, isolated from the machine's system and user configuration.
class RealGit : public ::testing::Test {
 protected:
  void SetUp() override { global_config_ = home_.write("gitconfig", ""); }
  fs::path repo(std::string_view name = "repo") {
    const fs::path dir = tmp_.path() / name;
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main", "."});
    return dir;
  }
  void commit(const fs::path& dir, const std::string& file, const std::string& content) {
    std::ofstream(dir / file) << content;
    git(dir, {"add", "--", file});
    git(dir, {"commit", "-q", "-m", "add " + file});
  }

  TempDir home_{"velkor-git-home"};
  TempDir tmp_{"velkor-git"};
  fs::path global_config_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv no_system_{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv global_env_{"GIT_CONFIG_GLOBAL", (home_.path() / "gitconfig").string()};
};

TEST_F(RealGit, CleanRepositoryWithACommit) {
  const auto dir = repo();
  commit(dir, "a.txt", "a\n");
  std::string head = git(dir, {"rev-parse", "HEAD"});
  while (!head.empty() && head.back() == '\n') head.pop_back();
  ASSERT_EQ(head.size(), 40u);
  const auto reading = read_git_state_noted(dir);
  ASSERT_TRUE(reading.state) << reading.note;
  EXPECT_EQ(*reading.state, (GitState{head, false, 0}));
  EXPECT_EQ(reading.note, "");
}

TEST_F(RealGit, DirtyTreeCountsEveryListedEntry) {
  const auto dir = repo();
  commit(dir, "a.txt", "a\n");
  commit(dir, "b.txt", "b\n");
  std::ofstream(dir / "a.txt") << "changed\n";  // modified
  fs::remove(dir / "b.txt");                    // deleted
  std::ofstream(dir / "new.txt") << "new\n";    // untracked
  const auto state = read_git_state(dir);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->head);
  EXPECT_TRUE(state->dirty);
  EXPECT_EQ(state->changed, 3u);
}

TEST_F(RealGit, StateTravelsAsTheReportRecord) {
  const auto dir = repo();
  commit(dir, "a.txt", "a\n");
  std::ofstream(dir / "b.txt") << "b\n";
  const auto state = read_git_state(dir);
  ASSERT_TRUE(state);
  velkor::json::Value report = velkor::json::Value::object();
  velkor::model::git_state_to_value(report, *state);
  const auto back = velkor::model::git_state_from_value(report["git"]);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, state);
  EXPECT_EQ(git_state_summary(*state),
            "Commit " + state->head->substr(0, 7) + ", 1 uncommitted change");
}

TEST_F(RealGit, RepositoryWithoutHeadKeepsItsStatus) {
  const auto dir = repo();
  std::ofstream(dir / "untracked.txt") << "x\n";
  const auto reading = read_git_state_noted(dir);
  ASSERT_TRUE(reading.state) << reading.note;
  EXPECT_EQ(*reading.state, (GitState{std::nullopt, true, 1}));
  EXPECT_NE(reading.note, "");
}

TEST_F(RealGit, FolderWithoutGitEntryHasNoState) {
  const auto reading = read_git_state_noted(tmp_.path());
  EXPECT_FALSE(reading.state);
  EXPECT_EQ(reading.note, "no .git entry");
}

TEST_F(RealGit, GitFileOfALinkedWorktreeIsFollowed) {
  const auto dir = repo();
  commit(dir, "a.txt", "a\n");
  const fs::path linked = tmp_.path() / "linked";
  git(dir, {"worktree", "add", "-q", linked.string()});
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  const auto state = read_git_state(linked);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->head);
  EXPECT_EQ(state->changed, 0u);
}

TEST_F(RealGit, GitFilePointingNowhereHasNoState) {
  const fs::path dir = tmp_.path() / "stray";
  tmp_.write("stray/.git", "gitdir: " + (tmp_.path() / "missing").string() + "\n");
  const auto reading = read_git_state_noted(dir);
  EXPECT_FALSE(reading.state);
  EXPECT_NE(reading.note, "");
}

TEST_F(RealGit, GitFilePointingAtAHostileRepositoryHasNoState) {
  // The configuration git would follow the .git file to is the repository's own: its risky
  // keys are refused as if they were in the folder itself.
  const fs::path marker = tmp_.path() / "ran";
  const auto script = marker_script(tmp_, marker);
  const auto hostile = repo("hostile");
  commit(hostile, "a.txt", "a\n");
  git(hostile, {"config", "core.sshCommand", script.string()});
  const fs::path dir = tmp_.path() / "innocent";
  tmp_.write("innocent/.git", "gitdir: " + (hostile / ".git").string() + "\n");
  const auto reading = read_git_state_noted(dir);
  EXPECT_FALSE(reading.state);
  EXPECT_EQ(reading.note, "the repository's own configuration sets keys that could run a command");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RealGit, RepositoryConfigThatWouldRunACommandIsNotRead) {
  // Each key makes the repository's own configuration able to start a program or reach the
  // network; the probe turns the state away before status could trigger any of it.
  const fs::path marker = tmp_.path() / "ran";
  const auto script = marker_script(tmp_, marker);
  const std::vector<std::pair<std::string, std::string>> risky = {
      {"core.sshCommand", script.string()},
      {"filter.evil.clean", script.string()},
      {"include.path", (tmp_.path() / "other.config").string()},
      {"remote.origin.uploadpack", script.string()},
      {"protocol.allow", "always"},
  };
  int n = 0;
  for (const auto& [key, value] : risky) {
    const auto dir = repo("repo" + std::to_string(n++));
    commit(dir, "a.txt", "a\n");
    std::ofstream(dir / ".gitattributes") << "* filter=evil\n";
    std::ofstream(dir / "a.txt") << "touched so that status looks at it\n";
    git(dir, {"config", key, value});
    const auto reading = read_git_state_noted(dir);
    EXPECT_FALSE(reading.state) << key;
    EXPECT_EQ(reading.note, "the repository's own configuration sets keys that could run a command")
        << key;
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RealGit, RepositoryFsmonitorHookIsNeverStarted) {
  const fs::path marker = tmp_.path() / "ran";
  const auto script = marker_script(tmp_, marker);
  const auto dir = repo();
  commit(dir, "a.txt", "a\n");
  std::ofstream(dir / "b.txt") << "b\n";
  git(dir, {"config", "core.fsmonitor", script.string()});
  // The hook is switched off on every command line, so the state is read and nothing runs.
  const auto state = read_git_state(dir);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->changed, 1u);
  EXPECT_FALSE(fs::exists(marker));
  // The same repository does start the hook for a plain git status: the fixture is live.
  git(dir, {"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(RealGit, RiskyKeysFromTheUserConfigurationAreAccepted) {
  std::ofstream(global_config_) << "[core]\n\tsshCommand = ssh -q\n";
  const auto dir = repo();
  commit(dir, "a.txt", "a\n");
  const auto reading = read_git_state_noted(dir);
  ASSERT_TRUE(reading.state) << reading.note;
  EXPECT_EQ(reading.state->changed, 0u);
}

TEST_F(RealGit, CallerEnvironmentCannotRedirectGit) {
  // A GIT_DIR inherited from the caller would make git describe another repository.
  const auto dir = repo();
  commit(dir, "a.txt", "a\n");
  const auto other = repo("other");
  ScopedEnv git_dir("GIT_DIR", (other / ".git").string());
  ScopedEnv work_tree("GIT_WORK_TREE", other.string());
  const auto state = read_git_state(dir);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->head);  // `other` has no commit
}

TEST(GitConfigRiskyKeys, OnlySystemAndGlobalScopesPass) {
  struct Case {
    std::string output;
    bool risky;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"\n\n  \n", false},
      {"global\tcore.sshcommand ssh\nsystem\tfilter.lfs.clean git-lfs clean -- %f\n", false},
      {"  global\tinclude.path x  \r\n", false},
      {"global\tcore.sshcommand ssh\nlocal\tcore.sshcommand evil\n", true},
      {"worktree\tfilter.x.clean y", true},
      {"command\tprotocol.allow always\n", true},
      {"globalx\tcore.sshcommand ssh\n", true},
      {"global\xC2\xA0"
       "core.sshcommand ssh\n",
       false},                                // a no-break space ends the word
      {"\xFF\tcore.sshcommand ssh\n", true},  // replaced, then read
      {"Global\tcore.sshcommand ssh\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(git_config_has_risky_keys(c.output), c.risky) << c.output;
}

TEST(IsProjectFolder, VelkorFolderOrGitEntry) {
  TempDir tmp("velkor-project-folder");
  const auto file = tmp.write("file.txt", "x");
  EXPECT_FALSE(is_project_folder(file));
  EXPECT_FALSE(is_project_folder(tmp.path() / "missing"));
  EXPECT_FALSE(is_project_folder(tmp.path()));

  fs::create_directories(tmp.path() / "a/.velkor");
  EXPECT_TRUE(is_project_folder(tmp.path() / "a"));

  tmp.write("b/.git", "gitdir: nowhere\n");
  EXPECT_TRUE(is_project_folder(tmp.path() / "b"));

  // A linked .velkor is refused, and without .git the folder is no project.
  fs::create_directories(tmp.path() / "c");
  fs::create_directory_symlink(tmp.path() / "a/.velkor", tmp.path() / "c/.velkor");
  EXPECT_FALSE(is_project_folder(tmp.path() / "c"));
  fs::create_directories(tmp.path() / "c/.git");
  EXPECT_TRUE(is_project_folder(tmp.path() / "c"));

  // A link to a project folder counts as that folder.
  fs::create_directory_symlink(tmp.path() / "a", tmp.path() / "link");
  EXPECT_TRUE(is_project_folder(tmp.path() / "link"));
}

// A stand-in `git` on PATH whose answer to each subcommand is a shell snippet the test writes:
// `probe.sh` for the configuration probe, `status.sh`, `head.sh`; a missing snippet answers
// nothing and exits 0. Every call's arguments are appended to `calls`.
class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / ".git");
    const auto script = bin_.write("git",
                                   "#!/bin/sh\n"
                                   "PATH=/usr/bin:/bin\n"
                                   "here='" +
                                       bin_.path().string() +
                                       "'\n"
                                       "printf '%s\\n' \"$*\" >> \"$here/calls\"\n"
                                       "case \"$5\" in config) f=probe;; status) f=status;; "
                                       "rev-parse) f=head;; *) f=other;; esac\n"
                                       "if [ -f \"$here/$f.sh\" ]; then . \"$here/$f.sh\"; fi\n"
                                       "exit 0\n");
    make_executable(script);
  }
  fs::path root() const { return tmp_.path() / "project"; }
  void answer(const std::string& which, const std::string& snippet) {
    bin_.write(which + ".sh", snippet);
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(bin_.path() / "calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir tmp_{"velkor-fakegit"};
  TempDir bin_{"velkor-fakegit-bin"};
  ScopedEnv path_{"PATH", "relative-entry::" + bin_.path().string()};
};

const std::string forty = "0123456789abcdef0123456789abcdef01234567";

TEST_F(FakeGit, CommandLinesAndEnvironment) {
  ScopedEnv git_dir("GIT_DIR", "/elsewhere");
  ScopedEnv keep("VELKOR_KEPT", "yes");
  answer("head", "env; exit 0\n");
  const auto out = run_git(root(), {"rev-parse", "HEAD"}, 1 << 20);
  ASSERT_TRUE(out);
  const std::string env = out->stdout_bytes;
  EXPECT_EQ(env.find("GIT_DIR="), std::string::npos);
  for (const std::string& want : std::vector<std::string>{
           "GIT_OPTIONAL_LOCKS=0\n", "GIT_TERMINAL_PROMPT=0\n", "GIT_NO_LAZY_FETCH=1\n",
           "GIT_ALLOW_PROTOCOL=none\n", "VELKOR_KEPT=yes\n",
           "GIT_CEILING_DIRECTORIES=" + tmp_.path().string() + "\n"})
    EXPECT_NE(env.find(want), std::string::npos) << want;
  // A search upwards keeps the rest of the hardening but sets no ceiling.
  const auto upwards = run_git(root(), {"rev-parse", "HEAD"}, 1 << 20, RepositorySearch::upwards);
  ASSERT_TRUE(upwards);
  EXPECT_EQ(upwards->stdout_bytes.find("GIT_CEILING_DIRECTORIES="), std::string::npos);
  EXPECT_EQ(upwards->stdout_bytes.find("GIT_DIR="), std::string::npos);
  EXPECT_NE(upwards->stdout_bytes.find("GIT_ALLOW_PROTOCOL=none\n"), std::string::npos);

  ASSERT_TRUE(read_git_state(root()));
  const auto lines = calls();
  ASSERT_EQ(lines.size(), 5u);
  const std::string prefix = "-C " + root().string() + " -c core.fsmonitor=false ";
  EXPECT_EQ(lines[2],
            prefix +
                "config --show-scope --get-regexp ^(filter\\.|protocol\\.|extensions\\."
                "partialclone|remote\\..*\\.promisor|remote\\..*\\.partialclonefilter|core\\."
                "sshcommand|remote\\..*\\.uploadpack|remote\\..*\\.vcs|include\\.|includeif\\.)");
  EXPECT_EQ(lines[3], prefix +
                          "status --porcelain=v1 --untracked-files=normal --no-renames "
                          "--ignore-submodules=all");
  EXPECT_EQ(lines[4], prefix + "rev-parse HEAD");
}

TEST_F(FakeGit, NoGitEntryStartsNoGit) {
  fs::remove(root() / ".git");
  EXPECT_FALSE(read_git_state(root()));
  EXPECT_TRUE(calls().empty());
}

TEST_F(FakeGit, GitMissingFromPath) {
  ScopedEnv path("PATH", tmp_.path().string());
  EXPECT_FALSE(run_git(root(), {"status"}, 0));
  EXPECT_FALSE(read_git_state(root()));
}

TEST_F(FakeGit, LinesAreCountedOverEverythingRead) {
  struct Case {
    std::string printf_arg;
    std::size_t max_bytes;
    std::string kept;
    std::uint64_t lines;
  };
  const std::vector<Case> cases = {
      {"", 10, "", 0},
      {"a\\n", 10, "a\n", 1},
      {"a\\nb", 10, "a\nb", 2},
      {"a\\nb\\nc\\n", 0, "", 3},
      {"abcdef\\n\\n", 3, "abc", 2},
  };
  for (const auto& c : cases) {
    answer("status", "printf '" + c.printf_arg + "'; exit 0\n");
    const auto out = run_git(root(), {"status"}, c.max_bytes);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_bytes, c.kept) << c.printf_arg;
    EXPECT_EQ(out->lines, c.lines) << c.printf_arg;
    EXPECT_EQ(out->exit_code, 0u);
    EXPECT_FALSE(out->overflow);
  }
}

TEST_F(FakeGit, ProbeExitCodesAndScopes) {
  struct Case {
    std::string probe;
    bool has_state;
  };
  const std::vector<Case> cases = {
      {"exit 1\n", true},
      {"printf 'local\\tcore.sshcommand evil\\n'; exit 1\n", true},  // output not looked at
      {"exit 2\n", false},
      {"exit 128\n", false},
      {"printf 'global\\tcore.sshcommand x\\nsystem\\tinclude.path y\\n'; exit 0\n", true},
      {"printf 'global\\tcore.sshcommand x\\nlocal\\tinclude.path y\\n'; exit 0\n", false},
      {"kill -9 $$\n", false},
  };
  answer("head", "echo " + forty + "\n");
  for (const auto& c : cases) {
    answer("probe", c.probe);
    EXPECT_EQ(read_git_state(root()).has_value(), c.has_state) << c.probe;
  }
}

TEST_F(FakeGit, ProbeOutputOfOneMebibyteIsRefused) {
  // Lines of "global\tx\n" (9 bytes) padded to exactly the size wanted.
  const auto probe_of = [](std::size_t size) {
    return "head -c " + std::to_string(size - size % 9) +
           " /dev/zero | tr '\\0' x | sed 's/xxxxxxxxx/global\\tx\\n/g' | head -c " +
           std::to_string(size - size % 9) + "; head -c " + std::to_string(size % 9) +
           " /dev/zero | tr '\\0' ' '; exit 0\n";
  };
  answer("probe", probe_of(1048576));
  EXPECT_EQ(read_git_state_noted(root()).note, "git's configuration listing is too long");
  answer("probe", probe_of(1048575));
  const auto out = run_git(root(), {"config"}, 1048576);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->stdout_bytes.size(), 1048575u);
  EXPECT_TRUE(read_git_state(root()));
}

TEST_F(FakeGit, StatusOutcomes) {
  struct Case {
    std::string status;
    std::optional<GitState> want;
  };
  const std::vector<Case> cases = {
      {"exit 0\n", GitState{forty, false, 0}},
      {"printf ' M a\\n?? b\\n D c'; exit 0\n", GitState{forty, true, 3}},
      {"printf ' M a\\n'; exit 1\n", std::nullopt},
      {"kill -9 $$\n", std::nullopt},
  };
  answer("head", "echo " + forty + "\n");
  for (const auto& c : cases) {
    answer("status", c.status);
    EXPECT_EQ(read_git_state(root()), c.want) << c.status;
  }
}

TEST_F(FakeGit, HeadOutcomes) {
  struct Case {
    std::string head;
    std::optional<std::string> want;
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::vector<Case> cases = {
      {"echo " + forty + "; exit 0\n", forty},
      {"printf '  " + upper + "\\r\\n\\n'; exit 0\n", forty},
      {"printf '\\342\\200\\203" + forty + "\\302\\240'; exit 0\n", forty},  // Unicode spaces
      {"echo " + forty.substr(1) + "\n", std::nullopt},
      {"echo " + forty + "0\n", std::nullopt},
      {"echo " + forty.substr(1) + "g\n", std::nullopt},
      {"echo " + forty + "; exit 1\n", std::nullopt},
      {"echo HEAD; exit 128\n", std::nullopt},
      {"printf '\\377" + forty.substr(1) + "'\n", std::nullopt},  // not UTF-8
      {"head -c 200 /dev/zero | tr '\\0' a\n", std::nullopt},     // more than is kept
  };
  answer("status", "printf ' M a\\n'\n");
  for (const auto& c : cases) {
    answer("head", c.head);
    const auto state = read_git_state(root());
    ASSERT_TRUE(state) << c.head;
    EXPECT_EQ(state->head, c.want) << c.head;
    EXPECT_TRUE(state->dirty);
    EXPECT_EQ(state->changed, 1u);
  }
}

TEST_F(FakeGit, HugeStatusIsDirtyWithoutACount) {
  answer("status", "yes ' M file' | head -c 70000000; exit 0\n");
  answer("head", "echo " + forty + "\n");
  // 64 MiB through two pipes can take longer than git's own limit on a busy machine; the
  // limit is not what this test is about.
  const std::chrono::minutes patient{10};
  const auto out = run_git(root(), {"status"}, 0, RepositorySearch::root_only, patient);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->overflow);
  EXPECT_EQ(out->stdout_bytes, "");
  EXPECT_GT(out->lines, 5000000u);
  EXPECT_EQ(read_git_state_noted(root(), patient).state, (GitState{forty, true, std::nullopt}));
}

TEST_F(FakeGit, SlowGitIsKilledAtTheTimeLimit) {
  // The status command never finishes: the state is absent and the process is gone when
  // read_git_state returns, long before it would have ended by itself.
  const fs::path pid_file = bin_.path() / "pid";
  answer("status", "echo $$ > '" + pid_file.string() + "'\nprintf ' M a\\n'\nexec sleep 300\n");
  const auto started = std::chrono::steady_clock::now();
  const auto reading = read_git_state_noted(root());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(reading.state);
  EXPECT_EQ(reading.note, "git status could not be run, or took too long");
  EXPECT_GE(took, git_output_time_limit);
  EXPECT_LT(took, std::chrono::seconds(120));
  const pid_t pid = std::stoi(read_file(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(FakeGit, SlowHeadQueryLosesOnlyTheHead) {
  answer("status", "printf ' M a\\n'\n");
  answer("head", "echo " + forty + "\nexec sleep 300\n");
  EXPECT_EQ(read_git_state(root()), (GitState{std::nullopt, true, 1}));
}

TEST_F(FakeGit, OutputClosedEarlyIsWaitedFor) {
  // Git may go on briefly after closing its output; the exit code is still the real one.
  answer("status", "printf ' M a\\n'; exec >&-; sleep 1; exit 3\n");
  const auto out = run_git(root(), {"status"}, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 3u);
  EXPECT_EQ(out->lines, 1u);
}

TEST(GitStateSummary, OneLinePerState) {
  const std::string head = "89abcdef0123456789abcdef0123456789abcdef";
  const auto summary = [](std::optional<std::string> h, bool dirty,
                          std::optional<std::uint32_t> changed) {
    GitState state;
    state.head = std::move(h);
    state.dirty = dirty;
    state.changed = changed;
    return git_state_summary(state);
  };
  EXPECT_EQ(summary(std::nullopt, true, 4), "Commit unknown");
  EXPECT_EQ(summary(std::nullopt, false, std::nullopt), "Commit unknown");
  EXPECT_EQ(summary(head, false, 0), "Commit 89abcde, clean working tree");
  EXPECT_EQ(summary(head, true, 0), "Commit 89abcde, uncommitted changes");
  EXPECT_EQ(summary(head, true, 1), "Commit 89abcde, 1 uncommitted change");
  EXPECT_EQ(summary(head, false, 1), "Commit 89abcde, 1 uncommitted change");
  EXPECT_EQ(summary(head, true, 2), "Commit 89abcde, 2 uncommitted changes");
  EXPECT_EQ(summary(head, true, 4294967295u), "Commit 89abcde, 4294967295 uncommitted changes");
  EXPECT_EQ(summary(head, true, std::nullopt), "Commit 89abcde, uncommitted changes");
  // Not dirty and no count: nothing was uncommitted.
  EXPECT_EQ(summary(head, false, std::nullopt), "Commit 89abcde, clean working tree");
  // Short heads are shown whole, and so is a head whose seventh byte splits a character.
  EXPECT_EQ(summary("abc", false, 0), "Commit abc, clean working tree");
  EXPECT_EQ(summary("abcdefg", false, 0), "Commit abcdefg, clean working tree");
  EXPECT_EQ(summary("abcdef\xC3\xA9xyz", false, 0), "Commit abcdef\xC3\xA9xyz, clean working tree");
  EXPECT_EQ(summary("abcde\xC3\xA9xyz", false, 0), "Commit abcde\xC3\xA9, clean working tree");
}

}  // namespace
