/*
 * Runs git as a child process to learn a project's commit and number of uncommitted changes, and
 * words the result for display. Each run starts git with a controlled environment, while a
 * detached thread drains its output and hands back one result through a shared channel, so that
 * the caller can stop waiting at a time limit. Reading the state takes three runs in a fixed
 * order: the configuration probe, then the status, then the commit id. The probe comes first
 * because the repository's own settings could make the later commands start programs.
 */
#include "project/gitstate.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "project/files.hpp"
#include "util/environment.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::project {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t read_chunk_bytes = 65536;
constexpr std::size_t probe_max_bytes = 1 << 20;
// Ample for the expected answer of 40 hex digits and a newline.
constexpr std::size_t head_max_bytes = 128;
// Stands in for an exit code when run_git itself ends git for writing too much, as git then has no
// exit code of its own to report.
constexpr std::uint32_t terminated_exit_code = 1;

// The keys that could make git run a program or reach the network; accepted only from the
// system's and the user's configuration, never from the repository's own.
constexpr const char* risky_keys_pattern =
    "^(filter\\.|protocol\\.|extensions\\.partialclone|remote\\..*\\.promisor|"
    "remote\\..*\\.partialclonefilter|core\\.sshcommand|remote\\..*\\.uploadpack|"
    "remote\\..*\\.vcs|include\\.|includeif\\.)";

// Variables that would point git at another repository, index or configuration.
constexpr std::array<std::string_view, 10> removed_variables = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_INDEX_FILE",
    "GIT_COMMON_DIR",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_NAMESPACE",
    "GIT_EXEC_PATH",
};

// What the reader thread hands back, once.
struct ReaderResult {
  // The first bytes of the output, at most as many as the caller asked for.
  std::string kept;
  // Counts the whole output read, not just the kept part, so a caller can ask for a count and keep
  // no bytes.
  std::uint64_t lines = 0;
  bool overflow = false;
};

// Carries one result from the reader thread to run_git. Both hold it through a shared_ptr, because
// after a timeout run_git returns while the thread may still be about to write here.
struct OneShot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<ReaderResult> result;
  bool closed = false;  // the reader ended, with or without a result
};

// Owns the descriptor and closes it at the end. It runs detached, so it may touch only its own
// arguments and the channel, nothing on the caller's stack.
void git_stdout_reader(int fd, std::size_t max_bytes, std::shared_ptr<OneShot> channel) {
  auto buffer = std::make_unique<char[]>(read_chunk_bytes);
  ReaderResult out;
  std::uint64_t newlines = 0;
  std::uint64_t total = 0;
  char last = '\n';
  while (true) {
    const ssize_t n = ::read(fd, buffer.get(), read_chunk_bytes);
    // A signal can interrupt the read without the output having ended; without the retry the
    // result would be cut short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view chunk(buffer.get(), static_cast<std::size_t>(n));
    newlines += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    last = chunk.back();
    // Bytes past the limit are still read, or git would block on a full pipe and the line count
    // would be wrong. With a limit of 128 and 100 bytes kept, a chunk of 50 adds its first 28.
    if (out.kept.size() < max_bytes)
      out.kept.append(chunk.substr(0, std::min(chunk.size(), max_bytes - out.kept.size())));
    total += chunk.size();
    if (total > git_output_byte_limit) {
      out.overflow = true;
      break;
    }
  }
  // A last line without a newline counts as well: "a\nb" has one newline and two lines, "a\n" has
  // one line, and empty output has none.
  out.lines = newlines + (total > 0 && last != '\n' ? 1 : 0);
  {
    std::lock_guard lock(channel->mutex);
    // The result and the flag are set under one lock, so a waiter that sees the flag also finds
    // the result.
    channel->result = std::move(out);
    channel->closed = true;
  }
  channel->ready.notify_all();
  ::close(fd);
}

// The parent folder taken from the root's text, or nothing when the root has none.
std::optional<std::string> ceiling_for(const fs::path& root) {
  // Trailing slashes go first, because the parent path of "/srv/app/" would be "/srv/app" and not
  // "/srv". The root folder and a bare relative name such as "app" have no usable parent.
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed(text);
  if (trimmed == trimmed.root_path()) return std::nullopt;
  const std::string parent = trimmed.parent_path().string();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// Builds the child's environment: no optional index locks, no prompts, and no fetching of missing
// objects. With root_only, the root's parent is named as the ceiling, so git looks for a
// repository in the root but does not climb above it.
std::vector<std::string> git_environment(const fs::path& root, RepositorySearch search) {
  const std::vector<std::pair<std::string, std::string>> set = [&] {
    std::vector<std::pair<std::string, std::string>> v = {
        {"GIT_OPTIONAL_LOCKS", "0"},
        {"GIT_TERMINAL_PROMPT", "0"},
        {"GIT_NO_LAZY_FETCH", "1"},
        {"GIT_ALLOW_PROTOCOL", "none"},
    };
    if (search == RepositorySearch::root_only)
      if (auto ceiling = ceiling_for(root)) v.emplace_back("GIT_CEILING_DIRECTORIES", *ceiling);
    return v;
  }();
  return util::environment_with(set, removed_variables);
}

// Byte offset of the first white-space character, or npos.
std::size_t find_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // next_scalar moves the index past the character, so its start is saved first.
    const std::size_t at = i;
    if (util::is_white_space(util::next_scalar(text, i))) return at;
  }
  return std::string_view::npos;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The commit id in the head query's output, lower-cased; nothing for anything else.
std::optional<std::string> parse_head(std::string bytes) {
  auto decoded = util::utf8_string_from_bytes(std::move(bytes));
  if (!std::holds_alternative<std::string>(decoded)) return std::nullopt;
  const std::string_view text = util::trim_white_space(std::get<std::string>(decoded));
  // Only a full id of 40 hex digits is accepted; any other output counts as an unknown commit.
  if (text.size() != 40 || !std::all_of(text.begin(), text.end(), is_hex_digit))
    return std::nullopt;
  std::string head(text);
  for (char& c : head)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return head;
}

bool has_git_entry(const fs::path& folder) {
  std::error_code ec;
  // Accepts a file as well as a folder, since git uses a .git file in linked worktrees and
  // submodules. An error while looking counts as no entry.
  return fs::exists(folder / ".git", ec);
}

}  // namespace

std::optional<GitOutput> run_git(const fs::path& root, const std::vector<std::string>& args,
                                 std::size_t max_bytes, RepositorySearch search,
                                 std::chrono::milliseconds time_limit) {
  const auto git = util::find_program("git");
  if (!git) return std::nullopt;
  util::SpawnOptions options;
  options.program = *git;
  // These options must stand before the subcommand in args. Turning off core.fsmonitor keeps git
  // from starting a monitor program named in the repository's configuration.
  options.args = {"-C", root.string(), "-c", "core.fsmonitor=false"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = git_environment(root, search);
  options.pipe_stdout = true;
  options.stderr_to_null = true;
  auto child = util::spawn(options);
  if (!child) return std::nullopt;

  auto channel = std::make_shared<OneShot>();
  // Ownership of the descriptor leaves the child object here. It passes to the reader thread, or
  // is closed below when no thread can be started.
  const int fd = child->take_stdout_fd();
  try {
    std::thread(git_stdout_reader, fd, max_bytes, channel).detach();
  } catch (const std::system_error&) {
    ::close(fd);
    return std::nullopt;  // the child is killed and reaped as it goes out of scope
  }

  std::optional<ReaderResult> result;
  {
    std::unique_lock lock(channel->mutex);
    // The predicate covers spurious wake-ups and a reader that finished before the wait began. The
    // time limit spans the whole output, not a single read.
    channel->ready.wait_for(lock, time_limit, [&] { return channel->closed; });
    result = std::move(channel->result);
  }
  if (!result) {
    // Ending git also closes its end of the pipe, which lets the detached reader reach the end of
    // the output and finish.
    child->kill();  // kills git's process group and reaps it
    return std::nullopt;
  }

  GitOutput output;
  output.stdout_bytes = std::move(result->kept);
  output.lines = result->lines;
  output.overflow = result->overflow;
  if (result->overflow) {
    // The reader stopped early, so git may still be running and has to be ended before returning.
    child->kill();
    output.exit_code = terminated_exit_code;
    return output;
  }
  // Git's output has ended; it is waited for without a limit, as it is about to exit.
  const auto status = child->wait_for(std::chrono::hours(24 * 365));
  // Only a status of 0 or more is taken over as an exit code.
  if (status && *status >= 0) output.exit_code = static_cast<std::uint32_t>(*status);
  return output;
}

// Gives the state together with a note: without a state the note says why, and with one it names
// what could not be learned.
GitStateReading read_git_state_noted(const fs::path& root, std::chrono::milliseconds time_limit) {
  if (!has_git_entry(root)) return {std::nullopt, "no .git entry"};

  const auto probe = run_git(root, {"config", "--show-scope", "--get-regexp", risky_keys_pattern},
                             probe_max_bytes, RepositorySearch::root_only, time_limit);
  if (!probe) return {std::nullopt, "git could not be run, or its configuration took too long"};
  if (!probe->exit_code) return {std::nullopt, "git's configuration could not be read"};
  if (*probe->exit_code == 0) {
    if (probe->overflow || probe->stdout_bytes.size() >= probe_max_bytes)
      return {std::nullopt, "git's configuration listing is too long"};
    // The pattern has already limited the listing to risky keys, so only the scope of each line is
    // left to judge.
    if (git_config_has_risky_keys(probe->stdout_bytes))
      return {std::nullopt,
              "the repository's own configuration sets keys that could run a command"};
  } else if (*probe->exit_code != 1) {
    return {std::nullopt, "git's configuration could not be read"};
  }

  // Keeps no bytes, as only the number of lines matters. Without rename detection a rename counts
  // as two changes, and an untracked folder counts as one. Submodules are left out; their own
  // configuration was not part of the probe.
  const auto status = run_git(root,
                              {"status", "--porcelain=v1", "--untracked-files=normal",
                               "--no-renames", "--ignore-submodules=all"},
                              0, RepositorySearch::root_only, time_limit);
  if (!status) return {std::nullopt, "git status could not be run, or took too long"};
  GitState state;
  std::string note;
  // Must be tested before the exit code, because run_git reports an overflow with a code of 1,
  // which would otherwise read as a failed status.
  if (status->overflow) {
    state.dirty = true;
    note = "git status listed too much to count";
  } else {
    // An unset exit code also compares unequal to 0, so it is treated as a failure.
    if (status->exit_code != 0u) return {std::nullopt, "git status failed"};
    state.dirty = status->lines > 0;
    state.changed = static_cast<std::uint32_t>(status->lines);
  }

  const auto head =
      run_git(root, {"rev-parse", "HEAD"}, head_max_bytes, RepositorySearch::root_only, time_limit);
  // A failure here does not discard the status already read. In a repository without commits the
  // changes are still reported, and the note says that no commit could be read.
  if (head && head->exit_code == 0u) state.head = parse_head(head->stdout_bytes);
  if (!state.head) {
    if (!note.empty()) note += "; ";
    note += "no commit could be read";
  }
  return {std::move(state), std::move(note)};
}

std::string git_state_summary(const GitState& state) {
  if (!state.head) return "Commit unknown";
  const std::string& head = *state.head;
  // The cut after 7 bytes is made only when byte 7 does not continue a multi-byte character;
  // otherwise the whole text is shown, so the summary never holds half a character.
  const bool cut_on_boundary =
      head.size() > 7 && (static_cast<unsigned char>(head[7]) & 0xC0) != 0x80;
  const std::string short_head = cut_on_boundary ? head.substr(0, 7) : head;
  // A state that is not dirty has no changes, whether or not it carries a count.
  if (!state.dirty && state.changed.value_or(0) == 0)
    return "Commit " + short_head + ", clean working tree";
  if (state.changed == 1u) return "Commit " + short_head + ", 1 uncommitted change";
  if (state.changed && *state.changed >= 2)
    return "Commit " + short_head + ", " + std::to_string(*state.changed) + " uncommitted changes";
  // Reached by a dirty state whose count is missing or 0, where a number would mislead.
  return "Commit " + short_head + ", uncommitted changes";
}

std::optional<GitState> read_git_state(const fs::path& root) {
  return read_git_state_noted(root).state;
}

bool git_config_has_risky_keys(std::string_view probe_output) {
  // The views below point into this string, so it must outlive the loop.
  const std::string text = util::utf8_lossy(probe_output);
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view piece = util::trim_white_space(rest.substr(0, newline));
    // The last line may lack a newline. Emptying the rest then ends the loop, where npos + 1 would
    // wrap to 0 and repeat the same text for ever.
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (piece.empty()) continue;
    // The scope is the first word: everything before the first white-space character.
    const std::string_view scope = piece.substr(0, find_white_space(piece));
    // Names the accepted scopes instead of the refused ones, so "local", "worktree" and any
    // unknown word count as risky. "global filter.x.clean" passes, while "local filter.x.clean"
    // ends the search with true.
    if (scope != "system" && scope != "global") return true;
  }
  return false;
}

bool is_project_folder(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  const auto velkor = project::velkor_folder(path);
  // A refused .velkor, such as a symlink, does not settle the question: the folder can still count
  // as a project through its .git entry.
  if (velkor && *velkor) return true;
  return has_git_entry(path);
}

}  // namespace velkor::project
