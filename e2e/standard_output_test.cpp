// What the program does when its standard output does not take what it writes: /dev/full, a
// real small disk that fills up (a tmpfs mounted for the test), and a reader that closes the
// pipe early. A lost answer is the command's error, said once on standard error; a reader that
// went away is none, and the run still writes its files.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "processes.hpp"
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

constexpr const char* kLostLine =
    "velkor-test: could not write to standard output: No space left on device\n";

// The program with its standard output on `out_fd`; standard error is what it returns.
velkor::e2e::ProgramRun run_with_stdout(int out_fd, std::vector<std::string> args,
                                        const fs::path& cwd, std::vector<std::string> env) {
  velkor::util::SpawnOptions o;
  o.program = VELKOR_TEST_BINARY;
  o.args = std::move(args);
  o.env = std::move(env);
  o.cwd = cwd;
  o.stdout_to_fd = out_fd;
  o.pipe_stderr = true;
  auto child = velkor::util::spawn(o);
  EXPECT_TRUE(child) << child.error().text();
  if (!child) return {};
  velkor::e2e::ProgramRun ran;
  ran.err = velkor::util::read_all_fd(child->take_stderr_fd());
  ran.exit_code = child->wait_for(180s).value_or(-1);
  return ran;
}

int open_for_writing(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << file;
  return fd;
}

// Every command that answers on standard output: into a file it answers as always; into
// /dev/full it says so on standard error, once, and ends with at least 2.
TEST(StandardOutput, EveryCommandWhoseAnswerIsLostSaysSoOnceAndEndsWithTwo) {
  TempDir dir;
  dir.write("shop/.velkor/config.json",
            R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:9"}}})");
  dir.write("shop/.velkor/tests/home.velkor.js",
            saved_test("home", "await velkor.step('home', async () => {});\n"));
  const std::string project = (dir.path() / "shop").string();
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"--help"},
      {"help", "run"},
      {"list", project},
      {"list", "--json", project},
      {"doctor", project},
      {"doctor", "--json", project},
  };
  const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                        "HOME=" + dir.path().string()};
  for (const auto& args : commands) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const fs::path answer = dir.path() / "answer.txt";
    const int file = open_for_writing(answer);
    const auto written = run_with_stdout(file, args, dir.path(), env);
    ::close(file);
    EXPECT_EQ(written.err, "");
    EXPECT_FALSE(read_file(answer).empty());

    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << "no /dev/full";
    const auto lost = run_with_stdout(full, args, dir.path(), env);
    ::close(full);
    EXPECT_EQ(lost.exit_code, std::max(written.exit_code, 2)) << lost.err;
    EXPECT_TRUE(lost.err.ends_with(kLostLine)) << lost.err;
    EXPECT_EQ(occurrences(lost.err, "could not write to standard output"), 1u) << lost.err;
  }
}

class StandardOutputChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/", R"(<!doctype html><html><head><title>Home</title></head>
<body><h1>Welcome</h1><script>setInterval(() => fetch('/go').catch(() => {}), 100);</script>
</body></html>)");
    server_.handle("/go", [this](const velkor::testing::SeenRequest&) {
      return velkor::testing::Response{go_.load() ? 200 : 404, {}, "{}"};
    });
    dir_.write("shop/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", server_.origin()));
    fs::create_directories(dir_.path() / "tmp");
    fs::create_directories(dir_.path() / "home");
  }

  void add_test(const std::string& id, const std::string& body) {
    dir_.write("shop/.velkor/tests/" + id + ".velkor.js", saved_test(id, body));
  }

  std::vector<std::string> run_args(const fs::path& out, std::vector<std::string> reporters) {
    std::vector<std::string> args = {"run", (dir_.path() / "shop").string(), "--out", out.string()};
    for (auto& kind : reporters) {
      args.push_back("--reporter");
      args.push_back(std::move(kind));
    }
    return args;
  }

  std::vector<std::string> env() const {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
            "HOME=" + (dir_.path() / "home").string(), "TMPDIR=" + (dir_.path() / "tmp").string(),
            "XDG_STATE_HOME=" + (dir_.path() / "state").string()};
  }

  // The run's files are all there whatever became of its standard output: the test's report,
  // and a whole junit.xml that counts it as passed.
  static void expect_files_written(const fs::path& out, const std::string& id) {
    const json::Value report = json::Value::parse(read_file(out / id / "report.json"));
    EXPECT_EQ(report["status"], "passed") << report.dump();
    const std::string junit = read_file(out / "junit.xml");
    EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << junit;
    EXPECT_NE(junit.find("failures=\"0\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("errors=\"0\""), std::string::npos) << junit;
  }

  std::size_t held_requests() const {
    std::size_t n = 0;
    for (const auto& seen : server_.requests()) n += seen.target == "/held";
    return n;
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  std::atomic<bool> go_ = true;
};

const std::string kStdoutPassing = R"(
await velkor.step('home page', async () => {
  await velkor.expect.url('/');
});
)";

// Whatever reporter writes there, a run whose standard output is /dev/full still runs its tests
// and writes its files, then says once why its answer is lost and ends with 2; a run that
// writes nothing there (junit alone) is not touched by it.
TEST_F(StandardOutputChromium, ARunIntoDevFullStillWritesItsFilesAndEndsWithTwo) {
  add_test("home", kStdoutPassing);
  struct Case {
    std::vector<std::string> reporters;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"json", "junit"}, 2},
      {{"pretty", "junit"}, 2},
      {{"json", "pretty", "junit"}, 2},
      {{"junit"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.reporters, " ")));
    const fs::path out = dir_.path() / fmt::format("results-{}", &c - cases.data());
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << "no /dev/full";
    const auto r = run_with_stdout(full, run_args(out, c.reporters), dir_.path(), env());
    ::close(full);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(occurrences(r.err, "could not write to standard output"), c.exit_code == 2 ? 1u : 0u)
        << r.err;
    if (c.exit_code == 2) {
      EXPECT_TRUE(r.err.ends_with(kLostLine)) << r.err;
    }
    expect_files_written(out, "home");
  }
}

// A real disk that fills up while the events are written to a file on it: what was written
// stays, the run goes on to write its files elsewhere, and the lost rest is the run's error.
TEST_F(StandardOutputChromium, EventsOntoADiskThatFillsUpAreTheRunsError) {
  const fs::path disk_folder = dir_.path() / "disk";
  TmpfsMount disk(disk_folder, false);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs for the test here: " << disk.error();
  // Steps with long names make far more event text than the one page left free.
  std::string body;
  for (int i = 1; i <= 20; ++i)
    body += fmt::format("await velkor.step('step {} {}', async () => {{}});\n", i,
                        std::string(120, 'x'));
  add_test("long", body);
  disk.fill(4096);
  const fs::path events = disk_folder / "events.ndjson";
  const int fd = open_for_writing(events);
  const fs::path out = dir_.path() / "results";
  std::vector<std::string> args = run_args(out, {"json", "junit"});
  args.insert(args.end(), {"--record", "off"});
  const auto r = run_with_stdout(fd, args, dir_.path(), env());
  ::close(fd);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_TRUE(r.err.ends_with(kLostLine)) << r.err;
  EXPECT_EQ(occurrences(r.err, "could not write to standard output"), 1u) << r.err;
  const std::string written = read_file(events);
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(written.starts_with("{\"schemaVersion\":1,")) << written.substr(0, 200);
  EXPECT_NE(written.substr(0, written.find('\n')).find("\"type\":\"run_start\""),
            std::string::npos);
  EXPECT_EQ(written.find("\"type\":\"run_end\""), std::string::npos);
  expect_files_written(out, "long");
}

// A reader that takes the first event and closes the pipe (`| head -1`): the run goes on
// without a word, writes its files and ends as its tests say.
TEST_F(StandardOutputChromium, AReaderThatGoesAwayEndsNothing) {
  // The test waits for the page to be let go, which happens only once the reader is gone: the
  // events of its end meet the closed pipe.
  go_ = false;
  add_test("home", R"(
await velkor.step('waits for the reader to go', async () => {
  await velkor.expect.request({urlContains: '/go', status: 200, timeoutMs: 30000});
});
)");
  const fs::path out = dir_.path() / "results";
  velkor::util::SpawnOptions o;
  o.program = VELKOR_TEST_BINARY;
  o.args = run_args(out, {"json", "junit"});
  o.env = env();
  o.cwd = dir_.path();
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto child = velkor::util::spawn(o);
  ASSERT_TRUE(child) << child.error().text();
  const int fd = child->take_stdout_fd();
  std::string first;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') first += c;
  ::close(fd);
  go_ = true;
  EXPECT_NE(first.find("\"type\":\"run_start\""), std::string::npos) << first;
  const std::string err = velkor::util::read_all_fd(child->take_stderr_fd());
  EXPECT_EQ(child->wait_for(180s).value_or(-1), 0) << err;
  EXPECT_EQ(err.find("could not write"), std::string::npos) << err;
  expect_files_written(out, "home");
}

// A reader of standard output that stalls (a log reader or an agent that stopped reading, the
// pipe's 4 KiB full): the run goes on and writes its files as ever; one interrupt, or two, end
// it at once with junit.xml and the stopped test's report whole, and the program gives the
// unread events up with one line on standard error.
TEST_F(StandardOutputChromium, AReaderThatStallsHoldsUpNeitherTheFilesNorTheEnd) {
  // Steps with long names write far more events than the pipe holds before the next test.
  std::string body;
  for (int i = 1; i <= 20; ++i)
    body += fmt::format("await velkor.step('step {} {}', async () => {{}});\n", i,
                        std::string(150, 'x'));
  add_test("a-long", body);
  server_.page("/wait", R"(<!doctype html><html><head><title>Wait</title></head><body>
<script>setInterval(() => fetch('/held').catch(() => {}), 100);</script></body></html>)");
  server_.route("/held", {404, {}, "{}"});
  add_test("b-waits", R"(
await velkor.navigate({url: velkor.url('/wait')});
await velkor.step('waits for what never comes', async () => {
  await velkor.expect.request({urlContains: '/held', status: 200, timeoutMs: 60000});
});
)");
  const std::vector<std::vector<int>> cases = {{SIGTERM}, {SIGTERM, SIGTERM}};
  for (const auto& signals : cases) {
    SCOPED_TRACE(signals.size() == 1 ? "one SIGTERM" : "SIGTERM twice");
    const fs::path out = dir_.path() / fmt::format("results-{}", signals.size());
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ASSERT_GE(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 0);
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = run_args(out, {"json", "junit", "pretty"});
    o.env = env();
    o.cwd = dir_.path();
    o.stdout_to_fd = pipe_fds[1];
    const fs::path err_file = dir_.path() / "stderr.txt";
    const int err_fd = open_for_writing(err_file);
    o.stderr_to_fd = err_fd;
    const std::size_t held_before = held_requests();
    auto child = velkor::util::spawn(o);
    ::close(pipe_fds[1]);
    ::close(err_fd);
    ASSERT_TRUE(child) << child.error().text();
    // The waiting test's page asks for what it waits for: the run got past the stall.
    for (int i = 0; i < 12000 && held_requests() == held_before; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(held_requests(), held_before) << read_file(err_file);
    for (const int signal : signals)
      ASSERT_TRUE(velkor::testing::send_signal_until_taken(child->pid(), signal));
    const int exit_code = child->wait_for(180s).value_or(-1);
    ::close(pipe_fds[0]);
    const std::string err = read_file(err_file);
    EXPECT_EQ(exit_code, 2) << err;

    const std::string junit = read_file(out / "junit.xml");
    EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << junit;
    EXPECT_NE(junit.find(R"(tests="2" failures="0" errors="1" skipped="0")"), std::string::npos)
        << junit;
    // The stopped test's report is finished in its own folder, and no run folder is left.
    const json::Value report = json::Value::parse(read_file(out / "b-waits" / "report.json"));
    EXPECT_EQ(report["stopped"], true) << report.dump();
    EXPECT_EQ(report["status"], "failed") << report.dump();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a-long", "b-waits", "junit.xml"}));
    // The pretty lines on standard error are whole, and the last line gives the rest up.
    EXPECT_NE(err.find(" ERROR b-waits  Test b-waits"), std::string::npos) << err;
    const std::string given_up =
        "velkor-test: standard output was not read to its end after the interrupt: its last ";
    const std::size_t at = err.rfind(given_up);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(" bytes were given up\n")) << err;
    EXPECT_GT(std::stoull(err.substr(at + given_up.size())), 0u) << err;
  }
}

// A caller that closed every standard descriptor (`<&- >&- 2>&-`) asked for nothing to be
// shown: the run says nothing of it, writes its files (never into the numbers it freed), and
// ends as its tests say.
TEST_F(StandardOutputChromium, ClosedStandardDescriptorsKeepTheTestsExitCode) {
  add_test("checkout", R"(
await velkor.step('wrong page', async () => {
  await velkor.expect.url('/checkout', {timeoutMs: 0});
});
)");
  add_test("home", kStdoutPassing);
  struct Case {
    std::string test;
    int exit_code;
    std::string counts;
  };
  const std::vector<Case> cases = {
      {"checkout", 1, R"(tests="1" failures="1" errors="0")"},
      {"home", 0, R"(tests="1" failures="0" errors="0")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    const fs::path out = dir_.path() / ("results-" + c.test);
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" <&- >&- 2>&-", VELKOR_TEST_BINARY};
    for (auto& arg : run_args(out, {"json", "junit", "pretty"})) args.push_back(std::move(arg));
    args.insert(args.end(), {"--test", c.test});
    velkor::util::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = std::move(args);
    o.env = env();
    o.cwd = dir_.path();
    auto child = velkor::util::spawn(o);
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(child->wait_for(180s).value_or(-1), c.exit_code);
    const std::string junit = read_file(out / "junit.xml");
    EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << junit;
    EXPECT_NE(junit.find(c.counts), std::string::npos) << junit;
    const json::Value report = json::Value::parse(read_file(out / c.test / "report.json"));
    EXPECT_TRUE(report["id"].is_string()) << report.dump();
    // The history holds history lines only.
    const std::string history =
        read_file(dir_.path() / "state" / "velkor-test" / "test-history.jsonl");
    EXPECT_EQ(history.find("\"type\":"), std::string::npos) << history;
  }
}

}  // namespace
