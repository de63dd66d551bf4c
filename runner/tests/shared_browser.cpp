// The browser a test run shares: CTest starts it before the first test that works in it and
// ends it after the last (a fixture's setup and cleanup), and each such test opens a browser
// context of its own there instead of starting a browser of its own, which costs more CPU
// than most of those tests do.
//
//   shared_browser start engine|plain FILE   starts the browser and a keeper process, writes
//                                            "{DevTools address}\n{keeper pid}\n{profile}\n"
//                                            to FILE and returns once it is there
//   shared_browser stop FILE                 ends the keeper, its browser and the file
//
// "engine" launches the browser as the program does, "plain" with the test flags the toolkit's
// tests use. The keeper outlives the start command by design, so it lets go of CTest's output
// pipes, and it ends by itself when the CTest process that started it is gone (an interrupted
// run never runs the cleanup); its browser ends with it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "chromium.hpp"
#include "engine/launch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int usage() {
  std::fprintf(stderr, "usage: shared_browser start engine|plain FILE | stop FILE\n");
  return 2;
}

bool alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The keeper: runs the browser until SIGTERM, until the run that started it is gone, or until
// the browser itself ends.
[[noreturn]] void keep(const std::string& mode, const fs::path& file, pid_t run) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  const fs::path log = file.string() + ".log";
  const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(err >= 0 ? err : null, 2);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int code = 0;
  try {
    auto browser = mode == "engine"
                       ? std::make_unique<velkor::testing::Chromium>(
                             [](const fs::path& profile) {
                               return velkor::engine::chrome_args(profile, /*no_sandbox=*/true);
                             },
                             std::chrono::milliseconds(180s))
                       : std::make_unique<velkor::testing::Chromium>();
    const fs::path partial = file.string() + ".partial";
    {
      std::ofstream out(partial);
      out << browser->ws_url() << '\n'
          << ::getpid() << '\n'
          << browser->profile_dir().string() << '\n';
    }
    fs::rename(partial, file);
    const timespec second{1, 0};
    while (alive(run) && alive(browser->pid())) {
      if (::sigtimedwait(&stop, nullptr, &second) > 0) break;
    }
    if (!alive(browser->pid())) {
      std::fprintf(stderr, "shared_browser: the browser ended before the run did\n");
      code = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shared_browser: %s\n", e.what());
    code = 1;
  }
  std::error_code ec;
  fs::remove(file, ec);
  std::_Exit(code);
}

int start(const std::string& mode, const fs::path& file) {
  if (mode != "engine" && mode != "plain") return usage();
  std::error_code ec;
  fs::remove(file, ec);
  const pid_t run = ::getppid();
  const pid_t keeper = ::fork();
  if (keeper < 0) return 1;
  if (keeper == 0) keep(mode, file, run);
  // The keeper is not waited for by this process, which ends first; init reaps it.
  const auto deadline = std::chrono::steady_clock::now() + 200s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file)) {
      std::printf("shared browser ready: %s\n", file.c_str());
      return 0;
    }
    int status = 0;
    if (::waitpid(keeper, &status, WNOHANG) == keeper) break;
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream log(file.string() + ".log");
  std::fprintf(stderr, "shared_browser: the browser did not start\n%s\n",
               std::string(std::istreambuf_iterator<char>(log), {}).c_str());
  ::kill(keeper, SIGTERM);
  return 1;
}

int stop(const fs::path& file) {
  std::ifstream in(file);
  std::string url;
  pid_t keeper = 0;
  if (!std::getline(in, url) || !(in >> keeper) || keeper <= 0) {
    std::printf("no shared browser was running (%s)\n", file.c_str());
    return 0;
  }
  ::kill(keeper, SIGTERM);
  for (int i = 0; i < 600 && alive(keeper); ++i) std::this_thread::sleep_for(50ms);
  if (alive(keeper)) ::kill(keeper, SIGKILL);
  std::error_code ec;
  fs::remove(file, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "start" && argc == 4) return start(argv[2], argv[3]);
  if (verb == "stop" && argc == 3) return stop(argv[2]);
  return usage();
}
