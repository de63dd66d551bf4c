#pragma once
// Which processes are alive, for tests that check that a browser or another child program
// has ended.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velkor::testing {

/// One live process: its id and its command line, arguments separated by NUL.
struct LiveProcess {
  int pid = 0;
  std::string cmdline;
};

/// The text of a file of /proc, or "" when the process it describes has gone. A process can end
/// between the open and the read, and the read then fails (ESRCH), which a stream turns into an
/// exception.
inline std::string read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

/// The live processes that have `needle` in their command line.
inline std::vector<LiveProcess> processes_with(std::string_view needle) {
  std::vector<LiveProcess> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_proc_file("/proc/" + name + "/cmdline");
    // A zombie has an empty command line, so whatever matches is alive.
    if (cmdline.find(needle) != std::string::npos) found.push_back({std::stoi(name), cmdline});
  }
  ::closedir(proc);
  return found;
}

/// The live processes below `ancestor` (its children, theirs, and so on), with their command
/// lines: a browser a program started, its helpers and its renderers.
inline std::vector<LiveProcess> descendants_of(int ancestor) {
  // "pid (command) state ppid ...": the command may hold spaces and parentheses.
  std::vector<std::pair<int, int>> parents;  // pid, parent
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_file("/proc/" + name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (state != 'Z' && state != 'X') parents.emplace_back(std::stoi(name), parent);
  }
  ::closedir(proc);
  std::vector<int> found = {ancestor};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == found[i]) found.push_back(pid);
  std::vector<LiveProcess> out;
  for (std::size_t i = 1; i < found.size(); ++i) {
    out.push_back({found[i], read_proc_file("/proc/" + std::to_string(found[i]) + "/cmdline")});
  }
  return out;
}

/// How many live processes have `needle` in their command line.
inline int processes_mentioning(std::string_view needle) {
  return static_cast<int>(processes_with(needle).size());
}

/// Whether every process with `needle` in its command line ends within `limit`. A browser's
/// helpers (renderers, utilities) end on their own once the browser has, a little later on a
/// busy machine.
inline bool processes_end_within(std::string_view needle, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (processes_mentioning(needle) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

/// The signal mask a "<field>:" line of /proc/<pid>/status holds ("SigCgt", "ShdPnd"), signal n
/// at bit n - 1; 0 when the process has gone.
inline unsigned long long status_signal_mask(int pid, std::string_view field) {
  std::istringstream status(read_proc_file("/proc/" + std::to_string(pid) + "/status"));
  const std::string lead = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(lead)) return std::stoull(line.substr(lead.size()), nullptr, 16);
  return 0;
}

/// Whether the process has a handler of its own for every one of `signals`: from then on they
/// no longer end it by their default action.
inline bool catches_signals(int pid, std::initializer_list<int> signals) {
  const unsigned long long caught = status_signal_mask(pid, "SigCgt");
  for (const int signal : signals)
    if ((caught & (1ULL << (signal - 1))) == 0) return false;
  return true;
}

/// Whether `signal`, sent to the process, has been taken from its pending signals (or the
/// process is gone): two signals sent before the first is taken would arrive as one.
inline bool signal_taken(int pid, int signal) {
  return (status_signal_mask(pid, "ShdPnd") & (1ULL << (signal - 1))) == 0;
}

/// Sends `signal` and waits (a minute at most) until the process has taken it; false if it
/// never did.
inline bool send_signal_until_taken(int pid, int signal) {
  ::kill(pid, signal);
  for (int i = 0; i < 12000 && !signal_taken(pid, signal); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return signal_taken(pid, signal);
}

}  // namespace velkor::testing
