#pragma once
// Peak memory of a piece of work, measured in a forked child so that what the benchmark itself
// holds and what earlier iterations left behind never count.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace velkor::bench {

/// A "<field>: N kB" line of /proc/self/status in kB; -1 when it is not there.
inline long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

/// The memory `work` needs at its peak beyond what is resident when it starts, in bytes; -1 when
/// it cannot be measured here.
inline double peak_extra_bytes(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::malloc_trim(0);
    long extra = -1;
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
      const long before = status_kb("VmRSS:");
      work();
      extra = status_kb("VmHWM:") - before;
    }
    (void)!::write(fds[1], &extra, sizeof extra);
    ::_exit(0);
  }
  ::close(fds[1]);
  long extra = -1;
  if (::read(fds[0], &extra, sizeof extra) != sizeof extra) extra = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return extra < 0 ? -1 : static_cast<double>(extra) * 1024;
}

}  // namespace velkor::bench
