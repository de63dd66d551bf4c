// `velkor-test run` interrupted at the moments a run has no test in hand: as the program starts,
// while its browser starts, as a test starts, and as the run ends with a guide export still to
// write. Each signal is sent on a condition the test observes (the program's handler in place,
// the browser's process up, an event on standard output), never after a guess of a delay; each
// end is checked as a CI server reads it: the exit code, run_end, a whole junit.xml listing
// every selected test, the line that says what was cut short, and nothing left behind.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "guide_fixture.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "processes.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::e2e::names_in;
using velkor::e2e::occurrences;
using velkor::e2e::saved_test;
using velkor::testing::read_file;
using velkor::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kInterruptHome = R"(<!doctype html><html><head><title>Shop</title></head>
<body><h1>Welcome</h1></body></html>)";

constexpr const char* kQuick = R"(
await velkor.step('home page', async () => {
  await velkor.expect.text('Welcome');
});
)";

// Waits (two minutes at most) until `holds` says yes.
template <class Condition>
bool eventually(Condition holds) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The skip reason of the tests after an interrupt by `signal`.
std::string skip_reason(int signal) {
  return signal == SIGHUP ? "interrupted (SIGHUP)" : "interrupted (Ctrl-C or SIGTERM)";
}

struct Ended {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<json::Value> events;
};

class RunInterruptsChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/", kInterruptHome);
    dir_.write("shop/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", server_.origin()));
    dir_.write("shop/.velkor/tests/a-home.velkor.js", saved_test("a-home", kQuick));
    dir_.write("shop/.velkor/tests/b-again.velkor.js", saved_test("b-again", kQuick));
    fs::create_directories(tmp());
  }

  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path out() const { return dir_.path() / "results"; }

  velkor::util::ChildProcess start(std::vector<std::string> env_extra = {}) {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = {"run",        (dir_.path() / "shop").string(),
              "--out",      out().string(),
              "--reporter", "json",
              "--reporter", "junit"};
    o.env = std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (dir_.path() / "home").string(), "TMPDIR=" + tmp().string(),
        "XDG_STATE_HOME=" + (dir_.path() / "state").string()};
    for (auto& extra : env_extra) o.env->push_back(std::move(extra));
    o.cwd = dir_.path();
    o.pipe_stdout = true;
    const fs::path err = dir_.path() / "stderr.txt";
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    o.stderr_to_fd = err_fd;
    auto child = velkor::util::spawn(o);
    ::close(err_fd);
    EXPECT_TRUE(child) << child.error().text();
    out_fd_ = child ? child->take_stdout_fd() : -1;
    return child ? std::move(*child) : velkor::util::ChildProcess{};
  }

  Ended finish(velkor::util::ChildProcess& child, std::string seen = {}) {
    Ended e;
    e.out = seen + velkor::util::read_all_fd(out_fd_);
    e.exit_code = child.wait_for(180s).value_or(-1);
    e.err = read_file(dir_.path() / "stderr.txt");
    e.events = velkor::e2e::parse_event_lines(e.out);
    return e;
  }

  // The end every interrupt before the first test has, whatever the signal: exit 2, one
  // run_end that counts every selected test as skipped, junit.xml that lists them so, the line
  // that says so, and neither the browser nor its profile left.
  void expect_ended_before_the_first_test(const Ended& e, int signal) {
    EXPECT_EQ(e.exit_code, 2) << e.out << e.err;
    ASSERT_FALSE(e.events.empty()) << e.err;
    const json::Value& end = e.events.back();
    EXPECT_EQ(end["type"], "run_end") << e.out;
    EXPECT_EQ(end["status"], "error");
    EXPECT_EQ(end["exitCode"], 2);
    EXPECT_EQ(
        end["totals"],
        (json::Value{{"tests", 2}, {"passed", 0}, {"failed", 0}, {"skipped", 2}, {"errors", 0}}))
        << end;
    EXPECT_EQ(end["junit"], (out() / "junit.xml").string());
    for (const auto& event : e.events) {
      if (event["type"] == "test_end") {
        EXPECT_EQ(event["skipReason"], skip_reason(signal));
      }
    }
    const std::string junit = read_file(out() / "junit.xml");
    EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << junit;
    EXPECT_NE(junit.find(R"(tests="2" failures="0" errors="0" skipped="2")"), std::string::npos)
        << junit;
    EXPECT_EQ(occurrences(junit, "<skipped message=\"" + skip_reason(signal) + "\"/>"), 2u)
        << junit;
    for (const char* id : {"a-home", "b-again"})
      EXPECT_NE(junit.find(fmt::format("name=\"{}: Test {}\"", id, id)), std::string::npos)
          << junit;
    EXPECT_TRUE(e.err.ends_with(fmt::format(
        "velkor-test: interrupted ({}): before the first test, 2 test runs were skipped\n",
        velkor::util::signal_name(signal))))
        << e.err;
    EXPECT_TRUE(velkor::testing::processes_end_within(tmp().string(), 30s));
    EXPECT_EQ(names_in(tmp(), "velkor-test-chrome-"), std::vector<std::string>{});
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  int out_fd_ = -1;
};

struct EarlyCase {
  std::string when;
  std::vector<int> signals;
};

// The first instant the program can take a signal: it has its handler, and has done nothing
// else yet that a test can see. The run starts no browser, and still reports every test.
TEST_F(RunInterruptsChromium, AnInterruptAsTheProgramStartsSkipsEverySelectedTest) {
  const std::vector<EarlyCase> cases = {
      {"SIGTERM", {SIGTERM}}, {"SIGHUP", {SIGHUP}}, {"Ctrl-C twice", {SIGINT, SIGINT}}};
  for (const EarlyCase& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(out());
    auto child = start();
    ASSERT_TRUE(eventually([&] {
      return velkor::testing::catches_signals(child.pid(), {SIGINT, SIGTERM, SIGHUP});
    })) << "the program never took its signals";
    for (const int signal : c.signals)
      ASSERT_TRUE(velkor::testing::send_signal_until_taken(child.pid(), signal));
    expect_ended_before_the_first_test(finish(child), c.signals.front());
  }
}

// A browser that is slow to start, as on a loaded CI machine: the interrupt the moment its
// process appears takes it down at once, the run reports every test as skipped, and nothing of
// the browser, its profile or the program that started it is left. (The browser here is
// Debian's Chromium behind a start that waits; the run never gets to reach it.)
TEST_F(RunInterruptsChromium, AnInterruptWhileTheBrowserStartsTakesItDownAndSkipsEveryTest) {
  const fs::path slow = dir_.path() / "slow-chromium";
  dir_.write("slow-chromium", "#!/bin/sh\nsleep 600\nexec /usr/bin/chromium \"$@\"\n");
  fs::permissions(slow, fs::perms::owner_all);
  const std::vector<EarlyCase> cases = {
      {"SIGTERM", {SIGTERM}}, {"SIGHUP", {SIGHUP}}, {"Ctrl-C twice", {SIGINT, SIGINT}}};
  for (const EarlyCase& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(out());
    auto child = start({"VELKOR_CHROME=" + slow.string()});
    ASSERT_TRUE(eventually([&] {
      for (const auto& p : velkor::testing::descendants_of(child.pid()))
        if (p.cmdline.find("--user-data-dir=" + tmp().string()) != std::string::npos) return true;
      return false;
    })) << "the browser never started";
    for (const int signal : c.signals)
      ASSERT_TRUE(velkor::testing::send_signal_until_taken(child.pid(), signal));
    const Ended e = finish(child);
    expect_ended_before_the_first_test(e, c.signals.front());
    // Only run_end: no engine ever answered, so no run_start could name one.
    EXPECT_EQ(e.events.size(), 1u) << e.out;
    EXPECT_TRUE(velkor::testing::processes_end_within(slow.string(), 30s));
  }
}

// An end at once the moment a test starts or its first step does: whatever the test was doing
// (opening its tab, loading its page, its first call), the run ends with its reports.
TEST_F(RunInterruptsChromium, AHangUpAsATestStartsEndsTheRunWithItsReports) {
  for (const std::string moment : {"\"type\":\"test_start\"", "\"type\":\"step_start\""}) {
    SCOPED_TRACE(moment);
    fs::remove_all(out());
    auto child = start();
    const std::string seen = velkor::e2e::read_until(out_fd_, moment);
    ASSERT_NE(seen.find(moment), std::string::npos) << seen;
    ASSERT_TRUE(velkor::testing::send_signal_until_taken(child.pid(), SIGHUP));
    const Ended e = finish(child, seen);
    EXPECT_EQ(e.exit_code, 2) << e.out << e.err;
    ASSERT_FALSE(e.events.empty());
    EXPECT_EQ(e.events.back()["type"], "run_end") << e.out;
    EXPECT_EQ(e.events.back()["exitCode"], 2);
    EXPECT_EQ(e.events.back()["totals"]["tests"], 2);
    const std::string junit = read_file(out() / "junit.xml");
    EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << junit;
    EXPECT_NE(junit.find("tests=\"2\""), std::string::npos) << junit;
    EXPECT_NE(e.err.find("velkor-test: interrupted (SIGHUP): "), std::string::npos) << e.err;
    EXPECT_TRUE(velkor::testing::processes_end_within(tmp().string(), 30s));
    EXPECT_EQ(names_in(tmp(), "velkor-test-chrome-"), std::vector<std::string>{});
  }
}

// A pipeline that publishes the guides must not go green without them: an interrupt after the
// last test, while the run closes its browser or is about to export, ends in error and says
// whether the export was written. Without the signal the same run exports its guide. A signal
// sent some time after the last test_end may find the run still exporting or the run already
// ended, depending on the machine's speed; which of the two it was is read from the program's
// own record (its interrupted line), and each has its own outcome. A signal that comes after
// run_end changes nothing: the run has told its outcome.
TEST(GuideInterruptsChromium, AnInterruptAsTheRunEndsNeverPublishesQuietly) {
  const velkor::e2e::GuideProject shop;
  struct Case {
    std::string what;
    int signal = 0;
    std::string_view at;                 ///< the event after which it is sent
    std::chrono::milliseconds after{0};  ///< once that event was read
  };
  constexpr std::string_view kTestEnd = "\"type\":\"test_end\"";
  constexpr std::string_view kRunEnd = "\"type\":\"run_end\"";
  const std::vector<Case> cases = {
      {"no signal", 0, kTestEnd},
      {"SIGHUP at the last test_end", SIGHUP, kTestEnd},
      {"SIGHUP 50 ms after it", SIGHUP, kTestEnd, 50ms},
      {"SIGHUP 100 ms after it", SIGHUP, kTestEnd, 100ms},
      {"SIGTERM at the last test_end", SIGTERM, kTestEnd},
      {"SIGHUP once run_end was read", SIGHUP, kRunEnd},
      {"SIGINT once run_end was read", SIGINT, kRunEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(&c - cases.data());
    const fs::path out = shop.dir.path() / ("out-" + tag);
    const fs::path docs = shop.dir.path() / ("docs-" + tag);
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = {"run",         "--reporter",     "json",      "--reporter",
              "junit",       "--reporter",     "pretty",    "--record",
              "actions",     "--guide-export", "docx",      "--guide-export-dir",
              docs.string(), "--out",          out.string()};
    o.env = velkor::e2e::guide_run_env(shop.dir);
    o.cwd = shop.project;
    o.pipe_stdout = true;
    const fs::path err_file = shop.dir.path() / ("stderr-" + tag + ".txt");
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    o.stderr_to_fd = err_fd;
    auto child = velkor::util::spawn(o);
    ::close(err_fd);
    ASSERT_TRUE(child) << child.error().text();
    const int fd = child->take_stdout_fd();
    std::string seen = velkor::e2e::read_until(fd, c.at);
    ASSERT_NE(seen.find(c.at), std::string::npos) << seen;
    if (c.signal) {
      std::this_thread::sleep_for(c.after);
      ASSERT_TRUE(velkor::testing::send_signal_until_taken(child->pid(), c.signal));
    }
    seen += velkor::util::read_all_fd(fd);
    const int exit_code = child->wait_for(180s).value_or(-1);
    const std::string err = read_file(err_file);
    const auto events = velkor::e2e::parse_event_lines(seen);
    ASSERT_FALSE(events.empty());
    const json::Value& end = events.back();
    EXPECT_EQ(end["type"], "run_end") << seen;
    EXPECT_EQ(end["exitCode"], exit_code) << end;
    const std::string junit = read_file(out / "junit.xml");
    EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << junit;
    EXPECT_NE(junit.find(R"(tests="1" failures="0" errors="0" skipped="0")"), std::string::npos)
        << junit;
    const bool written = !names_in(docs).empty();
    const std::string folder = docs.lexically_normal().string();
    const std::string said = c.signal ? fmt::format("velkor-test: interrupted ({}): ",
                                                    velkor::util::signal_name(c.signal))
                                      : std::string("velkor-test: interrupted (");
    const bool interrupted = err.find(said) != std::string::npos;
    if (c.at == kRunEnd) {
      EXPECT_FALSE(interrupted) << err;
    }
    if (!interrupted) {
      // No signal, or one that came once the run had told its outcome: the run is whole.
      EXPECT_EQ(exit_code, 0) << err;
      EXPECT_EQ(end["status"], "passed") << end;
      EXPECT_TRUE(written) << err;
      EXPECT_NE(err.find("velkor-test: guide export: "), std::string::npos) << err;
      continue;
    }
    ASSERT_NE(c.signal, 0) << err;
    EXPECT_EQ(exit_code, 2) << err;
    EXPECT_EQ(end["status"], "error") << end;
    if (written) {
      // The export had been written before the signal came: it is whole, and the run says
      // that nothing was cut short.
      EXPECT_NE(err.find("velkor-test: guide export: "), std::string::npos) << err;
      EXPECT_NE(err.find(said + "every test had ended, nothing was cut short\n"), std::string::npos)
          << err;
    } else {
      const std::string what = "the guide export to " + folder + " was not written";
      EXPECT_EQ(end["error"]["kind"], "export") << end;
      EXPECT_EQ(end["error"]["message"], what) << end;
      EXPECT_NE(err.find(said + what + "\n"), std::string::npos) << err;
      EXPECT_EQ(err.find("velkor-test: guide export: "), std::string::npos) << err;
    }
  }
}

}  // namespace
