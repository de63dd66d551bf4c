// What `velkor-test run` says about its inputs and its output folder: saved-test files that
// cannot be loaded, an output folder that is full or read-only (a real tmpfs mounted for the
// test), junit.xml in the place of a link, and run folders that an earlier run left behind.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "tmpfs_mount.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::e2e::occurrences;
using velkor::e2e::saved_test;
using velkor::testing::read_file;
using velkor::testing::TempDir;
using velkor::testing::TmpfsMount;
using namespace std::chrono_literals;

// A page whose screenshot is far larger than the few pages of space a test leaves free.
constexpr const char* kOutputHome = R"(<!doctype html><html><head><title>Home</title><style>
body { margin: 0; height: 100vh; background: repeating-linear-gradient(45deg, #e11 0 3px,
  #13e 3px 7px, #1b3 7px 12px), linear-gradient(90deg, #fa0, #0af); }
</style></head><body><h1>Welcome</h1></body></html>)";

const std::string kOutputPassing = R"(
await velkor.step('home page', async () => {
  await velkor.expect.url('/');
});
)";

const std::string kWithScreenshot = R"(
await velkor.step('home page', async () => {
  await velkor.expect.url('/');
  await velkor.screenshot({name: 'home'});
});
)";

struct OutputFinished {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<json::Value> events;
};

class RunOutputChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/", kOutputHome);
    project_ = dir_.path() / "shop";
    dir_.write("shop/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", server_.origin()));
    fs::create_directories(project_ / ".velkor" / "tests");
    fs::create_directories(dir_.path() / "tmp");
    fs::create_directories(dir_.path() / "home");
  }

  void add_test(const std::string& id, const std::string& body) {
    dir_.write("shop/.velkor/tests/" + id + ".velkor.js", saved_test(id, body));
  }

  OutputFinished run(std::vector<std::string> args) {
    const bool json_lines = std::find(args.begin(), args.end(), "json") != args.end();
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = std::move(args);
    o.env = std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (dir_.path() / "home").string(), "TMPDIR=" + (dir_.path() / "tmp").string(),
        "XDG_STATE_HOME=" + state_home_.value_or(dir_.path() / "state").string()};
    o.cwd = dir_.path();
    auto ran = velkor::e2e::run_with_stderr_file(std::move(o), dir_.path() / "stderr.txt", 180s);
    OutputFinished f;
    f.exit_code = ran.exit_code;
    f.out = std::move(ran.out);
    f.err = std::move(ran.err);
    if (json_lines) f.events = velkor::e2e::parse_event_lines(f.out);
    return f;
  }

  static std::vector<json::Value> of_type(const std::vector<json::Value>& events,
                                          const std::string& type) {
    std::vector<json::Value> found;
    for (const auto& e : events)
      if (e["type"] == type) found.push_back(e);
    return found;
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  fs::path project_;
  std::optional<fs::path> state_home_;
};

TEST_F(RunOutputChromium, TestFilesThatCannotBeLoadedAreNamedEverywhereAndTheRunErrs) {
  add_test("good", kOutputPassing);
  // A real test, but elsewhere: reached only through a link in the tests folder.
  dir_.write("elsewhere/real.velkor.js", saved_test("linked", kOutputPassing));
  fs::create_symlink(dir_.path() / "elsewhere" / "real.velkor.js",
                     project_ / ".velkor" / "tests" / "linked.velkor.js");
  struct Case {
    std::string file;
    std::string content;
    std::string reason;  ///< a piece of the loader's reason
  };
  const std::vector<Case> cases = {
      {"no-created.velkor.js",
       "/* velkor-test {\"version\":1,\"id\":\"no-created\",\"name\":\"x\"} */\n" + kOutputPassing,
       "createdAt"},
      {"not-json.velkor.js", "/* velkor-test {not json} */\n" + kOutputPassing,
       "the velkor-test header is not valid"},
      {"bad-utf8.velkor.js", saved_test("bad-utf8", "// \xff\xfe\n" + kOutputPassing),
       "stream did not contain valid UTF-8"},
      {"empty.velkor.js", "", "not a saved Velkor test"},
      {"linked.velkor.js", "", "\"linked.velkor.js\" is a symlink"},
  };
  for (const auto& c : cases)
    if (c.file != "linked.velkor.js") dir_.write("shop/.velkor/tests/" + c.file, c.content);

  const fs::path out = dir_.path() / "results";
  const auto r = run({"run", project_.string(), "--out", out.string(), "--reporter", "json",
                      "--reporter", "pretty", "--reporter", "junit"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  const auto starts = of_type(r.events, "run_start");
  ASSERT_EQ(starts.size(), 1u) << r.out;
  EXPECT_EQ(starts[0]["tests"].size(), cases.size() + 1) << starts[0];

  std::map<std::string, json::Value> ends;
  for (const auto& e : of_type(r.events, "test_end")) ends[e["testId"]] = e;
  ASSERT_TRUE(ends.contains("good")) << r.out;
  EXPECT_EQ(ends["good"]["status"], "passed");
  const std::string junit = read_file(out / "junit.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string id = c.file.substr(0, c.file.size() - std::strlen(".velkor.js"));
    ASSERT_TRUE(ends.contains(id)) << r.out;
    const json::Value& end = ends[id];
    EXPECT_EQ(end["status"], "error");
    EXPECT_EQ(end["name"], c.file);
    const std::string message = end["failure"]["message"];
    EXPECT_NE(message.find("\"" + c.file + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(junit.find(c.file + "\" time="), std::string::npos) << junit;
  }
  EXPECT_NE(junit.find("errors=\"5\""), std::string::npos) << junit;
  EXPECT_EQ(occurrences(junit, "<error message="), cases.size()) << junit;
  const auto run_end = of_type(r.events, "run_end");
  ASSERT_EQ(run_end.size(), 1u);
  EXPECT_EQ(run_end[0]["exitCode"], 2);
  EXPECT_EQ(run_end[0]["totals"]["errors"], 5);

  // The listing gives the same reasons; a link is named as one, not as a missing test.
  const auto listed = velkor::e2e::run_velkor_test({"list", project_.string()});
  EXPECT_NE(listed.out.find("\"linked.velkor.js\" is a symlink"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("no saved test linked"), std::string::npos) << listed.out;
}

TEST_F(RunOutputChromium, AProjectOfOnlyBrokenFilesNamesThemAndSendsNobodyToTheDesktop) {
  dir_.write("shop/.velkor/tests/broken.velkor.js", "/* velkor-test {not json} */\n");
  const auto r = run({"run", project_.string(), "--out", (dir_.path() / "results").string()});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find("\"broken.velkor.js\" is not a valid saved test"), std::string::npos) << all;
  EXPECT_EQ(all.find("no saved tests in"), std::string::npos) << all;
  EXPECT_EQ(all.find("test_save"), std::string::npos) << all;
  EXPECT_EQ(all.find("from Velkor"), std::string::npos) << all;
}

TEST_F(RunOutputChromium, RunFoldersOfAnEarlierRunAreNamedOnceOnStandardError) {
  add_test("good", kOutputPassing);
  const fs::path out = dir_.path() / "results";
  // What a run killed in the middle of its test leaves: a run folder whose report says running.
  const std::string left = "20260101-120000-test-good";
  dir_.write("results/" + left + "/report.json",
             R"({"version":1,"id":")" + left + R"(","status":"running"})");
  const auto r = run({"run", project_.string(), "--out", out.string(), "--reporter", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(occurrences(r.err, "of an earlier run"), 1u) << r.err;
  EXPECT_NE(r.err.find("holds 1 run folder of an earlier run, not of this one: " + left),
            std::string::npos)
      << r.err;
  // Standard output stays events only.
  EXPECT_EQ(r.out.find("earlier run"), std::string::npos) << r.out;

  // A run into a folder without such leftovers says nothing of them.
  const auto clean = run({"run", project_.string(), "--out", (dir_.path() / "fresh").string()});
  EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.err.find("earlier run"), std::string::npos) << clean.err;
}

TEST_F(RunOutputChromium, LibraryWarningsNeverJoinTheEventsOnStandardOutput) {
  add_test("good", kOutputPassing);
  // A state folder that cannot be made: the history is not written, and the library warns.
  state_home_ = dir_.write("not-a-folder", "x");
  const auto r = run({"run", project_.string(), "--out", (dir_.path() / "results").string(),
                      "--reporter", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("{\"schemaVersion\":1,")) << line;
  EXPECT_EQ(of_type(r.events, "run_end").size(), 1u) << r.out;
}

TEST_F(RunOutputChromium, AFolderThatFillsUpDuringTheRunIsTheRunsErrorNotTheTests) {
  const fs::path out = dir_.path() / "results";
  TmpfsMount disk(out, false);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the test here: " << disk.error();
  add_test("first", kWithScreenshot);
  add_test("second", kOutputPassing);
  // Room for the check before the run, not for a test's screenshot and reports.
  disk.fill(4096);
  const auto r = run({"run", project_.string(), "--out", out.string(), "--reporter", "json",
                      "--reporter", "junit"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  // Every line of standard output is an event; the library's warnings are not among them.
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("{\"schemaVersion\":1,")) << line;
  std::map<std::string, json::Value> ends;
  for (const auto& e : of_type(r.events, "test_end")) ends[e["testId"]] = e;
  ASSERT_EQ(ends.size(), 2u) << r.out;
  const json::Value& first = ends["first"];
  EXPECT_EQ(first["status"], "error") << first;
  EXPECT_FALSE(first["failure"].contains("at")) << first;
  EXPECT_EQ(first["failure"]["message"],
            "the test's results could not be written to --out (the run's error says why)");
  EXPECT_EQ(ends["second"]["status"], "skipped") << ends["second"];
  EXPECT_EQ(ends["second"]["skipReason"], "--out could not be written");
  const auto run_end = of_type(r.events, "run_end");
  ASSERT_EQ(run_end.size(), 1u) << r.out;
  EXPECT_EQ(run_end[0]["exitCode"], 2);
  EXPECT_EQ(run_end[0]["error"]["message"],
            "could not write to --out " + out.string() + ": No space left on device")
      << run_end[0];
  // The folder's failure is told once, as the run's; the step that met it says what it was
  // doing, and no test's end repeats the reason.
  EXPECT_EQ(occurrences(r.out + r.err, "could not write to --out"), 1u) << r.out << r.err;
  EXPECT_EQ(first.dump().find("No space left"), std::string::npos) << first;
  // A junit.xml in the folder is a whole one or none.
  if (fs::exists(out / "junit.xml")) {
    const std::string junit = read_file(out / "junit.xml");
    EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << junit;
  }
}

TEST_F(RunOutputChromium, AFolderThatTurnsReadOnlyBetweenTestsIsTheRunsErrorNotTheTests) {
  const fs::path out = dir_.path() / "results";
  TmpfsMount disk(out, false);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the test here: " << disk.error();
  // The second test's page turns the folder read-only as it loads, after the first test's
  // reports are written and before the second test's run folder is made.
  std::atomic<bool> remounted = false;
  for (const char* path : {"/second", "/second/"})
    server_.handle(path, [&](const velkor::testing::SeenRequest&) {
      if (!remounted.exchange(true)) {
        EXPECT_TRUE(disk.remount_read_only()) << std::strerror(errno);
      }
      return velkor::testing::Response{200, {{"Content-Type", "text/html"}}, "<h1>Second</h1>"};
    });
  dir_.write("shop/.velkor/config.json", fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{0}"}},
                               "later": {{"baseUrl": "{0}/second/"}}}}, "defaultEnv": "local"}})",
                                                     server_.origin()));
  add_test("first", kOutputPassing);
  dir_.write("shop/.velkor/tests/second.velkor.js",
             "/* velkor-test {\"version\":1,\"id\":\"second\",\"name\":\"Second\","
             "\"createdAt\":1,\"env\":\"later\"} */\n" +
                 std::string("await velkor.step('later page', async () => {});\n"));
  const auto r = run({"run", project_.string(), "--out", out.string(), "--reporter", "json"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_TRUE(remounted.load());
  std::map<std::string, json::Value> ends;
  for (const auto& e : of_type(r.events, "test_end")) ends[e["testId"]] = e;
  ASSERT_EQ(ends.size(), 2u) << r.out;
  EXPECT_EQ(ends["first"]["status"], "passed") << ends["first"];
  const json::Value& second = ends["second"];
  EXPECT_EQ(second["status"], "error") << second;
  EXPECT_FALSE(second["failure"].contains("at")) << second;
  EXPECT_EQ(second["failure"]["message"],
            "the test's results could not be written to --out (the run's error says why)");
  const auto run_end = of_type(r.events, "run_end");
  ASSERT_EQ(run_end.size(), 1u) << r.out;
  EXPECT_EQ(run_end[0]["error"]["message"],
            "could not write to --out " + out.string() + ": Read-only file system")
      << run_end[0];
  EXPECT_EQ(occurrences(r.out + r.err, "Read-only file system"), 1u) << r.out << r.err;
}

// A folder that takes no file from the start: the run stops before any browser with one
// message, and no junit.xml is left in it.
TEST(RunOutput, AFullOrReadOnlyFolderEndsTheRunBeforeTheFirstTest) {
  struct Case {
    bool read_only;
    std::string reason;
  };
  for (const Case& c :
       {Case{false, "No space left on device"}, Case{true, "Read-only file system"}}) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    dir.write("shop/.velkor/config.json",
              R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:9"}}})");
    dir.write("shop/.velkor/tests/good.velkor.js", saved_test("good", kOutputPassing));
    const fs::path out = dir.path() / "results";
    TmpfsMount disk(out, c.read_only);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the test here: " << disk.error();
    if (!c.read_only) {
      // A junit.xml of an earlier run must not stand as this run's.
      dir.write("results/junit.xml", "<testsuites/>\n");
      disk.fill(0);
    }
    const auto r = velkor::e2e::run_velkor_test(
        {"run", (dir.path() / "shop").string(), "--out", out.string(), "--reporter", "json",
         "--reporter", "junit"},
        dir.path(),
        {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.path().string(),
         "XDG_STATE_HOME=" + (dir.path() / "state").string()});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    const auto events = velkor::e2e::parse_event_lines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0]["type"], "run_end");
    EXPECT_EQ(events[0]["error"]["message"],
              "could not write to --out " + out.string() + ": " + c.reason);
    EXPECT_FALSE(fs::exists(out / "junit.xml"));
    EXPECT_EQ(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// A user agent is sent as one header line: one that holds a line break is refused before
// anything runs, and the message names the line break.
TEST(RunOutput, AUserAgentWithALineBreakIsRefusedByName) {
  TempDir dir;
  dir.write("shop/.velkor/config.json", R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:9"}},
      "tests": {"good": {"viewports": [{"width": 390, "height": 844,
                                        "userAgent": "UA\r\nX-Injected: 1"}]}}})");
  dir.write("shop/.velkor/tests/good.velkor.js", saved_test("good", kOutputPassing));
  const auto r = velkor::e2e::run_velkor_test(
      {"run", (dir.path() / "shop").string(), "--out", (dir.path() / "results").string(),
       "--reporter", "json"},
      dir.path(),
      {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.path().string(),
       "XDG_STATE_HOME=" + (dir.path() / "state").string()});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  const auto events = velkor::e2e::parse_event_lines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events[0]["error"]["message"],
            ".velkor/config.json: tests.good.viewports[0].userAgent holds a line break (CR): a "
            "user agent is one line of at most 400 characters")
      << r.out;
}

// junit.xml stands in --out as a regular file of this run; a link in its place is replaced,
// and the file it pointed to is never written.
TEST(RunOutput, JunitXmlNeverWritesThroughALink) {
  TempDir dir;
  fs::create_directories(dir.path() / "shop" / ".velkor" / "tests");
  const fs::path outside = dir.write("outside.txt", "keep me\n");
  const fs::path out = dir.path() / "results";
  fs::create_directories(out);
  fs::create_symlink(outside, out / "junit.xml");
  const auto r = velkor::e2e::run_velkor_test(
      {"run", (dir.path() / "shop").string(), "--out", out.string(), "--reporter", "junit"},
      dir.path());
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(read_file(outside), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(out / "junit.xml"));
  EXPECT_NE(read_file(out / "junit.xml").find("<testsuites"), std::string::npos);
}

// A browser that cannot start fails no test by itself, but none of them ran: junit.xml lists
// every selected test in error with the engine's reason, so that a CI server counts them, and
// run_end, the run's only event, counts them so too.
TEST(RunOutput, ABrowserThatCannotStartIsTheErrorOfEverySelectedTest) {
  TempDir dir;
  dir.write("shop/.velkor/config.json",
            R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:9"}}})");
  for (const char* id : {"checkout", "home"})
    dir.write(fmt::format("shop/.velkor/tests/{}.velkor.js", id), saved_test(id, kOutputPassing));
  const fs::path out = dir.path() / "results";
  const auto r = velkor::e2e::run_velkor_test(
      {"run", (dir.path() / "shop").string(), "--out", out.string(), "--reporter", "json",
       "--reporter", "junit"},
      dir.path(),
      {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.path().string(),
       "TMPDIR=" + dir.path().string(), "XDG_STATE_HOME=" + (dir.path() / "state").string(),
       "VELKOR_CHROME=/bin/false"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  const auto events = velkor::e2e::parse_event_lines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  const json::Value& end = events[0];
  EXPECT_EQ(end["type"], "run_end");
  EXPECT_EQ(end["error"]["kind"], "engine") << end;
  EXPECT_EQ(
      end["totals"],
      (json::Value{{"tests", 2}, {"passed", 0}, {"failed", 0}, {"skipped", 0}, {"errors", 2}}))
      << end;
  EXPECT_EQ(end["junit"], (out / "junit.xml").string());
  const std::string message = end["error"]["message"];
  EXPECT_TRUE(message.starts_with("/bin/false exited before opening its DevTools endpoint"))
      << message;
  const std::string junit = read_file(out / "junit.xml");
  EXPECT_NE(junit.find(R"(tests="2" failures="0" errors="2" skipped="0")"), std::string::npos)
      << junit;
  for (const char* id : {"checkout", "home"}) {
    const std::string testcase = fmt::format("name=\"{0}: Test {0}\"", id);
    const std::size_t at = junit.find(testcase);
    ASSERT_NE(at, std::string::npos) << junit;
    EXPECT_NE(
        junit.find("<error message=\"/bin/false exited before opening its DevTools endpoint", at),
        std::string::npos)
        << junit;
  }
  std::size_t engine_errors = 0;
  for (auto at = junit.find("type=\"engine\""); at != std::string::npos;
       at = junit.find("type=\"engine\"", at + 1))
    ++engine_errors;
  EXPECT_EQ(engine_errors, 2u) << junit;
}

}  // namespace
