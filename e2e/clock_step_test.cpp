// A step of the wall clock while a test runs, as NTP makes one: libfaketime moves the clock of
// the program or of the browser by an hour at the moment the test's page asks for it, and the
// run must neither end a wait early nor write an hour into a duration. The monotonic clock is
// left alone (FAKETIME_DONT_FAKE_MONOTONIC), as a real step leaves it.
#include <fmt/format.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkor::testing::read_file;
using velkor::testing::TempDir;

constexpr std::uint64_t kHourMs = 3'600'000;

// A page that answers a press after a while, as an application waiting for its server does;
// while it waits, it asks for the clock to be stepped. Its answer says whether its own clock
// jumped meanwhile (the wall clock against the monotonic one).
constexpr const char* kPage = R"(<!doctype html><html><head><title>Clock</title></head><body>
<button id="send">Send</button><p id="state">waiting</p>
<script>
const offset = () => Date.now() - performance.now();
document.getElementById('send').addEventListener('click', () => {
  const before = offset();
  setTimeout(() => fetch('/step-clock').then(() => setTimeout(() => {
    const stepped = offset() - before > 3000000;
    document.getElementById('state').textContent = 'arrived' + (stepped ? ' after a clock step' : '');
  }, 2500)), 2000);
});
</script></body></html>)";

// The saved test: press, then wait for the answer for up to 20 s.
std::string clock_test(const std::string& answer) {
  return fmt::format(R"(/* velkor-test {{"version":1,"id":"clock","name":"Clock","createdAt":1}} */
await velkor.step('waits for the answer', async () => {{
  await velkor.click({{locator: {{role: 'button', name: 'Send'}}}});
  await velkor.expect.text('{}', {{timeoutMs: 20000}});
}});
)",
                     answer);
}

std::optional<std::string> faketime_library() {
  glob_t found{};
  std::optional<std::string> path;
  if (::glob("/usr/lib/*/faketime/libfaketimeMT.so.1", 0, nullptr, &found) == 0 &&
      found.gl_pathc > 0)
    path = found.gl_pathv[0];
  ::globfree(&found);
  return path;
}

class ClockStepChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = faketime_library();
    ASSERT_TRUE(library_) << "libfaketime is missing: scripts/setup installs Debian's faketime";
    offset_file_ = dir_.write("offset", "+0\n");
    server_.page("/", kPage);
    server_.handle("/step-clock", [this](const velkor::testing::SeenRequest&) {
      std::ofstream(offset_file_) << "+1h\n";
      return velkor::testing::Response{200, {{"Content-Type", "text/plain"}}, "stepped"};
    });
    project_ = dir_.path() / "site";
    dir_.write("site/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", server_.origin()));
    fs::create_directories(dir_.path() / "tmp");
  }

  // The variables that put a process on the stepped clock; the file is read again at most
  // every second, so a step reaches the process within a second of being written.
  std::vector<std::string> stepped_clock() const {
    return {"LD_PRELOAD=" + *library_, "FAKETIME_TIMESTAMP_FILE=" + offset_file_.string(),
            "FAKETIME_CACHE_DURATION=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
  }

  // The browser the run starts: Debian's Chromium on the real clock, its pages' processes on
  // the stepped one when asked. Only the renderers are stepped, which is where page code reads
  // its clock; the whole browser on a faked clock starts and ends many times slower.
  fs::path browser(bool pages_stepped) {
    std::string script =
        "#!/bin/sh\nunset LD_PRELOAD FAKETIME_TIMESTAMP_FILE FAKETIME_CACHE_DURATION\n";
    script += "exec /usr/bin/chromium";
    if (pages_stepped) {
      script += " '--renderer-cmd-prefix=/usr/bin/env";
      for (const auto& v : stepped_clock()) script += " " + v;
      script += "'";
    }
    script += " \"$@\"\n";
    const fs::path path = dir_.write(pages_stepped ? "chromium-stepped" : "chromium", script);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  velkor::e2e::ProgramRun run(const fs::path& chrome, bool program_stepped,
                              const std::string& answer) {
    dir_.write("site/.velkor/tests/clock.velkor.js", clock_test(answer));
    velkor::util::SpawnOptions options;
    options.program = VELKOR_TEST_BINARY;
    options.args = {"run", project_.string(), "--out", (dir_.path() / "out").string(), "--reporter",
                    "json"};
    options.env = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin",
                                           "VELKOR_CHROME_NO_SANDBOX=1",
                                           "VELKOR_CHROME=" + chrome.string(),
                                           "HOME=" + (dir_.path() / "home").string(),
                                           "TMPDIR=" + (dir_.path() / "tmp").string(),
                                           "XDG_STATE_HOME=" + (dir_.path() / "state").string()};
    if (program_stepped)
      for (const auto& v : stepped_clock()) options.env->push_back(v);
    return velkor::e2e::run_with_stderr_file(options, dir_.path() / "tmp" / "stderr.txt", 180s);
  }

  static json::Value test_end(const velkor::e2e::ProgramRun& r) {
    for (const auto& event : velkor::e2e::parse_event_lines(r.out))
      if (event["type"] == "test_end") return event;
    return nullptr;
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  std::optional<std::string> library_;
  fs::path offset_file_;
  fs::path project_;
};

TEST_F(ClockStepChromium, AStepOfThePagesClockDoesNotEndAWaitingCheck) {
  const auto r = run(browser(true), false, "arrived after a clock step");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto end = test_end(r);
  ASSERT_TRUE(end.is_object()) << r.out;
  // The check waited for the page's answer, which says that the page's clock stepped meanwhile.
  EXPECT_EQ(end["status"], "passed") << end;
}

TEST_F(ClockStepChromium, AStepOfTheProgramsClockLeavesDurationsTrue) {
  const auto r = run(browser(false), true, "arrived");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto end = test_end(r);
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["status"], "passed") << end;
  EXPECT_LT(end["durationMs"].get<std::uint64_t>(), kHourMs) << end;

  const auto report = json::Value::parse(read_file(end["reportJson"].get<std::string>()));
  EXPECT_LT(report["durationMs"].get<std::uint64_t>(), kHourMs) << report["durationMs"];
  ASSERT_EQ(report["steps"].size(), 1u);
  const auto& step = report["steps"][0];
  // The step waited out the page's 2.5 s after the clock stepped, and no hour more.
  EXPECT_GE(step["durationMs"].get<std::uint64_t>(), 2500u) << step["durationMs"];
  EXPECT_LT(step["durationMs"].get<std::uint64_t>(), kHourMs) << step["durationMs"];
  // A report's times agree with its durations.
  EXPECT_EQ(step["endedAt"].get<std::int64_t>() - step["startedAt"].get<std::int64_t>(),
            step["durationMs"].get<std::int64_t>());

  std::istringstream history(
      read_file(dir_.path() / "state" / "velkor-test" / "test-history.jsonl"));
  std::string line;
  ASSERT_TRUE(std::getline(history, line));
  const auto entry = json::Value::parse(line);
  EXPECT_EQ(entry["testId"], "clock");
  EXPECT_LT(entry["durationMs"].get<std::uint64_t>(), kHourMs) << entry;
}

}  // namespace
