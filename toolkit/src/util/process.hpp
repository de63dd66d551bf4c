#pragma once
// Child programs (git, browsers, ffmpeg): started by absolute path with an argument vector,
// never through a shell, in their own process group so that a kill reaches their children.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velkor::util {

/// Resolves a bare program name by scanning PATH; empty and relative entries are skipped so
/// that the current folder is never searched. A name with a "/" is returned as it is when it
/// names an executable file.
std::optional<std::filesystem::path> find_program(std::string_view name);

/// The same scan over a PATH-style list given by the caller (colon-separated).
std::optional<std::filesystem::path> find_program_in(std::string_view name,
                                                     std::string_view path_list);

struct SpawnOptions {
  std::filesystem::path program;                ///< absolute path
  std::vector<std::string> args;                ///< without the program itself
  std::optional<std::vector<std::string>> env;  ///< "K=V" entries; nothing inherits ours
  std::optional<std::filesystem::path> cwd;
  bool pipe_stdout = false;
  bool stdout_to_null = false;  ///< without a pipe: /dev/null instead of our own stdout
  int stdout_to_fd = -1;        ///< without a pipe: this open descriptor (the caller closes it)
  bool pipe_stderr = false;
  bool stderr_to_null = false;  ///< without a pipe: /dev/null instead of our own stderr
  int stderr_to_fd = -1;        ///< without a pipe: this open descriptor (the caller closes it)
  /// The child ends with this process, however this process ends (SIGKILL included): a small
  /// watchdog process becomes the child's parent and, when this process is gone, kills the
  /// child's process group; the child gets SIGKILL if the watchdog itself dies.
  bool end_with_parent = false;
  /// With end_with_parent: folders the watchdog removes after killing an orphaned child (a
  /// browser's profile and its socket folder). Links inside them are removed, never followed.
  std::vector<std::filesystem::path> remove_when_orphaned = {};
};

/// A running child. Destroying it kills the process group and reaps the child.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// The program's process (also its process group).
  pid_t pid() const { return pid_; }
  /// The watchdog of an end_with_parent child; -1 without one.
  pid_t watchdog_pid() const { return watchdog_; }
  /// Read ends of the pipes, -1 when not piped. The caller may take them (then closes them).
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  int take_stdout_fd();
  int take_stderr_fd();

  /// Waits until the child exits or the time runs out; the exit status when it exited
  /// (128 + signal when killed by a signal).
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  /// Whether the child has already exited (reaps it when it has).
  bool exited();
  /// SIGKILL to the whole process group, then reaps the child and waits (at most 2 s) until
  /// no process of the group is left.
  void kill();
  /// The signal that ended the child, once it has been reaped and when a signal ended it.
  std::optional<int> end_signal() const { return signal_; }

 private:
  friend Result<ChildProcess> spawn(const SpawnOptions& options);
  void close_fds();
  pid_t reaped_pid() const { return watchdog_ > 0 ? watchdog_ : pid_; }
  pid_t pid_ = -1;
  pid_t watchdog_ = -1;  ///< our own child when there is one; it mirrors the program's exit
  int life_fd_ = -1;     ///< held open while we live; its end tells the watchdog we are gone
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
  std::optional<int> signal_;
};

/// Starts the program; stdin is /dev/null. Fails with "could not start {program}: {error}"
/// (also when the program cannot be executed).
Result<ChildProcess> spawn(const SpawnOptions& options);

/// A signal's name as people know it ("SIGINT", "SIGTERM"), or "signal {n}" for a number
/// without one.
std::string signal_name(int signal);

/// Reads everything from a file descriptor until end of file or `limit` bytes; then closes it.
std::string read_all_fd(int fd, std::size_t limit = SIZE_MAX, bool* truncated = nullptr);

}  // namespace velkor::util
