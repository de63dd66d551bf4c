#pragma once
// The repository state that reports record: which commit a project stood on and whether its
// working tree had changes. Learnt by running the git program, never by reading .git
// ourselves, and never from a repository whose own configuration could make git run a
// command. Every operation here blocks (it starts processes and waits for them): callers on
// the asynchronous runtime use its blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/git_state.hpp"

namespace velkor::project {

/// The state of a repository at one moment (the record that reports carry under "git").
using model::GitState;

/// The state as one line: "Commit unknown" without a head, else "Commit " with the first seven
/// digits and what the working tree held ("clean working tree", "1 uncommitted change", ...).
std::string git_state_summary(const GitState& state);

/// The result of one run of git.
struct GitOutput {
  std::string stdout_bytes;                ///< the first `max_bytes` bytes of standard output
  std::optional<std::uint32_t> exit_code;  ///< absent when it could not be learnt
  std::uint64_t lines = 0;                 ///< lines in everything read, not only what was kept
  bool overflow = false;                   ///< more than 64 MiB came; git was terminated
};

/// How long git's whole standard output may take to arrive.
inline constexpr std::chrono::seconds git_output_time_limit{4};
/// Reading stops, and git is terminated, once more than this was read.
inline constexpr std::uint64_t git_output_byte_limit = 64ull << 20;

/// Where git looks for the repository it works on.
enum class RepositorySearch {
  root_only,  ///< only `root` itself: the search stops at the root's parent
  upwards,    ///< `root` and every folder above it, as plain git does
};

/// Runs `git -C <root> -c core.fsmonitor=false <args...>` (git found on PATH, no shell) with
/// a cleaned environment, stdin and stderr on /dev/null. Keeps the first `max_bytes` bytes of
/// its output and counts the lines of all of it. Nothing when git cannot be started or its
/// output does not end within the time limit (git is then killed). Never returns while git
/// still runs.
std::optional<GitOutput> run_git(const std::filesystem::path& root,
                                 const std::vector<std::string>& args, std::size_t max_bytes,
                                 RepositorySearch search = RepositorySearch::root_only,
                                 std::chrono::milliseconds time_limit = git_output_time_limit);

/// The state of the repository whose top is `root`; nothing when there is no `.git` entry,
/// git is missing, slow or fails, or the repository's own configuration sets a key that could
/// run a command or reach the network. A failed head query leaves only `head` absent.
std::optional<GitState> read_git_state(const std::filesystem::path& root);

/// `read_git_state` with a short note of why the state is absent or partial (empty when the
/// whole state was read), for diagnostics and tests; the note never quotes git's output. Each
/// git command gets `time_limit`.
struct GitStateReading {
  std::optional<GitState> state;
  std::string note;
};
GitStateReading read_git_state_noted(const std::filesystem::path& root,
                                     std::chrono::milliseconds time_limit = git_output_time_limit);

/// Whether the output of `git config --show-scope --get-regexp` holds an entry from any scope
/// other than the system's and the user's (global) configuration.
bool git_config_has_risky_keys(std::string_view probe_output);

/// Whether a folder (links followed) is a project: it holds a real `.velkor` folder or, failing
/// that, any `.git` entry. Every file-system error counts as no.
bool is_project_folder(const std::filesystem::path& path);

}  // namespace velkor::project
