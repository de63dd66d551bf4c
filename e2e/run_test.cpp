// `velkor-test run` as a user runs it: fixture projects written by the test, pages served on
// loopback, Debian's Chromium, and everything the run leaves behind: the event stream line by
// line, the pretty text, junit.xml read back by an XML parser, the artefact folders and the
// exit code, including a browser killed in the middle of a test.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "chromium.hpp"
#include "http_client.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "processes.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::read_file;
using velkor::testing::TempDir;
using namespace std::chrono_literals;

// The same text stands literally in kFailing's URL, so that a failed expectation would print it.
// SetUp's config names an environment variable as the password, and options() puts this value into
// that variable; the masking and leak checks mean something only while the two texts are equal.
constexpr const char* kSecret = "s3cret-Typed-Value";

// The page asks for /api/hello again every 200 ms, so a step that starts at any time after loading
// soon has a matching request to find. The empty catch keeps a failed fetch from turning into an
// unhandled rejection on the page.
constexpr const char* kHome = R"(<!doctype html><html><head><title>Demo shop</title></head>
<body><h1>Welcome</h1><label>Password <input id="pw" type="password"></label>
<script>setInterval(() => fetch('/api/hello').catch(() => {}), 200);</script></body></html>)";

std::string named_saved_test(const std::string& id, const std::string& name,
                             const std::string& body) {
  return fmt::format(
      "/* velkor-test {{\"version\":1,\"id\":\"{}\",\"name\":\"{}\",\"createdAt\":1}} */\n{}", id,
      name, body);
}

// Two steps on purpose: the event sequence, the step count in the report and the pretty line with
// "2 steps" all depend on that number. The first step passes only if kHome's script has fetched
// /api/hello and SetUp's route has answered it with 200.
const std::string kPassing = R"(
await velkor.step('home page', async () => {
  await velkor.expect.url('/');
  await velkor.expect.request({urlContains: '/api/hello', status: 200});
});
await velkor.step('picture', async () => {
  await velkor.screenshot({name: 'home'});
});
)";

const std::string kFailing = R"(
await velkor.step('wrong page', async () => {
  await velkor.expect.url('/checkout/s3cret-Typed-Value');
});
)";

// A step that waits for a request the page never makes: long enough to lose the browser in it.
const std::string kWaiting = R"(
await velkor.step('waits', async () => {
  await velkor.expect.request({urlContains: '/never', timeoutMs: 30000});
});
)";

// What one finished run left. exit_code stays -1 when the program could not be started or did not
// end in time, so no expected code matches it by chance. events is filled only for a run that
// names the json reporter and is empty otherwise.
struct Finished {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<json::Value> events;
};

// Each test gets its own folder, its own server and so its own request log. The usual order is
// add_test, then perhaps extra_env_, then run() or options(), because the child sees the project
// and the environment as they are when it is spawned.
class RunCommandChromium : public ::testing::Test {
 protected:
  // The server is already listening when this runs, since server_ is a member, so its origin can
  // go into the config as the base URL of the env "local". The tmp folder has to exist before any
  // child starts: it is the child's TMPDIR, and run() puts its stderr file there.
  void SetUp() override {
    server_.page("/", kHome);
    server_.route("/api/hello", {200, {{"Content-Type", "application/json"}}, "{}"});
    project_ = dir_.path() / "shop";
    // The password is written as a reference to an environment variable, not as its value, so the
    // secret is in no project file except where a script spells it out itself.
    dir_.write("shop/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}},
                  "credentials": {{"shop": {{"username": "ann",
                                             "password": {{"env": "VELKOR_TEST_SHOP_PASSWORD"}}}}}}}})",
                           server_.origin()));
    fs::create_directories(dir_.path() / "tmp");
  }

  // The id is used twice, as the file's name and inside its header, so the two agree. Adding a
  // test between two runs of one test body is fine: the next run reads the folder afresh.
  void add_test(const std::string& id, const std::string& name, const std::string& body) {
    dir_.write("shop/.velkor/tests/" + id + ".velkor.js", named_saved_test(id, name, body));
  }

  // Describes a child that is closed in on the temporary folder: HOME, TMPDIR and the working
  // directory all lie under it, so leftovers can be looked for in one place. Standard error is
  // dropped by default because callers that spawn for themselves read only standard output; run()
  // replaces that setting.
  velkor::util::SpawnOptions options(std::vector<std::string> args) {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = std::move(args);
    o.env = std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (dir_.path() / "home").string(), "TMPDIR=" + (dir_.path() / "tmp").string(),
        std::string("VELKOR_TEST_SHOP_PASSWORD=") + kSecret};
    // Added last and read at each call, so a test can point XDG_STATE_HOME at another folder
    // between two runs by assigning extra_env_ again.
    for (const auto& extra : extra_env_) o.env->push_back(extra);
    o.cwd = dir_.path();
    o.pipe_stdout = true;
    o.stderr_to_null = true;
    return o;
  }

  // Runs the program to its end: spawn, drain standard output until it closes, then collect the
  // exit code and read back the stderr file. A failed spawn is reported as a test failure and
  // gives back a default Finished, with exit code -1 and no events.
  Finished run(std::vector<std::string> args) {
    // Has to be worked out before the next line moves args away. It looks for the bare word "json"
    // anywhere among the arguments, so a test id or a folder called exactly "json" would count as
    // the reporter too.
    const bool json_lines = std::find(args.begin(), args.end(), "json") != args.end();
    auto o = options(std::move(args));
    // Standard error goes into a file, so that neither pipe waits on the other.
    const fs::path err_file = dir_.path() / "tmp" / "stderr.txt";
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // If the file could not be opened, err_fd is -1 and standard error goes to null instead, so
    // the run itself still takes place.
    o.stderr_to_null = err_fd < 0;
    o.stderr_to_fd = err_fd;
    auto child = velkor::util::spawn(o);
    // The child holds its own copy of the descriptor by now; the parent has no more use for this
    // one.
    if (err_fd >= 0) ::close(err_fd);
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return {};
    Finished f;
    // Reading comes before waiting. A child that writes more than a pipe holds blocks until
    // somebody reads, so waiting first could last until the time limit with both sides stuck.
    f.out = velkor::util::read_all_fd(child->take_stdout_fd());
    f.exit_code = child->wait_for(180s).value_or(-1);
    if (json_lines) f.events = velkor::e2e::parse_event_lines(f.out);
    f.err = read_file(err_file);
    // Removed again because the file lies in the child's TMPDIR, and a test checks that this
    // folder is empty after runs that end early.
    fs::remove(err_file);
    return f;
  }

  /// A run with the json reporter that is in the middle of its first step: the child, its
  /// standard output and what it wrote so far (empty when the step never started).
  struct MidStep {
    std::optional<velkor::util::ChildProcess> child;
    int fd = -1;
    std::string text;
  };
  // Returns while the child is still running, which is what a test needs to kill or interrupt it
  // in the middle. The caller then owns the rest: it reads fd to its end, adds that to text so
  // that the event stream is whole, closes fd and waits for the child.
  MidStep start_until_first_step(const fs::path& out) {
    MidStep m;
    auto child = velkor::util::spawn(
        options({"run", project_.string(), "--out", out.string(), "--reporter", "json"}));
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return m;
    // Taken before the child is moved into the result, because the local object must not be used
    // for it afterwards.
    m.fd = child->take_stdout_fd();
    m.child = std::move(*child);
    m.text = velkor::e2e::read_until(m.fd, "\"type\":\"step_start\"");
    // read_until may come back without the marker, for example when the output ended early.
    // Clearing the text lets callers check a single thing, that it is not empty; the child and fd
    // are still handed over.
    if (m.text.find("\"type\":\"step_start\"") == std::string::npos) m.text.clear();
    return m;
  }

  // Reduces the stream to its event types in order, so that a test can compare the whole sequence
  // at once and a missing, extra or swapped event shows in the failure message.
  static std::vector<std::string> types(const std::vector<json::Value>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["type"]);
    return out;
  }

  /// A saved test whose step waits on a page that hangs like a stuck checkout: once loaded, the
  /// page blocks its main thread on a request the server never answers.
  void add_hanging_test(const std::string& id) {
    // Five minutes is longer than the 120 s that the tests on this page allow for the exit, so the
    // answer does not free the page while they look at it.
    velkor::testing::Response never;
    never.delay = std::chrono::minutes(5);
    server_.route("/never", never);
    // The false in open() makes the request synchronous, which is what blocks the main thread. The
    // zero timeout puts it in a later task, so the load event is done before the page stops
    // responding, and the button is already there for the click that then has to wait.
    server_.page("/hangs", R"(<!doctype html><html><head><title>Checkout</title></head>
<body><button>Pay</button><script>
addEventListener('load', () => setTimeout(() => {
  const request = new XMLHttpRequest();
  request.open('GET', '/never', false);
  request.send();
}, 0));
</script></body></html>)");
    add_test(id, "Pays on a page that hangs", R"(
await velkor.step('pay', async () => {
  await velkor.navigate({url: velkor.url('/hangs')});
  await velkor.click({locator: {role: 'button', name: 'Pay'}});
});
)");
  }

  /// What the run wrote on `fd` until the step of the test `id` started and its page hung (the
  /// server got one more request that blocks it than `hung_before`); empty when it never did.
  std::string read_until_hung(int fd, const std::string& id, std::size_t hung_before) {
    // Looks for the type and the test id side by side, as in
    // "type":"step_start","testId":"b-hangs". A plain search for step_start would stop at the step
    // of an earlier test, such as a-home. It relies on the stream writing these two keys next to
    // each other and without spaces.
    const std::string started = R"("type":"step_start","testId":")" + id + "\"";
    std::string text = velkor::e2e::read_until(fd, started);
    EXPECT_NE(text.find(started), std::string::npos) << text;
    // The event says only that the step began; navigation and the blocking request come later. The
    // loop polls the server's log for up to 2400 times 25 ms, which is 60 s, and stops as soon as
    // the count moves.
    for (int i = 0; i < 2400 && pages_hung() == hung_before; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_GT(pages_hung(), hung_before) << "the page did not hang";
    return pages_hung() > hung_before ? text : std::string();
  }

  // Counts blocking requests by their target. The log grows over the whole test, so with several
  // runs in one test the number alone says nothing: callers take it before a run and wait for it
  // to rise, from 0 to 1, then from 1 to 2. It works only because a request is logged while its
  // answer is still held back.
  std::size_t pages_hung() const {
    std::size_t n = 0;
    for (const auto& seen : server_.requests()) n += seen.target == "/never";
    return n;
  }

  // Declared before the server, so it is destroyed after it: the server stops before the folder
  // goes.
  TempDir dir_;
  velkor::testing::HttpServer server_;
  fs::path project_;
  // Extra NAME=value entries for the next child, empty unless a test sets them.
  std::vector<std::string> extra_env_;
};

// A saved test that reads the history of "home" through the tool a script may call, and
// fails unless it holds `runs` runs, newest first.
std::string history_check(int runs) {
  return fmt::format(R"(
await velkor.step('history of home', async () => {{
  const h = await velkor.testHistory({{id: 'home'}});
  const at = h.runs.map((r) => r.at);
  if (h.runs.length !== {0}) throw new Error('runs: ' + JSON.stringify(h));
  for (let i = 1; i < at.length; i++) if (at[i - 1] < at[i]) throw new Error('order: ' + at);
  if (h.runs.some((r) => r.testId !== 'home' || r.status !== 'passed' || r.env !== 'local'))
    throw new Error('runs: ' + JSON.stringify(h));
}});
)",
                     runs);
}

// The first run adds checkout and home, the second home and verify-history, which makes four
// lines. When verify-history runs, home has passed once in each run, hence history_check(2); its
// own line is written after its script has ended and does not matter to the count.
TEST_F(RunCommandChromium, EveryReplayLeavesItsLineInThePrivateHistory) {
  add_test("checkout", "Checkout fails", kFailing);
  add_test("home", "Home page", kPassing);
  const fs::path xdg = dir_.path() / "xdg-state";
  extra_env_ = {"XDG_STATE_HOME=" + xdg.string()};
  const fs::path out = dir_.path() / "results";
  const auto first = run({"run", project_.string(), "--out", out.string()});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.err.find("test history"), std::string::npos) << first.err;
  add_test("verify-history", "History", history_check(2));
  const auto second = run({"run", project_.string(), "--out", out.string(), "--test", "home",
                           "--test", "verify-history"});
  EXPECT_EQ(second.exit_code, 0) << second.out;

  const fs::path state = xdg / "velkor-test";
  struct stat st {};
  // lstat does not follow a link, so a symbolic link in this place would fail the S_ISDIR check
  // instead of passing as the folder it points to.
  ASSERT_EQ(::lstat(state.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<json::Value> lines;
  std::istringstream text(read_file(state / "test-history.jsonl"));
  for (std::string line; std::getline(text, line);) lines.push_back(json::Value::parse(line));
  // An ASSERT, because the loop below indexes expected by the position in lines and would run past
  // its end if there were more than four.
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"checkout", "failed"}, {"home", "passed"}, {"home", "passed"}, {"verify-history", "passed"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["testId"], expected[i].first) << lines[i];
    EXPECT_EQ(lines[i]["status"], expected[i].second) << lines[i];
    EXPECT_EQ(lines[i]["env"], "local");
    EXPECT_EQ(lines[i]["projectRoot"], project_.string());
    EXPECT_TRUE(lines[i]["runId"].get<std::string>().starts_with("play-"));
  }
  // Nothing is left beside --out: the history lives only in the private folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "test-history.jsonl"));

  // A folder that is a link is refused; the run still runs and still reports, and says once on
  // standard error that it keeps no history, whatever the reporter.
  const fs::path linked = dir_.path() / "linked-state";
  fs::create_directories(linked);
  // The link points at the real history folder on purpose. If a run followed it, its lines would
  // land in the file that is counted below, and the count would no longer be 4.
  fs::create_directory_symlink(state, linked / "velkor-test");
  extra_env_ = {"XDG_STATE_HOME=" + linked.string()};
  const std::string refused =
      "velkor-test: " + (linked / "velkor-test").string() +
      " is a symbolic link: velkor-test keeps its runs and history only in a real folder of its "
      "own; this run adds nothing to the test history\n";
  // Two tests run each time, yet err must equal the message exactly, so it also proves that the
  // refusal is printed once and not per test. Exit code 1 comes from checkout alone: a refused
  // history does not change the result.
  for (const char* reporter : {"pretty", "json"}) {
    const auto r = run({"run", project_.string(), "--out", out.string(), "--test", "home", "--test",
                        "checkout", "--reporter", reporter});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, refused) << reporter;
    EXPECT_EQ(r.out.find("test history"), std::string::npos) << reporter;
  }
  std::istringstream again(read_file(state / "test-history.jsonl"));
  std::size_t count = 0;
  for (std::string line; std::getline(again, line);) ++count;
  EXPECT_EQ(count, 4u);

  // So is a folder of another user (the tests run as root here, which can make one).
  if (::geteuid() != 0) return;
  // Here only the owner is wrong: the folder is a real one with mode 0700, so the message can come
  // from no other rule. The run has just the passing test, and exit code 0 shows that the refusal
  // is not counted as an error.
  const fs::path foreign = dir_.path() / "foreign-state";
  fs::create_directories(foreign / "velkor-test");
  ASSERT_EQ(::chown((foreign / "velkor-test").c_str(), 65534, 65534), 0);
  ::chmod((foreign / "velkor-test").c_str(), 0700);
  extra_env_ = {"XDG_STATE_HOME=" + foreign.string()};
  const auto r = run({"run", project_.string(), "--out", out.string(), "--test", "home"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err, "velkor-test: " + (foreign / "velkor-test").string() +
                       " belongs to another user: velkor-test keeps its runs and history only in "
                       "a folder of your own; this run adds nothing to the test history\n");
  EXPECT_TRUE(fs::is_empty(foreign / "velkor-test"));
}

// A private folder that takes no line (a read-only one, a full disk) is said once per run, as a
// refused one is, after the first test it could not record: not once per test as a log line.
TEST_F(RunCommandChromium, AHistoryFolderThatTakesNoLineIsSaidOnceARun) {
  add_test("checkout", "Checkout fails", kFailing);
  add_test("home", "Home page", kPassing);
  const fs::path out = dir_.path() / "results";
  // A folder in the place of the history's lock file stops every line, whoever runs the test.
  const fs::path xdg = dir_.path() / "xdg-state";
  const fs::path state = xdg / "velkor-test";
  // Opening a directory for writing fails with "Is a directory" for every user, root included,
  // which a permission bit would not achieve. The folder around it is real, private and the user's
  // own, so it passes the checks that refuse a folder and the failure comes only when a line is to
  // be written.
  fs::create_directories(state / "test-history.jsonl.lock");
  fs::permissions(state, fs::perms::owner_all);
  extra_env_ = {"XDG_STATE_HOME=" + xdg.string()};
  const std::string lost = "velkor-test: could not open " +
                           (state / "test-history.jsonl.lock").string() +
                           ": Is a directory; this run adds nothing more to the test history\n";
  // Both tests of the project run and neither can be recorded, so a message per test would show up
  // twice and break the exact comparison.
  for (const char* reporter : {"pretty", "json"}) {
    const auto r = run({"run", project_.string(), "--out", out.string(), "--reporter", reporter});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, lost) << reporter;
    EXPECT_EQ(r.out.find("test history"), std::string::npos) << reporter;
  }
  EXPECT_FALSE(fs::exists(state / "test-history.jsonl"));

  // A folder the user may not write to (root writes anywhere, so only others can check it).
  if (::geteuid() == 0) return;
  const fs::path read_only = dir_.path() / "read-only-state";
  fs::create_directories(read_only / "velkor-test");
  // Reading and entering are allowed but creating a file is not, so the lock file cannot be made.
  // Permissions are given back right after the run, before anything is checked.
  fs::permissions(read_only / "velkor-test", fs::perms::owner_read | fs::perms::owner_exec);
  extra_env_ = {"XDG_STATE_HOME=" + read_only.string()};
  const auto r = run({"run", project_.string(), "--out", out.string()});
  fs::permissions(read_only / "velkor-test", fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "velkor-test: could not open " +
                       (read_only / "velkor-test" / "test-history.jsonl.lock").string() +
                       ": Permission denied; this run adds nothing more to the test history\n");
}

// One failing and one passing test in a single run, with two reporters at once. Since checkout has
// one step and home two, the positions are fixed: 0 is run_start, 4 the end of checkout, 7 the end
// of home's first step, 10 the end of home and 11 run_end. The lookups by index below rest on that
// sequence.
TEST_F(RunCommandChromium, PassingAndFailingTestsStreamEventsAndLeaveEvidence) {
  add_test("checkout", "Checkout fails", kFailing);
  add_test("home", "Home page", kPassing);
  const fs::path out = dir_.path() / "results";
  const auto r = run({"run", project_.string(), "--out", out.string(), "--reporter", "json",
                      "--reporter", "junit"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(types(r.events),
            (std::vector<std::string>{"run_start", "test_start", "step_start", "step_end",
                                      "test_end", "test_start", "step_start", "step_end",
                                      "step_start", "step_end", "test_end", "run_end"}));
  // Checks the raw text, not the parsed events: the version and time have to come first on every
  // line, and parsing would lose the order as written.
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("{\"schemaVersion\":1,\"ts\":")) << line;
  const json::Value& start = r.events.front();
  EXPECT_EQ(start["tests"], (json::Value{"checkout", "home"}));
  EXPECT_EQ(start["engine"]["launched"], true);
  EXPECT_EQ(start["env"]["name"], "local");

  const json::Value& failed = r.events[4];
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["failure"]["kind"], "assertion");
  // Steps are counted from 1 here, unlike the array index of the same step in report.json.
  EXPECT_EQ(failed["failure"]["step"], 1);
  // The failed expectation is placed on its line of the test's file, header included.
  EXPECT_EQ(failed["failure"]["at"], "checkout.velkor.js:4:23");
  // The project's credential values never reach a reporter.
  EXPECT_EQ(failed["failure"]["expected"], "/checkout/••••••");
  EXPECT_EQ(failed["reportDir"], (out / "checkout").string());
  EXPECT_EQ(failed["failure"]["domSnapshot"], (out / "checkout" / "final.dom.txt").string());
  // "Welcome" is the heading of kHome, so the snapshot holds the page on which the expectation
  // failed. The passing test must have no such file, which is checked further down.
  EXPECT_NE(read_file(out / "checkout" / "final.dom.txt").find("Welcome"), std::string::npos);

  const json::Value& passed = r.events[10];
  EXPECT_EQ(passed["status"], "passed");
  EXPECT_EQ(passed["steps"].size(), 2u);
  EXPECT_FALSE(passed.contains("failure"));
  EXPECT_EQ(r.events[7]["name"], "home page");
  for (const char* file : {"report.json", "report.html"}) {
    EXPECT_TRUE(fs::is_regular_file(out / "home" / file)) << file;
    EXPECT_TRUE(fs::is_regular_file(out / "checkout" / file)) << file;
  }
  EXPECT_FALSE(fs::exists(out / "home" / "final.dom.txt"));
  EXPECT_EQ(r.out.find(kSecret), std::string::npos);
  // Without the pretty reporter nothing of the tests goes to standard error, a failure neither:
  // it holds warnings alone, and this run has none.
  EXPECT_EQ(r.err, "");

  const json::Value& end = r.events.back();
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["exitCode"], 1);
  EXPECT_EQ(
      end["totals"],
      (json::Value{{"tests", 2}, {"passed", 1}, {"failed", 1}, {"skipped", 0}, {"errors", 0}}));
  EXPECT_EQ(end["junit"], (out / "junit.xml").string());

  // junit.xml as a JUnit consumer reads it: well-formed, with the counts and the failure.
  velkor::util::SpawnOptions parse;
  parse.program = "/usr/bin/python3";
  if (!fs::exists(parse.program)) parse.program = "/usr/bin/xmllint";
  // Prints the counts, the test case names and the type of the first failure on one line, so that
  // one string comparison covers them all. Parsing raises an exception on XML that is not well
  // formed, which gives a non-zero exit code.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "s = E.parse(sys.argv[1]).getroot().find('testsuite')\n"
      "print(s.get('tests'), s.get('failures'), s.get('errors'),"
      " [c.get('name') for c in s.findall('testcase')],"
      " s.find('testcase/failure').get('type'))\n";
  parse.args = {"-c", script, (out / "junit.xml").string()};
  parse.pipe_stdout = true;
  auto reader = velkor::util::spawn(parse);
  ASSERT_TRUE(reader) << reader.error().text();
  const std::string read_back = velkor::util::read_all_fd(reader->take_stdout_fd());
  EXPECT_EQ(reader->wait_for(60s).value_or(-1), 0);
  // The type of the failure element is the same word as the kind in the event, and a test case is
  // named by id and name, as in "home: Home page".
  EXPECT_EQ(read_back, "2 1 0 ['checkout: Checkout fails', 'home: Home page'] assertion\n");
}

// A test's script is told the limits of the run it is in: the command line's time limits (not
// those of run_script), and the run names the program's one version.
TEST_F(RunCommandChromium, AScriptLearnsTheLimitsOfTheCommandLine) {
  add_test("limits", "Limits", R"(
await velkor.step('limits', async () => {
  throw new Error(velkor.help('limits'));
});
)");
  const fs::path out = dir_.path() / "results";
  const auto r = run({"run", project_.string(), "--out", out.string(), "--reporter", "json"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  ASSERT_EQ(types(r.events), (std::vector<std::string>{"run_start", "test_start", "step_start",
                                                       "step_end", "test_end", "run_end"}));
  EXPECT_EQ(r.events.front()["runner"],
            (json::Value{{"name", "velkor-test"}, {"version", VELKOR_VERSION}}));
  const std::string message = r.events[4]["failure"].value("message", "");
  EXPECT_NE(message.find("Limits per run: timeoutMs (default 120000, max 600000; the script is "
                         "stopped, not asked)"),
            std::string::npos)
      << r.events[4];
}

// Syntax errors and uncaught errors name their place in the test's file as a person reads it:
// the header counts, and the wrapping of a plain script shifts nothing.
TEST_F(RunCommandChromium, FailuresNameTheirPlaceInTheTestFile) {
  add_test("broken", "Broken", "const total = ;\n");
  add_test("helper", "Helper", R"(
function count(cart) {
  return cart.items.length;
}
await velkor.test('Helper', async () => {
  await velkor.step('count', async () => {
    count({});
  });
});
)");
  add_test("plain", "Plain", "await velkor.expect.url('/');\nnull.total;\n");
  const fs::path out = dir_.path() / "results";
  const auto r = run({"run", project_.string(), "--out", out.string(), "--reporter", "json",
                      "--reporter", "junit"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  struct Want {
    std::string message;
    std::string at;
  };
  const std::map<std::string, Want> wanted = {
      {"broken", {"SyntaxError: unexpected token in expression: ';'", "broken.velkor.js:2:15"}},
      {"helper",
       {"TypeError: cannot read property 'length' of undefined", "helper.velkor.js:4:10"}},
      {"plain", {"TypeError: cannot read property 'total' of null", "plain.velkor.js:3:1"}},
  };
  // The loop checks only the test_end events that are there; the count afterwards catches a test
  // that never reported one. An unknown id makes wanted.at throw.
  std::size_t ends = 0;
  for (const auto& event : r.events) {
    if (event["type"] != "test_end") continue;
    ++ends;
    const Want& want = wanted.at(event["testId"].get<std::string>());
    EXPECT_EQ(event["failure"]["message"], want.message) << event;
    EXPECT_EQ(event["failure"]["at"], want.at) << event;
  }
  EXPECT_EQ(ends, wanted.size());
  const std::string junit = read_file(out / "junit.xml");
  // The line break after the place makes the match exact at its end: without it 2:15 would also be
  // found in 2:150.
  for (const auto& [id, want] : wanted)
    EXPECT_NE(junit.find("at: " + want.at + "\n"), std::string::npos) << junit;
}

// The first run names no reporter and still prints the pretty text. Standard output is a pipe
// here, so there must be no escape character, which is what colours would start with.
TEST_F(RunCommandChromium, PrettyOutputOfAPassingRunAndBailSkipsTheRest) {
  add_test("a-fails", "Fails first", kFailing);
  add_test("b-home", "Home page", kPassing);
  const fs::path out = dir_.path() / "results";

  const auto pretty = run({"run", project_.string(), "--out", out.string(), "--test", "b-home"});
  EXPECT_EQ(pretty.exit_code, 0);
  EXPECT_EQ(pretty.out.find('\x1b'), std::string::npos);
  EXPECT_NE(pretty.out.find("\n PASS  b-home  Home page  (2 steps, "), std::string::npos)
      << pretty.out;
  EXPECT_NE(pretty.out.find("\n1 test: 1 passed · "), std::string::npos) << pretty.out;

  const auto bail =
      run({"run", project_.string(), "--out", out.string(), "--reporter", "json", "--bail"});
  EXPECT_EQ(bail.exit_code, 1);
  ASSERT_GE(bail.events.size(), 2u);
  // The event before run_end is the last test_end. With --bail the failure of a-fails leaves
  // b-home unrun, yet it still gets its own test_end with the reason, so no test disappears from
  // the stream.
  const json::Value& skipped = bail.events[bail.events.size() - 2];
  EXPECT_EQ(skipped["testId"], "b-home");
  EXPECT_EQ(skipped["status"], "skipped");
  EXPECT_EQ(skipped["skipReason"], "--bail: a-fails did not pass");
  EXPECT_EQ(bail.events.back()["totals"]["skipped"], 1);
}

// Every bad input must give exit code 2 and exactly one event, a run_end that carries the error; a
// run_start or test_start would make the size differ from 1. The broken test file is there
// throughout, and the message for "ghost" still lists home alone, so a file that cannot be read as
// a test is left out of that list.
TEST_F(RunCommandChromium, BadInputEndsBeforeAnyBrowserWithOneRunEnd) {
  add_test("home", "Home page", kPassing);
  dir_.write("shop/.velkor/tests/broken.velkor.js", "/* velkor-test {not json} */\n");
  dir_.write("a-file", "x");
  TempDir empty_project;
  empty_project.write(".velkor/config.json", "{}");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string root = project_.string();
  // Each case adds its own arguments to the same valid command line, so only they can be at fault.
  // 4999 is one below the lowest allowed time limit, and "Home" differs from the existing id only
  // by its capital letter.
  const std::vector<Case> cases = {
      {{"--test", "Home"},
       "--test Home is not a test id (lower-case letters, digits and -; see velkor-test list)"},
      {{"--test", "ghost"}, "no saved test ghost (tests: home)"},
      {{"--timeout-ms", "4999"}, "--timeout-ms must be between 5000 and 600000"},
      {{"--env", "staging"}, "no env \"staging\" in .velkor/config.json (envs: local)"},
      {{"--collection", "smoke"},
       "no collection \"smoke\" in .velkor/config.json (collections: none) (collections: none)"},
      {{"--guide-export", "html", "--guide-export-dir", "g", "--guide-wiki-path", "Guides"},
       "--guide-wiki-path goes with --guide-export azure-devops-wiki, not docx or html"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"run",  root,    "--reporter",
                                     "json", "--out", (dir_.path() / "never").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    ASSERT_EQ(r.events.size(), 1u) << r.out;
    EXPECT_EQ(r.events[0]["type"], "run_end");
    EXPECT_EQ(r.events[0]["exitCode"], 2);
    EXPECT_EQ(r.events[0]["error"]["message"], c.message);
  }
  // Holds for all the cases together: none of them got as far as creating the folder for results.
  EXPECT_FALSE(fs::exists(dir_.path() / "never"));

  const auto broken = run({"run", root, "--reporter", "json", "--test", "broken"});
  ASSERT_EQ(broken.events.size(), 1u);
  EXPECT_TRUE(broken.events[0]["error"]["message"].get<std::string>().starts_with(
      "test broken is not a valid saved test: "));

  // The path exists but is a regular file, so the folder cannot be made there.
  const auto out_is_file =
      run({"run", root, "--reporter", "json", "--out", (dir_.path() / "a-file").string()});
  EXPECT_EQ(out_is_file.exit_code, 2);
  ASSERT_EQ(out_is_file.events.size(), 1u);
  EXPECT_TRUE(out_is_file.events[0]["error"]["message"].get<std::string>().starts_with(
      "could not create --out "));

  const auto no_tests = run({"run", empty_project.path().string(), "--reporter", "json"});
  EXPECT_EQ(no_tests.exit_code, 2);
  ASSERT_EQ(no_tests.events.size(), 1u);
  EXPECT_EQ(no_tests.events[0]["error"]["hint"],
            "write one as .velkor/tests/<id>.velkor.js (docs/writing-tests.md shows how)");
  // The child's TMPDIR is still empty, so no run left a browser profile behind. It works because
  // run() deletes its own stderr file.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

// The header is written out by hand because named_saved_test knows no viewports. One saved test
// then gives one test_start and one test_end per viewport, in the order of the header, each with a
// folder named id@viewport so that they do not overwrite each other.
TEST_F(RunCommandChromium, ViewportRunsAndACollection) {
  dir_.write("shop/.velkor/tests/home.velkor.js",
             "/* velkor-test {\"version\":1,\"id\":\"home\",\"name\":\"Home page\","
             "\"createdAt\":1,\"viewports\":[\"mobile\",\"desktop\"]} */\n" +
                 kPassing);
  const fs::path config = project_ / ".velkor" / "config.json";
  // Reads back the config of SetUp and adds to it, which keeps the base URL with this server's
  // port.
  auto settings = json::Value::parse(read_file(config));
  settings["collections"] = {
      {"smoke", {{"name", "Smoke"}, {"tests", {"home"}}, {"viewports", {"tablet"}}}}};
  dir_.write("shop/.velkor/config.json", settings.dump());
  const fs::path out = dir_.path() / "results";

  const auto all = run({"run", project_.string(), "--out", out.string(), "--reporter", "json"});
  EXPECT_EQ(all.exit_code, 0) << all.out;
  std::vector<std::string> starts, folders;
  for (const auto& e : all.events) {
    if (e["type"] == "test_start") starts.push_back(e["viewport"]["name"]);
    if (e["type"] != "test_end") continue;
    folders.push_back(fs::path(e["reportDir"].get<std::string>()).filename());
    EXPECT_TRUE(e["viewport"].contains("emulation")) << e;
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"mobile", "desktop"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"home@mobile", "home@desktop"}));

  const auto smoke = run({"run", project_.string(), "--out", out.string(), "--reporter", "json",
                          "--collection", "smoke"});
  EXPECT_EQ(smoke.exit_code, 0) << smoke.out;
  ASSERT_GE(smoke.events.size(), 2u);
  // The last test_end before run_end. The collection asks for tablet while the test's own header
  // says mobile and desktop, so the viewport seen here shows that the collection's list wins.
  const json::Value& end = smoke.events[smoke.events.size() - 2];
  EXPECT_EQ(end["viewport"]["name"], "tablet");
  EXPECT_EQ(end["reportDir"], (out / "home@tablet").string());
}

// The parent process id of a process, from /proc/<pid>/stat.
pid_t parent_of(pid_t pid) {
  const std::string text =
      velkor::testing::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  // The second field of the stat line is the program's name in brackets, and the name may itself
  // hold spaces and brackets, so the search goes for the last one. From "42 (a) b) S 7 1" the text
  // after ") " is "S 7 1", which gives state S and parent 7. Without any bracket, as with an empty
  // text, the answer is -1.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// Finds direct children only, by asking every process in /proc for its parent; grandchildren are
// not included. It is a snapshot: a process that starts during the scan may be missed.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Entries of /proc that are not all digits are not processes, and std::stoi would throw on
    // them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (parent_of(pid) == parent) out.push_back(pid);
  }
  return out;
}

// The step in progress waits up to 30 s for a request the page never makes, so the browser is lost
// while the test still needs it. The running test must end as an engine error and not as a failed
// expectation, the next one as skipped, and exit code 3 sets this apart from failed tests and from
// bad input.
TEST_F(RunCommandChromium, ABrowserKilledMidTestEndsWithThreeAndLeavesNothingBehind) {
  add_test("a-waits", "Waits for ever", kWaiting);
  add_test("b-home", "Home page", kPassing);
  const fs::path out = dir_.path() / "results";
  // Once the step has started, the browser is in the middle of the test.
  auto [child, fd, text] = start_until_first_step(out);
  ASSERT_FALSE(text.empty());
  // The browser is found as a child of the program, so nothing has to be known about its command
  // line. An empty list ends the test here, since otherwise nothing would be killed.
  const auto browsers = children_of(child->pid());
  ASSERT_FALSE(browsers.empty());
  for (pid_t pid : browsers) ::kill(pid, SIGKILL);
  // Appended to what was read up to the first step, so that the text holds the whole stream from
  // run_start to run_end.
  text += velkor::util::read_all_fd(fd);
  EXPECT_EQ(child->wait_for(180s).value_or(-1), 3) << text;
  ::close(fd);

  const auto events = velkor::e2e::parse_event_lines(text);
  ASSERT_GE(events.size(), 2u);
  std::vector<json::Value> ends;
  for (const auto& e : events)
    if (e["type"] == "test_end") ends.push_back(e);
  ASSERT_EQ(ends.size(), 2u) << text;
  EXPECT_EQ(ends[0]["status"], "error");
  EXPECT_EQ(ends[0]["failure"]["kind"], "engine");
  EXPECT_EQ(ends[0]["failure"]["hint"],
            "the browser stopped answering; run velkor-test doctor, or try the other engine");
  EXPECT_EQ(ends[1]["status"], "skipped");
  EXPECT_TRUE(ends[1]["skipReason"].get<std::string>().starts_with("the browser is gone: "));
  EXPECT_EQ(events.back()["type"], "run_end");
  EXPECT_EQ(events.back()["exitCode"], 3);
  // The test's report stays, and neither a browser process nor its profile is left.
  EXPECT_TRUE(fs::is_regular_file(out / "a-waits" / "report.json")) << text;
  // The profile lies under this TMPDIR, so a browser process of the run can be recognised by the
  // path in its command line.
  EXPECT_EQ(velkor::testing::processes_mentioning((dir_.path() / "tmp").string()), 0);
  // (A browser killed outright leaves its own singleton folder; the profile is the run's.)
  for (const auto& entry : fs::directory_iterator(dir_.path() / "tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("velkor-test-chrome-"))
        << entry.path();
}

// One SIGINT, sent while the script sleeps for 3 s in its first step. The test ends as an error of
// the kind "stopped" and not as a failure, so a reader can tell an interruption from a broken
// page, and b-home is still reported, as skipped.
TEST_F(RunCommandChromium, CtrlCStopsTheRunningTestAndSkipsTheRest) {
  add_test("a-waits", "Waits, then goes on", R"(
await velkor.step('waits', async () => {
  await velkor.sleep(3000);
});
await velkor.step('after the wait', async () => {
  await velkor.expect.url('/');
});
)");
  add_test("b-home", "Home page", kPassing);
  const fs::path out = dir_.path() / "results";
  auto [child, fd, text] = start_until_first_step(out);
  ASSERT_FALSE(text.empty());
  ::kill(child->pid(), SIGINT);
  text += velkor::util::read_all_fd(fd);
  ::close(fd);
  // An interrupted run never ends as a success.
  EXPECT_EQ(child->wait_for(180s).value_or(-1), 2) << text;
  const auto events = velkor::e2e::parse_event_lines(text);
  std::vector<json::Value> ends;
  for (const auto& e : events)
    if (e["type"] == "test_end") ends.push_back(e);
  ASSERT_EQ(ends.size(), 2u) << text;
  EXPECT_EQ(ends[0]["status"], "error") << ends[0];
  EXPECT_EQ(ends[0]["failure"]["kind"], "stopped") << ends[0];
  // The test says what stopped it: the signal, not the program.
  EXPECT_EQ(ends[0]["failure"]["message"], "the script was interrupted by SIGINT") << ends[0];
  EXPECT_EQ(ends[1]["status"], "skipped");
  EXPECT_EQ(ends[1]["skipReason"], "interrupted (Ctrl-C or SIGTERM)");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "run_end");
  EXPECT_EQ(events.back()["status"], "error");
}

// Waiting matters when the same signal is sent twice: a standard signal that is still pending is
// not queued again, so two quick SIGINTs could arrive as one. The failed ASSERT returns from this
// function only; the caller goes on.
void send_signal_and_wait_until_taken(pid_t pid, int signal) {
  ASSERT_TRUE(velkor::testing::send_signal_until_taken(pid, signal))
      << "signal " << signal << " was never taken";
}

// A second Ctrl-C (or SIGTERM's twin), and SIGHUP at once, end the run while a test waits on a
// page that hangs: the test that was running ends as stopped with a finished report, the rest
// are skipped, run_end and junit.xml are written for them all, the program ends with 2 as an
// interrupted run does, and neither the browser, its profile nor a run folder is left.
TEST_F(RunCommandChromium, ASecondInterruptOrAHangUpEndsAtOnceWithItsReports) {
  add_test("a-home", "Home page", R"(
await velkor.step('home page', async () => {
  await velkor.expect.url('/');
});
)");
  add_hanging_test("b-hangs");
  add_test("c-later", "Never runs", kPassing);
  struct Case {
    std::string what;
    std::vector<int> signals;
    std::string skip_reason;
  };
  // SIGINT and SIGTERM need a second signal to end the run at once, in either mix, while a single
  // SIGHUP is enough. The reason given for skipped tests tells the two groups apart.
  const std::vector<Case> cases = {
      {"a second Ctrl-C", {SIGINT, SIGINT}, "interrupted (Ctrl-C or SIGTERM)"},
      {"SIGTERM, then Ctrl-C", {SIGTERM, SIGINT}, "interrupted (Ctrl-C or SIGTERM)"},
      {"SIGHUP", {SIGHUP}, "interrupted (SIGHUP)"},
  };
  const std::string tmp = (dir_.path() / "tmp").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, because the server's log still holds the blocking requests of the
    // cases before.
    const std::size_t hung_before = pages_hung();
    // The position of c in the vector gives each case its own folder, results-0 to results-2, so
    // files of one run cannot satisfy the checks of the next. This needs c to be a reference into
    // cases, not a copy.
    const fs::path out = dir_.path() / ("results-" + std::to_string(&c - cases.data()));
    auto child = velkor::util::spawn(options({"run", project_.string(), "--out", out.string(),
                                              "--reporter", "json", "--reporter", "junit"}));
    ASSERT_TRUE(child) << child.error().text();
    const int fd = child->take_stdout_fd();
    std::string text = read_until_hung(fd, "b-hangs", hung_before);
    ASSERT_FALSE(text.empty());
    for (const int signal : c.signals) send_signal_and_wait_until_taken(child->pid(), signal);
    text += velkor::util::read_all_fd(fd);
    ::close(fd);
    EXPECT_EQ(child->wait_for(120s).value_or(-1), 2) << text;

    const auto events = velkor::e2e::parse_event_lines(text);
    ASSERT_FALSE(events.empty());
    const json::Value& end = events.back();
    EXPECT_EQ(end["type"], "run_end") << text;
    EXPECT_EQ(end["status"], "error");
    EXPECT_EQ(end["exitCode"], 2);
    EXPECT_EQ(
        end["totals"],
        (json::Value{{"tests", 3}, {"passed", 1}, {"failed", 0}, {"skipped", 1}, {"errors", 1}}));
    EXPECT_EQ(end["junit"], (out / "junit.xml").string());
    // Keyed by test id, so the checks below do not depend on the order of the events. The size is
    // asserted first because operator[] would quietly create an entry for a missing test.
    std::map<std::string, json::Value> ends;
    for (const auto& e : events)
      if (e["type"] == "test_end") ends[e["testId"]] = e;
    ASSERT_EQ(ends.size(), 3u) << text;
    EXPECT_EQ(ends["a-home"]["status"], "passed");
    const json::Value& stopped = ends["b-hangs"];
    EXPECT_EQ(stopped["status"], "error") << stopped.dump();
    EXPECT_EQ(stopped["failure"]["kind"], "stopped") << stopped.dump();
    EXPECT_EQ(ends["c-later"]["status"], "skipped");
    EXPECT_EQ(ends["c-later"]["skipReason"], c.skip_reason);

    // The running test's report is finished, as stopped, in the test's own folder.
    const json::Value report = json::Value::parse(read_file(out / "b-hangs" / "report.json"));
    EXPECT_EQ(report["stopped"], true) << report.dump();
    EXPECT_EQ(report["status"], "failed");
    EXPECT_TRUE(fs::is_regular_file(out / "b-hangs" / "report.html"));
    const std::string junit = read_file(out / "junit.xml");
    EXPECT_TRUE(junit.ends_with("</testsuites>\n")) << junit;
    EXPECT_NE(junit.find("tests=\"3\""), std::string::npos) << junit;
    // Nothing else is left in the folder: no run folder of the test that was cut short.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.insert(entry.path().filename());
    // c-later has no folder, as it never ran, and the exact set also rules out any other file or
    // folder.
    EXPECT_EQ(left, (std::set<std::string>{"a-home", "b-hangs", "junit.xml"}));
    // Allows 30 s, since processes of a browser that was told to end can outlast the program for a
    // moment.
    EXPECT_TRUE(velkor::testing::processes_end_within(tmp, 30s));
    for (const auto& entry : fs::directory_iterator(dir_.path() / "tmp"))
      EXPECT_FALSE(entry.path().filename().string().starts_with("velkor-test-chrome-"))
          << entry.path();
  }
}

// A browser the run only reached (--cdp-url) is the user's: an end at once leaves it running,
// and the run still ends at once with its reports, however long the test would wait on the
// page.
TEST_F(RunCommandChromium, AnEndAtOnceLeavesABrowserReachedByCdpUrlRunning) {
  add_hanging_test("b-hangs");
  velkor::testing::Chromium browser;
  const fs::path out = dir_.path() / "results";
  auto child = velkor::util::spawn(options({"run", project_.string(), "--out", out.string(),
                                            "--reporter", "json", "--cdp-url", browser.ws_url()}));
  ASSERT_TRUE(child) << child.error().text();
  const int fd = child->take_stdout_fd();
  // The earlier count is 0 because this is the first run against this test's own server.
  std::string text = read_until_hung(fd, "b-hangs", 0);
  ASSERT_FALSE(text.empty());
  send_signal_and_wait_until_taken(child->pid(), SIGINT);
  send_signal_and_wait_until_taken(child->pid(), SIGINT);
  text += velkor::util::read_all_fd(fd);
  ::close(fd);
  EXPECT_EQ(child->wait_for(120s).value_or(-1), 2) << text;
  const auto events = velkor::e2e::parse_event_lines(text);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "run_end") << text;
  EXPECT_EQ(events.back()["exitCode"], 2);
  json::Value stopped;
  for (const auto& e : events)
    if (e["type"] == "test_end") stopped = e;
  EXPECT_EQ(stopped["failure"]["kind"], "stopped") << text;
  const json::Value report = json::Value::parse(read_file(out / "b-hangs" / "report.json"));
  EXPECT_EQ(report["stopped"], true) << report.dump();
  // The user's browser still answers.
  EXPECT_EQ(velkor::testing::http_get(browser.port(), "/json/version").status, 200);
}

// A test that used up its screenshots still shows where it failed: the cap refuses the next
// picture a test asks for, never the failed step's own, on a page that keeps re-rendering.
TEST_F(RunCommandChromium, AFailedStepPastTheScreenshotCapStillGetsItsScreenshot) {
  server_.page("/ticker", R"(<!doctype html><html><head><title>Ticker</title></head>
<body><h1>Prices</h1><ul id="prices"></ul><script>
let tick = 0;
setInterval(() => {
  tick += 1;
  document.getElementById('prices').innerHTML =
    [1, 2, 3].map((n) => `<li>item ${n}: ${(n * 9.99 + tick).toFixed(2)}</li>`).join('');
}, 50);
</script></body></html>)");
  add_test("many-shots", "Many screenshots", R"(
await velkor.navigate({url: velkor.url('/ticker')});
await velkor.step('sixty pictures', async () => {
  for (let i = 1; i <= 60; i++) await velkor.screenshot({name: 'prices ' + i});
  let refused = '';
  try {
    await velkor.screenshot({name: 'one too many'});
  } catch (e) {
    refused = String(e && e.message);
  }
  if (!refused.includes('a test run saves at most 60 screenshots'))
    throw new Error('the 61st screenshot was not refused: ' + refused);
});
await velkor.step('checkout', async () => {
  await velkor.expect.text('Checkout', {timeoutMs: 0});
});
)");
  const fs::path out = dir_.path() / "results";
  const Finished r = run(
      {"run", project_.string(), "--out", out.string(), "--reporter", "json", "--record", "off"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  json::Value end;
  for (const json::Value& e : r.events)
    if (e["type"] == "test_end") end = e;
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["status"], "failed") << end.dump();
  EXPECT_EQ(end["failure"]["step"], 2) << end.dump();
  // Number 61 follows the 60 pictures of the first step, and step2 is the failed step counted from
  // 1. The refused picture therefore used up no number.
  const fs::path shot = out / "many-shots" / "61-step2-failure.png";
  EXPECT_EQ(end["failure"].value("screenshot", ""), shot.string()) << end.dump();
  EXPECT_TRUE(fs::is_regular_file(shot));
  EXPECT_EQ(end.dump().find("screenshot unavailable"), std::string::npos) << end.dump();

  const json::Value report = json::Value::parse(read_file(out / "many-shots" / "report.json"));
  const json::Value& steps = report["steps"];
  ASSERT_EQ(steps.size(), 2u) << report.dump();
  EXPECT_EQ(steps[0]["status"], "passed") << steps[0]["error"];
  // Exactly 60 for the first step and one for the second: the refused picture left no entry, and
  // the failure's own is filed under the step that failed.
  EXPECT_EQ(steps[0]["evidence"]["screenshots"].size(), 60u);
  ASSERT_EQ(steps[1]["evidence"]["screenshots"].size(), 1u) << steps[1]["evidence"].dump();
  EXPECT_EQ(steps[1]["evidence"]["screenshots"][0]["file"], "61-step2-failure.png");
  EXPECT_EQ(steps[1]["evidence"].dump().find("screenshot unavailable"), std::string::npos)
      << steps[1]["evidence"].dump();
}

// A failed check says first what it found: the candidates of the role when nothing matched,
// the element and its text when the text was wrong; an action on an element found by CSS is
// captioned with that element's name.
TEST_F(RunCommandChromium, AFailedCheckSaysWhatItFoundAndActionsNameTheirTarget) {
  server_.page("/shop", R"(<!doctype html><html><head><title>Shop</title></head>
<body><h1>Welcome</h1><button id="save">Save</button><button>Cancel</button></body></html>)");
  // Put in front of each script, because the page under test is not the base URL's home page.
  const std::string open = "await velkor.navigate({url: velkor.url('/shop')});\n";
  add_test(
      "a-visible", "Visible",
      open +
          "await velkor.step('s', async () => {\n"
          "  await velkor.expect.visible({role: 'button', name: 'Checkout'}, {timeoutMs: 0});\n"
          "});");
  add_test("b-text", "Text",
           open +
               "await velkor.step('s', async () => {\n"
               "  await velkor.expect.text({role: 'heading'}, 'Shop', {timeoutMs: 0});\n"
               "});");
  // The click succeeds and the step fails afterwards, which leaves the click as the last recorded
  // action of that step.
  add_test("c-caption", "Caption",
           open +
               "await velkor.step('s', async () => {\n"
               "  await velkor.click({locator: {css: '#save'}});\n"
               "  throw new Error('the step fails after the click');\n"
               "});");
  const Finished r = run(
      {"run", project_.string(), "--out", (dir_.path() / "out").string(), "--reporter", "json"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  std::map<std::string, json::Value> ends;
  for (const json::Value& e : r.events)
    if (e["type"] == "test_end") ends[e["testId"]] = e;
  ASSERT_EQ(ends.size(), 3u) << r.out;

  const std::string visible = ends["a-visible"]["failure"].value("message", "");
  EXPECT_NE(visible.find("no visible element matches"), std::string::npos) << visible;
  EXPECT_NE(visible.find("Visible button elements: button \"Save\" [ref="), std::string::npos)
      << visible;
  EXPECT_NE(visible.find("button \"Cancel\""), std::string::npos) << visible;

  const json::Value& text = ends["b-text"]["failure"];
  EXPECT_TRUE(
      text.value("message", "").starts_with("found heading \"Welcome\" with text \"Welcome\""))
      << text.dump();
  EXPECT_EQ(text.value("expected", ""), "Shop") << text.dump();

  const json::Value report =
      json::Value::parse(read_file(ends["c-caption"]["reportJson"].get<std::string>()));
  const json::Value& actions = report["steps"][0]["actions"];
  ASSERT_FALSE(actions.empty()) << report.dump();
  const json::Value& click = actions.back();
  EXPECT_EQ(click["tool"], "click") << click.dump();
  // The selector was #save, but the caption must show the button's visible name. The two escapes
  // are the angle quotation marks around it.
  EXPECT_EQ(click.value("caption", ""), "click \u00abSave\u00bb") << click.dump();
}

}  // namespace

namespace {

// Both folders are found by going up two levels from a path fixed when the tests are built:
// /r/e2e/x gives /r. A trailing slash would use up one of the two steps, as parent_path would then
// only drop the slash.
const fs::path kRoot = fs::path(VELKOR_E2E_FIXTURES).parent_path().parent_path();
const fs::path kBuild = fs::path(VELKOR_TEST_BINARY).parent_path().parent_path();

// Exit code 0 is expected although one of the three tests fails: the script counts the demo as
// done, so the totals are checked in its output and again in junit.xml. It is given the build
// folder and a results folder in the temporary directory.
TEST(DemoChromium, TheMainJobOfTheReadmeRunsTheDemo) {
  TempDir dir;
  velkor::util::SpawnOptions o;
  o.program = kRoot / "examples" / "demo" / "run-demo";
  o.args = {kBuild.string(), (dir.path() / "results").string()};
  o.env = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin",
                                   "HOME=" + dir.path().string(), "TMPDIR=" + dir.path().string()};
  o.pipe_stdout = true;
  o.stderr_to_null = true;
  auto child = velkor::util::spawn(o);
  ASSERT_TRUE(child) << child.error().text();
  const std::string out = velkor::util::read_all_fd(child->take_stdout_fd());
  EXPECT_EQ(child->wait_for(180s).value_or(-1), 0) << out;
  EXPECT_NE(out.find("3 tests: 2 passed, 1 failed"), std::string::npos) << out;
  const std::string junit = read_file(dir.path() / "results" / "junit.xml");
  EXPECT_NE(junit.find("tests=\"3\" failures=\"1\" errors=\"0\""), std::string::npos) << junit;
  for (const char* id : {"cart", "catalogue", "shopper"})
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "results" / id / "report.html")) << id;
  // The shopper's password is typed into the page from the environment and kept nowhere.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "results")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find("demo-password-1234"), std::string::npos)
        << entry.path();
  }
}

// The worked example of docs/writing-tests.md: the todo page served on loopback, and its four
// saved tests, as the repository holds them, passing on Chromium.
TEST(TodoExampleChromium, TheWorkedExampleOfTheDocsPasses) {
  TempDir dir;
  const auto server = velkor::e2e::start_site_server(
      kBuild / "examples" / "demo" / "demo_site_server", kRoot / "examples" / "todo" / "site");
  ASSERT_TRUE(server);
  const std::string& site = server->address;

  // The example's env names port 8000; this copy names the port the server took.
  const fs::path project = dir.path() / "todo";
  fs::create_directories(project);
  fs::copy(kRoot / "examples" / "todo" / ".velkor", project / ".velkor",
           fs::copy_options::recursive);
  const std::string config = read_file(project / ".velkor" / "config.json");
  // If the config named another address, replace_all would change nothing and the run would go to
  // a port where this test serves nothing; the assertion stops here instead, with a clear cause.
  ASSERT_NE(config.find("http://127.0.0.1:8000"), std::string::npos);
  dir.write("todo/.velkor/config.json",
            velkor::e2e::replace_all(config, "http://127.0.0.1:8000", site));

  velkor::util::SpawnOptions o;
  o.program = VELKOR_TEST_BINARY;
  o.args = {"run", project.string(), "--out", (dir.path() / "results").string(), "--reporter",
            "json"};
  o.env =
      std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
                               "HOME=" + dir.path().string(), "TMPDIR=" + dir.path().string()};
  o.pipe_stdout = true;
  o.stderr_to_null = true;
  auto child = velkor::util::spawn(o);
  ASSERT_TRUE(child) << child.error().text();
  const std::string out = velkor::util::read_all_fd(child->take_stdout_fd());
  EXPECT_EQ(child->wait_for(300s).value_or(-1), 0) << out;
  // Pairs of id and status in the order the tests ended. One comparison covers the number of
  // tests, their order and that each of them passed.
  std::vector<std::pair<std::string, std::string>> ends;
  for (const json::Value& event : velkor::e2e::parse_event_lines(out))
    if (event.value("type", "") == "test_end") ends.emplace_back(event["testId"], event["status"]);
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, std::string>>{{"add-items", "passed"},
                                                                    {"complete-item", "passed"},
                                                                    {"edit-item", "passed"},
                                                                    {"filter-items", "passed"}}))
      << out;
}

TEST(DemoSiteServer, ServesTheFolderAndNothingOutsideIt) {
  const auto server = velkor::e2e::start_site_server(
      kBuild / "examples" / "demo" / "demo_site_server", kRoot / "examples" / "demo" / "site");
  ASSERT_TRUE(server);
  const int port = std::stoi(server->address.substr(17));
  struct Case {
    std::string target;
    int status;
  };
  // Two requests that must be answered and four that must not. The query string is ignored when
  // the file is looked up, and %2e%2e is ".." in encoded form: run-demo does exist one level above
  // the served folder, so its 404 comes from the refusal and not from a missing file.
  for (const auto& c : std::vector<Case>{{"/", 200},
                                         {"/api/stock.json?x=1", 200},
                                         {"/../CMakeLists.txt", 404},
                                         {"/%2e%2e/run-demo", 404},
                                         {"/.velkor/config.json", 404},
                                         {"/missing.html", 404}}) {
    const auto reply = velkor::testing::http_get(port, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
  }
}

}  // namespace
