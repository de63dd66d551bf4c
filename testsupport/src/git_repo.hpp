#pragma once
// Real git repositories for fixtures: commits, dirty trees, and an environment that keeps the
// machine's own git configuration out of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace velkor::testing {

/// Runs the real git in `dir` (as a test user) and gives its standard output; fails the test
/// when git is missing or fails.
inline std::string git(const std::filesystem::path& dir, std::vector<std::string> args);

/// While it lives, git reads neither the system's nor the user's configuration.
class IsolatedGit {
 public:
  IsolatedGit();
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  TempDir home_{"velkor-git-home"};
  ScopedEnv home_env_;
  ScopedEnv no_system_;
  ScopedEnv global_env_;
};

/// A new repository on branch main in `dir` (created when missing).
inline void git_init(const std::filesystem::path& dir);
/// Writes `file` in the repository and commits it; the new head's 40 hex digits.
inline std::string git_commit(const std::filesystem::path& dir, const std::string& file,
                              const std::string& content);

inline std::string git(const std::filesystem::path& dir, std::vector<std::string> args) {
  const auto program = util::find_program("git");
  if (!program) {
    ADD_FAILURE() << "git is not installed";
    return "";
  }
  std::vector<std::string> full = {
      "-C", dir.string(), "-c", "user.name=Test", "-c", "user.email=test@example.invalid"};
  full.insert(full.end(), args.begin(), args.end());
  auto child = util::spawn({*program, full, std::nullopt, std::nullopt, true, false, true});
  if (!child) {
    ADD_FAILURE() << child.error().text();
    return "";
  }
  std::string out = util::read_all_fd(child->take_stdout_fd());
  const auto status = child->wait_for(std::chrono::seconds(120));
  EXPECT_EQ(status, 0) << "git " << args.front();
  return out;
}

inline IsolatedGit::IsolatedGit()
    : home_env_("HOME", home_.path().string()),
      no_system_("GIT_CONFIG_NOSYSTEM", "1"),
      global_env_("GIT_CONFIG_GLOBAL", (home_.path() / "gitconfig").string()) {
  home_.write("gitconfig", "");
}

inline void git_init(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main", "."});
}

inline std::string git_commit(const std::filesystem::path& dir, const std::string& file,
                              const std::string& content) {
  std::ofstream(dir / file) << content;
  git(dir, {"add", "--", file});
  git(dir, {"commit", "-q", "-m", "add " + file});
  std::string head = git(dir, {"rev-parse", "HEAD"});
  while (!head.empty() && head.back() == '\n') head.pop_back();
  return head;
}

}  // namespace velkor::testing
