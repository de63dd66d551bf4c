#pragma once
// Which processes are alive, for tests that check that a browser or another child program
// has ended.
#include <dirent.h>

#include <chrono>
#include <fstream>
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

/// The live processes that have `needle` in their command line.
inline std::vector<LiveProcess> processes_with(std::string_view needle) {
  std::vector<LiveProcess> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A zombie has an empty command line, so whatever matches is alive.
    if (text.str().find(needle) != std::string::npos)
      found.push_back({std::stoi(name), text.str()});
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
    std::ifstream in("/proc/" + name + "/stat");
    std::string stat;
    std::getline(in, stat);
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
    std::ifstream in("/proc/" + std::to_string(found[i]) + "/cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out.push_back({found[i], text.str()});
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

}  // namespace velkor::testing
