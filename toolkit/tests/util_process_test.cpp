// Child programs started with and without a watchdog behave alike for their caller: exit
// status, output, folder, environment, start failures, kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "temp_dir.hpp"
#include "util/process.hpp"

namespace velkor::util {
namespace {
using namespace std::chrono_literals;

// `sleep 60`, a program that runs until it is killed.
ChildProcess start_sleeper(bool watched) {
  SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"60"};
  options.end_with_parent = watched;
  auto child = spawn(options);
  if (!child) throw std::runtime_error(child.error().text());
  return std::move(*child);
}

TEST(ChildProcesses, AWatchedChildBehavesLikeAPlainOne) {
  testing::TempDir dir("velkor-process");
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "plain");
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "pwd; echo \"$GREETING\"; echo oops >&2; exit 7"};
    options.env = std::vector<std::string>{"GREETING=hello", "PATH=/usr/bin:/bin"};
    options.cwd = dir.path();
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    options.end_with_parent = watched;
    auto child = spawn(options);
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(child->watchdog_pid() > 0, watched);
    // The output pipes end when the program ends: no copy stays with the watchdog.
    EXPECT_EQ(read_all_fd(child->take_stdout_fd()), dir.path().string() + "\nhello\n");
    EXPECT_EQ(read_all_fd(child->take_stderr_fd()), "oops\n");
    EXPECT_EQ(child->wait_for(20s), 7);
    EXPECT_FALSE(child->end_signal());

    ChildProcess long_running = start_sleeper(watched);
    EXPECT_FALSE(long_running.exited());
    const pid_t program = long_running.pid();
    long_running.kill();
    EXPECT_EQ(long_running.wait_for(0ms), 128 + SIGKILL);
    EXPECT_EQ(long_running.end_signal(), SIGKILL);
    EXPECT_NE(::kill(program, 0), 0);

    SpawnOptions missing;
    missing.program = dir.path() / "no-such-program";
    missing.end_with_parent = watched;
    auto failed = spawn(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "could not start " + missing.program.string() + ": No such file or directory");
  }
}

// Whether the process still runs (a zombie waiting to be reaped does not).
bool running(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// The watchdog is the program's parent: if it dies, the program gets SIGKILL.
TEST(ChildProcesses, AWatchedChildDiesWithItsWatchdog) {
  ChildProcess child = start_sleeper(true);
  ASSERT_TRUE(running(child.pid()));
  ASSERT_EQ(::kill(child.watchdog_pid(), SIGKILL), 0);
  EXPECT_TRUE(child.wait_for(20s));
  const auto killed = std::chrono::steady_clock::now();
  while (running(child.pid()) && std::chrono::steady_clock::now() - killed < 20s)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(child.pid()));
}

}  // namespace
}  // namespace velkor::util
