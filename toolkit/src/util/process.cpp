#include "util/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "util/environment.hpp"

extern char** environ;

namespace velkor::util {
namespace fs = std::filesystem;
namespace {

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::optional<int> signal_of(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return std::nullopt;
}

// The watchdog of an end_with_parent child. It is a forked copy of this (multi-threaded)
// process that never executes another program, so everything from the fork on uses plain
// system calls that are safe there: no allocation, no locks, no C++ library. All it needs is
// prepared before the fork. It costs a process whose pages are shared with ours until we
// change them.
//
// The life pipe's write end stays with us; when this process is gone, however it ended, the
// watchdog reads the end of the pipe, kills the child's process group and removes the folder
// it was given. The child is the watchdog's own child and gets SIGKILL when the watchdog dies
// (a parent-death signal belongs to the thread that forks, and the watchdog has one thread).

struct WatchdogPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  const char* const* remove_paths = nullptr;  ///< null-terminated, or none
  int life_read = -1;
  int status_write = -1;
  int out_write = -1;  ///< the child's stdout pipe or descriptor, or -1
  int err_write = -1;  ///< the child's stderr pipe or descriptor, or -1
  bool stdout_to_null = false;
  bool stderr_to_null = false;
};

// What the watchdog and the child tell the parent through the status pipe: the child's pid,
// or why it could not start. Each record is written in one piece.
struct StatusRecord {
  char kind;  ///< 'P' child pid, 'E' exec failed, 'F' fork failed
  int value;
};

void write_status(int fd, char kind, int value) {
  const StatusRecord record{kind, value};
  while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

void sleep_ms(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) < 0 && errno == EINTR) {
  }
}

// Closes every descriptor from 3 up except those in `keep` (ascending, each at least 3).
void close_all_but(const int* keep, int count) {
  unsigned from = 3;
  for (int i = 0; i <= count; ++i) {
    const unsigned to = i < count ? static_cast<unsigned>(keep[i]) : ~0U;
    if (to > from && ::close_range(from, to - 1, 0) < 0) {
      for (unsigned fd = from; fd < to && fd < 65536; ++fd) ::close(static_cast<int>(fd));
    }
    if (i < count) from = static_cast<unsigned>(keep[i]) + 1;
  }
}

// A copy of `fd` at 10 or above, closed on exec; -1 stays -1.
int lift_fd(int fd) {
  return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

int open_null(int flags) {
  return ::open("/dev/null", flags | O_CLOEXEC);
}

// Removes what `name` names in the folder `dir`: a file or link by unlinking it, a folder
// with its contents. Links are never followed.
void remove_tree_at(int dir, const char* name, int depth) {
  if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
  if (depth > 32) return;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Entries are removed while the folder is read; a pass that leaves some reads it again.
  for (int pass = 0; pass < 4; ++pass) {
    alignas(8) char buffer[2048];
    while (true) {
      const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        // struct linux_dirent64: u64 inode, s64 offset, u16 record length, u8 type, name.
        unsigned short length = 0;
        __builtin_memcpy(&length, buffer + at + 16, sizeof length);
        const char* entry = buffer + at + 19;
        at += length;
        if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
        remove_tree_at(fd, entry, depth + 1);
      }
    }
    if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) break;
    ::lseek(fd, 0, SEEK_SET);
  }
  ::close(fd);
}

// Ends the watchdog the way the child ended, so that our parent reads the child's status from
// it: the same exit code, or death by the same signal (without a core file of the watchdog).
[[noreturn]] void exit_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::kill(::getpid(), WTERMSIG(status));
    ::_exit(128 + WTERMSIG(status));
  }
  ::_exit(127);
}

// The child's side, between its fork and its program: the parent-death signal, a group of its
// own, the standard descriptors, the folder, default signals.
[[noreturn]] void start_child(const WatchdogPlan& plan, pid_t watchdog) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The watchdog may have died before the signal was armed.
  if (::getppid() != watchdog) ::_exit(127);
  ::setpgid(0, 0);
  const int in = open_null(O_RDONLY);
  if (in >= 0) ::dup2(in, 0);
  if (plan.out_write >= 0) {
    ::dup2(plan.out_write, 1);
  } else if (plan.stdout_to_null) {
    const int null = open_null(O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
  }
  if (plan.err_write >= 0) {
    ::dup2(plan.err_write, 2);
  } else if (plan.stderr_to_null) {
    const int null = open_null(O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
  }
  if (plan.cwd && ::chdir(plan.cwd) != 0) {
    write_status(plan.status_write, 'E', errno);
    ::_exit(127);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &standard, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  write_status(plan.status_write, 'E', errno);
  ::_exit(127);
}

// Kills the orphaned child's group, waits until none of it is left (at most about 5 s), then
// removes the folder.
[[noreturn]] void clean_up_orphan(const WatchdogPlan& plan, pid_t child) {
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (int i = 0; i < 250 && ::kill(-child, 0) == 0; ++i) sleep_ms(20);
  for (const char* const* path = plan.remove_paths; path && *path; ++path)
    remove_tree_at(AT_FDCWD, *path, 0);
  ::_exit(0);
}

[[noreturn]] void run_watchdog(WatchdogPlan plan) {
  // A group of its own: a kill of our group (a terminal's Ctrl-C, a CI job's time-out) must
  // leave the watchdog to do its work.
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "velkor-watchdog");
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);

  // Keep only what the child and the watchdog need; a descriptor of ours held here would keep
  // a pipe of ours open after we are gone.
  plan.life_read = lift_fd(plan.life_read);
  plan.status_write = lift_fd(plan.status_write);
  plan.out_write = lift_fd(plan.out_write);
  plan.err_write = lift_fd(plan.err_write);
  int keep[4];
  int count = 0;
  for (const int fd : {plan.life_read, plan.status_write, plan.out_write, plan.err_write}) {
    if (fd < 0) continue;
    int at = count++;
    while (at > 0 && keep[at - 1] > fd) {
      keep[at] = keep[at - 1];
      --at;
    }
    keep[at] = fd;
  }
  close_all_but(keep, count);

  const pid_t self = ::getpid();
  const pid_t child = ::_Fork();
  if (child == 0) start_child(plan, self);
  if (child < 0) {
    write_status(plan.status_write, 'F', errno);
    ::_exit(127);
  }
  write_status(plan.status_write, 'P', child);
  ::close(plan.status_write);
  if (plan.out_write >= 0) ::close(plan.out_write);
  if (plan.err_write >= 0) ::close(plan.err_write);
  // Our standard descriptors may be a terminal or a pipe someone waits on: let go of them.
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);

  const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) exit_like(status);
    if (done < 0 && errno == ECHILD) ::_exit(127);
    pollfd watched[2] = {{plan.life_read, POLLIN, 0}, {child_fd, POLLIN, 0}};
    // Without a process descriptor the child's end is found by looking every 100 ms.
    const int ready = ::poll(watched, child_fd >= 0 ? 2 : 1, child_fd >= 0 ? -1 : 100);
    if (ready <= 0) continue;
    if (watched[0].revents == 0) continue;
    char byte = 0;
    const ssize_t got = ::read(plan.life_read, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // Nothing is ever written to the pipe: readable means its writer, this process, is gone.
    clean_up_orphan(plan, child);
  }
}

// A process of the group that is still running (a zombie waiting for its parent is not).
bool group_has_live_process(pid_t group) {
  // Most children leave no group behind (a git run): then there is nothing to look for.
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return ::kill(-group, 0) == 0;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9' || std::strlen(name) > 10) continue;
    const std::string path = std::string("/proc/") + name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) continue;
    stat[got] = 0;
    // "pid (command) state ppid pgrp ...": the command may hold spaces and parentheses.
    const char* after = std::strrchr(stat, ')');
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (!after || std::sscanf(after + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

struct WatchedStart {
  pid_t child = -1;
  pid_t watchdog = -1;
  int life_write = -1;
};

// Forks the watchdog, which starts the program; answers once the program runs (or why it could
// not start). The caller closes its copies of the output pipes' write ends.
Result<WatchedStart> start_with_watchdog(const SpawnOptions& options, char* const* argv,
                                         char* const* envp, int out_write, int err_write) {
  int life[2] = {-1, -1};
  int status[2] = {-1, -1};
  if (::pipe2(life, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    const int error = errno;
    for (int fd : {life[0], life[1]})
      if (fd >= 0) ::close(fd);
    return fail(std::strerror(error));
  }
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();
  std::vector<const char*> remove;
  for (const auto& folder : options.remove_when_orphaned) remove.push_back(folder.c_str());
  remove.push_back(nullptr);
  WatchdogPlan plan;
  plan.program = options.program.c_str();
  plan.argv = argv;
  plan.envp = envp;
  plan.cwd = options.cwd ? cwd.c_str() : nullptr;
  plan.remove_paths = remove.data();
  plan.life_read = life[0];
  plan.status_write = status[1];
  plan.out_write = out_write;
  plan.err_write = err_write;
  plan.stdout_to_null = options.stdout_to_null;
  plan.stderr_to_null = options.stderr_to_null;

  // _Fork runs no fork handlers: the watchdog uses none of what they would prepare.
  const pid_t watchdog = ::_Fork();
  if (watchdog == 0) run_watchdog(plan);
  const int fork_error = errno;
  ::close(life[0]);
  ::close(status[1]);
  if (watchdog < 0) {
    ::close(life[1]);
    ::close(status[0]);
    return fail(std::strerror(fork_error));
  }

  // Until the end of the pipe: the child's pid, then an exec failure if there is one (the
  // child's copy closes when its program starts).
  std::optional<pid_t> child;
  std::optional<int> error;
  StatusRecord record{};
  std::size_t have = 0;
  while (true) {
    const ssize_t got =
        ::read(status[0], reinterpret_cast<char*>(&record) + have, sizeof record - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
    if (have < sizeof record) continue;
    have = 0;
    if (record.kind == 'P')
      child = record.value;
    else
      error = record.value;
  }
  ::close(status[0]);
  if (!child || error) {
    // The watchdog ends with the child that never ran; nothing is left behind.
    int ignored = 0;
    while (::waitpid(watchdog, &ignored, 0) < 0 && errno == EINTR) {
    }
    ::close(life[1]);
    return fail(std::strerror(error.value_or(ECHILD)));
  }
  return WatchedStart{*child, watchdog, life[1]};
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    const fs::path p(name);
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  const auto path_env = env_bytes("PATH");
  if (!path_env) return std::nullopt;
  return find_program_in(name, *path_env);
}

std::optional<fs::path> find_program_in(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  // Empty and relative entries are skipped so that the current folder is never searched.
  std::string_view rest(path_list);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      const fs::path candidate = fs::path(entry) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) kill();
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    watchdog_ = std::exchange(other.watchdog_, -1);
    life_fd_ = std::exchange(other.life_fd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    signal_ = std::exchange(other.signal_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill();
  close_fds();
}

void ChildProcess::close_fds() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  // Last: closing it tells a watchdog that is still there that we are gone.
  if (life_fd_ >= 0) ::close(life_fd_);
  out_fd_ = err_fd_ = life_fd_ = -1;
}

int ChildProcess::take_stdout_fd() {
  return std::exchange(out_fd_, -1);
}
int ChildProcess::take_stderr_fd() {
  return std::exchange(err_fd_, -1);
}

bool ChildProcess::exited() {
  if (status_) return true;
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(reaped_pid(), &status, WNOHANG);
  if (r == reaped_pid()) {
    status_ = decode_status(status);
    signal_ = signal_of(status);
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    status_ = -1;
    return true;
  }
  return false;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!exited()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return status_;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  // The group first, so helpers the child started (a browser's renderers) go too.
  ::kill(-pid_, SIGKILL);
  if (!status_) {
    ::kill(pid_, SIGKILL);
    // A watchdog reaps the program and then ends itself, mirroring its status.
    int status = 0;
    while (::waitpid(reaped_pid(), &status, 0) < 0 && errno == EINTR) {
    }
    status_ = decode_status(status);
    signal_ = signal_of(status);
  }
  // The rest of the group dies of the signal a moment later: wait until none of it runs (at
  // most 2 s), so that nothing of the child still writes when the caller goes on (a browser
  // into the profile folder that is removed next).
  for (int i = 0; i < 400 && group_has_live_process(pid_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

Result<ChildProcess> spawn(const SpawnOptions& options) {
  if (!options.program.is_absolute())
    return fail("program path must be absolute: " + options.program.string());
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_pipes = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0)
    return fail(std::string("could not create a pipe: ") + std::strerror(errno));
  if (options.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    close_pipes();
    return fail(std::string("could not create a pipe: ") + std::strerror(errno));
  }

  std::vector<std::string> argv_store;
  argv_store.push_back(options.program.string());
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env_ptr = environ;
  if (options.env) {
    env_store = *options.env;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env_ptr = envp.data();
  }

  if (options.end_with_parent) {
    const int out_write = options.pipe_stdout ? out_pipe[1] : options.stdout_to_fd;
    const int err_write = options.pipe_stderr ? err_pipe[1] : options.stderr_to_fd;
    auto started = start_with_watchdog(options, argv.data(), env_ptr, out_write, err_write);
    if (out_pipe[1] >= 0) ::close(std::exchange(out_pipe[1], -1));
    if (err_pipe[1] >= 0) ::close(std::exchange(err_pipe[1], -1));
    if (!started) {
      close_pipes();
      return fail("could not start " + options.program.string() + ": " + started.error().text());
    }
    ChildProcess child;
    child.pid_ = started->child;
    child.watchdog_ = started->watchdog;
    child.life_fd_ = started->life_write;
    child.out_fd_ = out_pipe[0];
    child.err_fd_ = err_pipe[0];
    return child;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.pipe_stdout)
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  else if (options.stdout_to_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.stdout_to_fd, 1);
  else if (options.stdout_to_null)
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.pipe_stderr)
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  else if (options.stderr_to_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.stderr_to_fd, 2);
  else if (options.stderr_to_null)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), env_ptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (out_pipe[1] >= 0) ::close(std::exchange(out_pipe[1], -1));
  if (err_pipe[1] >= 0) ::close(std::exchange(err_pipe[1], -1));
  if (rc != 0) {
    close_pipes();
    return fail("could not start " + options.program.string() + ": " + std::strerror(rc));
  }
  ChildProcess child;
  child.pid_ = pid;
  child.out_fd_ = out_pipe[0];
  child.err_fd_ = err_pipe[0];
  return child;
}

std::string read_all_fd(int fd, std::size_t limit, bool* truncated) {
  std::string out;
  char buf[65536];
  if (truncated) *truncated = false;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = limit - out.size();
    if (static_cast<std::size_t>(n) > room) {
      out.append(buf, room);
      if (truncated) *truncated = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string signal_name(int signal) {
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

}  // namespace velkor::util
