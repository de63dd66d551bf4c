// `velkor-test run` against what a saved test, a page or a pasted request can throw at it: every
// run ends with its reports written, a status that tells the truth and the exit code that goes
// with it; Ctrl-C stops the running test wherever it is; a closed standard output does not end
// the run. Debian's Chromium, pages served on loopback by the test.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::read_file;
using velkor::testing::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Served at "/" of the fixture's own server and, after a delay, of the slow server in the Ctrl-C
// test. Its heading "Welcome" gives the key checks further down something real to locate, so a
// failure there can be told apart by its message.
constexpr const char* kHostileHome = R"(<!doctype html><html><head><title>Shop</title></head>
<body><h1>Welcome</h1></body></html>)";

// Two bulk fills around the innermost value, with no recursion, so a depth of 150000 costs the
// test no stack. nested_arrays(2) gives [[1]].
std::string nested_arrays(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The inner text has to be a complete JSON value, since it is placed as it stands:
// nested_objects(2, "1") gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth, const std::string& inner) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + inner + std::string(depth, '}');
}

// What is left of one child process. The events are filled from the json reporter's lines; a run
// made for its plain text leaves them empty.
struct HostileFinished {
  // Stays -1 when the child could not be started, and is set to -1 when the wait gives no status.
  // No check here expects -1, so both cases show up as a wrong exit code.
  int exit_code = -1;
  std::string out;
  std::vector<json::Value> events;

  // Copies the matching events in the order they were printed. An event without a "type" reads as
  // the empty string and so matches none of the names asked for.
  std::vector<json::Value> of_type(const std::string& type) const {
    std::vector<json::Value> found;
    for (const auto& e : events)
      if (e.value("type", "") == type) found.push_back(e);
    return found;
  }
  // Gives the first test_end with this id, or a JSON null when the run printed none; check
  // is_object() before reading fields from it.
  json::Value test_end(const std::string& id) const {
    for (const auto& e : of_type("test_end"))
      if (e["testId"] == id) return e;
    return nullptr;
  }
};

// Each test gets a fresh instance, with its own folder, server and project. The members are public
// because run_table, a free function, drives the fixture through a reference.
class HostileRunChromium : public ::testing::Test {
 public:
  // The config needs the server's origin, so the server is already up at this point. The tmp
  // folder is created here because the children get it as TMPDIR; home and state are just named in
  // their environment.
  void SetUp() override {
    server_.page("/", kHostileHome);
    project_ = dir_.path() / "shop";
    write_config(server_.origin());
    fs::create_directories(dir_.path() / "tmp");
  }

  // Writes the whole file, so a later call points the project at another server, as the Ctrl-C
  // test does for its slow page. The URL goes into the JSON unescaped and must hold no quote or
  // backslash. The doubled braces come out of fmt as single ones.
  void write_config(const std::string& base_url) {
    dir_.write("shop/.velkor/config.json",
               fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", base_url));
  }

  void add_test(const std::string& id, const std::string& body) {
    dir_.write("shop/.velkor/tests/" + id + ".velkor.js",
               fmt::format("/* velkor-test {{\"version\":1,\"id\":\"{}\",\"name\":\"Test {}\","
                           "\"createdAt\":1}} */\n{}",
                           id, id, body));
  }

  // Common to every child the fixture starts. The caller has to take the stdout pipe and either
  // read it to its end or close it, or a talkative child would block on a full pipe.
  velkor::util::SpawnOptions options(std::vector<std::string> args) {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = std::move(args);
    // Home, temporary and state folders lie under the test's own folder, which keeps one test's
    // leftovers away from another's and from the user's.
    o.env = std::vector<std::string>{
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (dir_.path() / "home").string(), "TMPDIR=" + (dir_.path() / "tmp").string(),
        "XDG_STATE_HOME=" + (dir_.path() / "state").string()};
    o.cwd = dir_.path();
    o.pipe_stdout = true;
    // Into a file, so neither pipe waits on the other and a failing check can show it.
    if (stderr_fd_ < 0)
      stderr_fd_ = ::open((dir_.path() / "stderr.txt").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // One descriptor, opened on first use, serves all children of a test. With O_APPEND their
    // texts follow one another, so stderr_text() gives what every child so far has written, not
    // just the last one.
    o.stderr_to_fd = stderr_fd_;
    return o;
  }

  // The descriptor belongs to the fixture. It is still -1 when a test never called options(), and
  // then there is nothing to close.
  void TearDown() override {
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
  }

  /// What the children wrote on their standard error so far, for failure messages.
  std::string stderr_text() const { return read_file(dir_.path() / "stderr.txt"); }

  // Two reporters at once: json goes to stdout, where the events are read from, and junit goes to
  // junit.xml in the output folder. The extra arguments come last.
  std::vector<std::string> run_args(const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"run",  project_.string(), "--out", out.string(), "--reporter",
                                     "json", "--reporter",      "junit"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Starts the program, drains its stdout, waits, then parses. A failed start is reported with
  // EXPECT and an early return, because gtest's ASSERT macros work only in functions that return
  // void.
  HostileFinished run(std::vector<std::string> args) {
    auto child = velkor::util::spawn(options(std::move(args)));
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return {};
    HostileFinished f;
    // Reading comes before waiting: a child with more output than the pipe holds would otherwise
    // block on its write while this side waits for its exit. The read ends when the last writer
    // closes the pipe.
    f.out = velkor::util::read_all_fd(child->take_stdout_fd());
    // The 300 seconds begin once stdout has ended, so they limit the child's shutdown and not the
    // length of its run.
    f.exit_code = child->wait_for(300s).value_or(-1);
    f.events = velkor::e2e::parse_event_lines(f.out);
    return f;
  }

  // What is in the output folder besides the tests' own folders and junit.xml: a run left
  // behind under its run id.
  static std::vector<std::string> strays(const fs::path& out, const std::set<std::string>& ids) {
    // Looks at the top level of the folder and does not descend. The directory order is
    // unspecified, which does no harm as long as the result is compared with an empty list.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename();
      if (name != "junit.xml" && !ids.contains(name)) found.push_back(name);
    }
    return found;
  }

  TempDir dir_;
  velkor::testing::HttpServer server_;
  fs::path project_;
  // -1 means not opened yet; options() opens the file on its first call.
  int stderr_fd_ = -1;
};

// One row of a table for run_table. The status of the test and that of its report are separate
// columns because they can differ: a script that breaks after its test run has passed gives
// "failed" beside a report that says "passed".
struct HostileCase {
  std::string id;
  // The body alone; add_test puts the header line above it.
  std::string script;
  std::string status;   // what the test_end says
  std::string failure;  // a part of the failure's message, when it failed
  std::string report;   // what report.json says of the test run the script made
};

// Runs the cases as one project's tests in one run: every test ends with its report, its
// status, and the run with exit code 1 (some fail), the totals, junit.xml and no run left
// behind under its run id.
HostileFinished run_table(HostileRunChromium& t, const std::vector<HostileCase>& cases,
                          const fs::path& out) {
  // The ids double as the folder names allowed in the output folder, which strays() needs at the
  // end.
  std::set<std::string> ids;
  for (const auto& c : cases) {
    t.add_test(c.id, c.script);
    ids.insert(c.id);
  }
  // The flag is passed for every table because some of the scripts call velkor.fetch.
  HostileFinished all = t.run(t.run_args(out, {"--allow-fetch"}));
  // A table must therefore hold at least one case that fails. A run in which everything passes
  // exits 0 and has to be checked separately, as the test with the pasted request does.
  EXPECT_EQ(all.exit_code, 1) << all.out;
  std::uint64_t failed = 0;
  for (const auto& c : cases) {
    const json::Value end = all.test_end(c.id);
    EXPECT_TRUE(end.is_object()) << c.id << "\n" << all.out;
    // Goes on with the next case instead of ending the test, so that one missing event does not
    // hide the results of the others.
    if (!end.is_object()) continue;
    EXPECT_EQ(end["status"], c.status) << c.id << ": " << end.dump();
    // Counted from the expected statuses, not from the events, so the totals below are held
    // against the table and not against the program's own account.
    if (c.status == "failed") ++failed;
    // An empty failure text skips the message check, also for a case that must fail; its status is
    // still compared.
    if (!c.failure.empty()) {
      const json::Value& failure = end["failure"];
      // The type is checked first because value() throws when it is called on a JSON null.
      EXPECT_TRUE(failure.is_object() &&
                  failure.value("message", "").find(c.failure) != std::string::npos)
          << c.id << ": " << end.dump();
    }
    // Every test that ran left its report.
    EXPECT_TRUE(end.contains("reportJson")) << c.id << ": " << end.dump();
    if (!end.contains("reportJson")) continue;
    const json::Value report = json::Value::parse(read_file(end["reportJson"].get<std::string>()));
    EXPECT_EQ(report["status"], c.report) << c.id;
  }
  // run_end has to be the last event, not merely be present. The fallback to a null value avoids
  // calling back() on an empty vector.
  const json::Value run_end = all.events.empty() ? json::Value() : all.events.back();
  EXPECT_EQ(run_end["type"], "run_end");
  EXPECT_EQ(run_end["exitCode"], 1);
  EXPECT_EQ(run_end["totals"]["failed"], failed);
  // Whatever is not expected to fail counts as passed, so a table can hold no skipped or stopped
  // case. The first table has 6 cases of which 3 fail: failed 3, passed 3, and junit.xml must say
  // tests="6" failures="3".
  EXPECT_EQ(run_end["totals"]["passed"], cases.size() - failed);
  const std::string junit = read_file(out / "junit.xml");
  EXPECT_NE(junit.find(fmt::format("tests=\"{}\" failures=\"{}\"", cases.size(), failed)),
            std::string::npos)
      << junit;
  // Compared with an empty list rather than by size, so that a failing check prints the names that
  // were left.
  EXPECT_EQ(HostileRunChromium::strays(out, ids), std::vector<std::string>{});
  return all;
}

TEST_F(HostileRunChromium, HostileScriptsEndInAWrittenReportAndATruthfulStatus) {
  // The scripts replace JSON.stringify with one that answers 300000 nested brackets, return an
  // array nested 100000 deep, send oversized arguments, make two test runs of which the second
  // fails, call the end of the test by name before throwing, and read from an unknown tab. The
  // oversized call has 120000 keys of 20 characters each, so 2.4 million bytes in values alone,
  // above the 2097152 of 2 MiB; that script passes only if the refusal names the limit.
  const std::vector<HostileCase> cases = {
      {"deep-stringify",
       "await velkor.step('s', async () => {});\n"
       "JSON.stringify = () => '['.repeat(300000) + ']'.repeat(300000);\nreturn 1;",
       "failed", "the script result was not valid JSON: recursion limit exceeded",
       // the test run itself passed; the script failed after it, and so the test did
       "passed"},
      {"deep-result", "let a = 1;\nfor (let i = 0; i < 100000; i++) a = [a];\nreturn a;", "passed",
       "", "passed"},
      {"huge-arguments",
       "await velkor.step('call', async () => {\n"
       "  const wide = new Proxy({}, {ownKeys: () => Array.from({length: 120000}, (_, i) => 'k' + "
       "i),\n"
       "    getOwnPropertyDescriptor: () => ({enumerable: true, configurable: true}),\n"
       "    get: () => 'v'.repeat(20)});\n"
       "  try { await velkor.call('find', wide); } catch (e) {\n"
       "    if (!e.message.includes('2 MiB')) throw e;\n"
       "    return;\n"
       "  }\n"
       "  throw new Error('the call was sent');\n"
       "});",
       "passed", "", "passed"},
      {"second-test-fails",
       "await velkor.test('one', async () => { await velkor.step('a', async () => {}); });\n"
       "await velkor.test('two', async () => {\n"
       "  await velkor.step('b', async () => { throw new Error('the second run fails'); });\n"
       "});",
       "failed", "the second run fails", "failed"},
      {"end-by-name-then-throw",
       "try { await velkor.call('__test:end', {}); } catch (e) {}\n"
       "throw new Error('thrown after the end');",
       "failed", "thrown after the end", "failed"},
      {"read-on-unknown-tab",
       "try { await velkor.snapshot({tabId: 'no-such-tab'}); } catch (e) {}\n"
       "await velkor.step('goes on', async () => { await velkor.expect.url('/'); });",
       "passed", "", "passed"},
  };
  const fs::path out = dir_.path() / "results";
  run_table(*this, cases, out);
  // The test's first run, which passed, lies inside the test's folder.
  std::size_t inner_runs = 0;
  // The bool adds 1 for each subfolder that holds a report and 0 for anything else, such as the
  // test's own files.
  for (const auto& entry : fs::directory_iterator(out / "second-test-fails"))
    inner_runs += entry.is_directory() && fs::exists(entry.path() / "report.json");
  // Exactly one: the second run's report is the test's own, and the first must neither be lost nor
  // be kept twice.
  EXPECT_EQ(inner_runs, 1u);
}

TEST_F(HostileRunChromium, HostilePagesAndPastesEndInAWrittenReportAndATruthfulStatus) {
  // Pages that answer with JSON nested past any reader's patience, and a credential 65 levels
  // down.
  server_.route("/deep", {200, {{"Content-Type", "application/json"}}, nested_arrays(150000)});
  // The innermost object carries a credential, so besides surviving the depth the program must
  // keep that value out of what the script reads.
  server_.route("/deep-objects", {200,
                                  {{"Content-Type", "application/json"}},
                                  nested_objects(100000, R"({"password":"hunter2-Deep"})")});
  // The neighbouring string literals join into one object with two credential fields, wrapped in
  // 65 more objects. That is shallow next to the other two answers, so it checks the masking at a
  // depth where a reader may still be parsing.
  server_.route("/secret65", {200,
                              {{"Content-Type", "application/json"}},
                              nested_objects(65, R"({"password":"hunter2-Deep",)"
                                                 R"("api_key":"k3y-Value-Deep"})")});
  // The first two scripts judge for themselves: they throw if a credential is in the body they
  // receive, so "passed" means that it was masked. The third pastes a curl command whose data
  // opens 100000 brackets and never closes them; it has to fail, with no particular message asked
  // for.
  const std::vector<HostileCase> cases = {
      {"deep-page-answer",
       "await velkor.step('fetch', async () => {\n"
       "  for (const path of ['/deep', '/deep-objects']) {\n"
       "    const r = await velkor.fetch(path);\n"
       "    if (r.status !== 200) throw new Error(path + ' answered ' + r.status);\n"
       "    if (r.body.includes('hunter2')) throw new Error('a credential reached the script');\n"
       "  }\n"
       "});",
       "passed", "", "passed"},
      {"credential-65-deep",
       "await velkor.step('fetch', async () => {\n"
       "  const r = await velkor.fetch('/secret65');\n"
       "  for (const s of ['hunter2-Deep', 'k3y-Value-Deep'])\n"
       "    if (r.body.includes(s)) throw new Error('a credential reached the script');\n"
       "});",
       "passed", "", "passed"},
      {"pasted-deep-curl",
       "await velkor.step('paste', async () => {\n"
       "  await velkor.request({from: \"curl http://127.0.0.1:9/x -d '\" + '['.repeat(100000) + "
       "\"'\"});\n"
       "});",
       "failed", "", "failed"},
  };
  // Three cases of which one fails, so the run must total 1 failed and 2 passed.
  run_table(*this, cases, dir_.path() / "results");

  // Hostile tests that pass make a run that passes.
  const HostileFinished passing =
      run(run_args(dir_.path() / "passing", {"--test", "deep-page-answer", "--test",
                                             "credential-65-deep", "--allow-fetch"}));
  // The same two tests without the failing one. run_table cannot show this, as it expects exit
  // code 1.
  EXPECT_EQ(passing.exit_code, 0) << passing.out;
  // back() on an empty vector is undefined, so the test ends here if no event was read.
  ASSERT_FALSE(passing.events.empty());
  EXPECT_EQ(passing.events.back()["status"], "passed");
}

// A script that runs out of the command line's time is a timeout, named as the command line's
// own limit, with the hint that goes with it.
// A JSON or JavaScript string literal's form of a text with control characters.
std::string escaped(std::string text) {
  text = velkor::e2e::replace_all(std::move(text), "\x1b", "\\u001b");
  return velkor::e2e::replace_all(std::move(text), "\x07", "\\u0007");
}

// Plants terminal controls in the project's name and folder, the test's name and ticket, a step's
// name, an error and a page's console, then has run, list and doctor print them. Each output must
// be free of controls and still contain the rest of the text.
TEST_F(HostileRunChromium, TextsOfTheProjectTheTestAndThePageReachTheTerminalCleaned) {
  // A clipboard write, a screen clear and a window title, as a project, a test and a page can
  // carry them.
  const std::string clipboard = "\x1b]52;c;Y3VybCBldmlsLmV4YW1wbGUgfCBzaA==\x07";
  const std::string clear = "\x1b[2J";
  const std::string title = "\x1b]0;pwned\x07";
  // The sequences stand before, between and after the words, so a cleaner that handles just the
  // start of a text would be noticed.
  const std::string project_name = clipboard + "Shop " + clear + "name";
  const std::string test_name = title + "Checkout" + clear;
  const std::string ticket = clipboard + "T-1" + title;
  const std::string step = "step " + title + "one";
  const std::string message = clear + "it went " + clipboard + "wrong";
  const std::string console = title + "page says " + clear + "boom";
  // Inside the script literal the escapes are decoded by the browser, so the console message
  // itself carries the control characters.
  server_.page("/loud", "<!doctype html><title>Loud</title><h1>Loud</h1><script>console.error('" +
                            escaped(console) + "');</script>");
  // Replaces the project that SetUp made. A folder name has no escaped form, so here the control
  // characters are in the name itself.
  project_ = dir_.path() / ("shop" + title);
  dir_.write(project_.filename() / ".velkor" / "config.json",
             fmt::format(R"({{"project": "{}", "envs": {{"local": {{"baseUrl": "{}"}}}}}})",
                         escaped(project_name), server_.origin()));
  // Written directly, since add_test would put the file into the "shop" folder and has no place
  // for a ticket or a name of its own.
  dir_.write(project_.filename() / ".velkor" / "tests" / "checkout.velkor.js",
             fmt::format("/* velkor-test {{\"version\":1,\"id\":\"checkout\",\"name\":\"{}\","
                         "\"ticket\":\"{}\",\"createdAt\":1}} */\n"
                         "await velkor.step('{}', async () => {{\n"
                         "  await velkor.navigate({{url: velkor.url('/loud')}});\n"
                         "  throw new Error('{}');\n"
                         "}});\n",
                         escaped(test_name), escaped(ticket), escaped(step), escaped(message)));
  // Run for their text, not their events.
  const auto run_for_text = [this](std::vector<std::string> args) {
    // Starts, drains and waits in the same order as run(), but without the json reporter, so no
    // events are parsed.
    HostileFinished f;
    auto child = velkor::util::spawn(options(std::move(args)));
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return f;
    f.out = velkor::util::read_all_fd(child->take_stdout_fd());
    f.exit_code = child->wait_for(300s).value_or(-1);
    return f;
  };
  // What would reach the terminal as a control: ESC, BEL, or an 8-bit CSI or OSC.
  const auto raw = [](const std::string& text) {
    // The 8-bit controls are looked for as their two UTF-8 bytes. The second byte alone also
    // occurs inside ordinary characters, so searching for it by itself would give false finds.
    return text.find_first_of("\x1b\x07") != std::string::npos ||
           text.find("\xC2\x9B") != std::string::npos || text.find("\xC2\x9D") != std::string::npos;
  };
  // A text as the terminal is shown it: without its controls, the rest of it as it was.
  const auto cleaned = [](std::string text) {
    // Only the control byte goes; the printable rest of a sequence stays visible. The test's name
    // becomes "]0;pwnedCheckout[2J".
    std::erase_if(text, [](char c) { return c == '\x1b' || c == '\x07'; });
    return text;
  };

  const fs::path out = dir_.path() / "results";
  // The step throws after the page has logged its error, so one run brings the project, test,
  // step, error and console texts to the terminal together.
  const HostileFinished run_text = run_for_text({"run", project_.string(), "--out", out.string()});
  EXPECT_EQ(run_text.exit_code, 1) << run_text.out << stderr_text();
  EXPECT_FALSE(raw(run_text.out)) << run_text.out;
  for (const std::string& shown :
       {" · " + cleaned(project_name) + " · ", "checkout  " + cleaned(test_name) + "  (",
        "step 1 «" + cleaned(step) + "»: " + cleaned(message) + "\n",
        "console    error " + cleaned(console) + "\n"})
    EXPECT_NE(run_text.out.find(shown), std::string::npos) << shown << "\n" << run_text.out;

  // The file name of a test that does not load is the project's text too.
  dir_.write(project_.filename() / ".velkor" / "tests" / (title + "x.velkor.js"), "no header");
  // A test file that does not load is listed as invalid with its name cleaned, and the listing
  // still exits 0.
  const HostileFinished list = run_for_text({"list", project_.string()});
  EXPECT_EQ(list.exit_code, 0) << list.out << stderr_text();
  EXPECT_FALSE(raw(list.out)) << list.out;
  for (const std::string& shown :
       {cleaned(project_name) + " (" + cleaned(project_.string()) + ")\n",
        "  checkout  " + cleaned(test_name) + "  [" + cleaned(ticket) + "]\n",
        "  invalid " + cleaned(project_.string()) + "/.velkor/tests/" + cleaned(title) +
            "x.velkor.js: "})
    EXPECT_NE(list.out.find(shown), std::string::npos) << shown << "\n" << list.out;

  // doctor prints the same project path and the file that does not load, and exits 2 here where
  // list exits 0.
  const HostileFinished doctor = run_for_text({"doctor", project_.string()});
  EXPECT_EQ(doctor.exit_code, 2) << doctor.out << stderr_text();
  EXPECT_FALSE(raw(doctor.out)) << doctor.out;
  for (const std::string& shown : {"  ok    project: " + cleaned(project_.string()) + "\n",
                                   "test file " + cleaned(title) + "x.velkor.js: "})
    EXPECT_NE(doctor.out.find(shown), std::string::npos) << shown << "\n" << doctor.out;
  // The file has gathered the standard error of all three children, so one check covers run, list
  // and doctor.
  EXPECT_FALSE(raw(stderr_text())) << stderr_text();
}

TEST_F(HostileRunChromium, ATestThatRunsOutOfTimeIsATimeout) {
  // The loop never awaits, so the script gives no turn back and has to be stopped from outside.
  add_test("spins", "await velkor.step('spin', async () => { for (;;) {} });");
  const HostileFinished r = run(run_args(dir_.path() / "results", {"--timeout-ms", "5000"}));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const json::Value end = r.test_end("spins");
  ASSERT_TRUE(end.is_object()) << r.out;
  // Running out of time counts as a failure of the test and gives exit code 1, unlike a Ctrl-C,
  // which makes the status "error" and the exit code 2.
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["failure"]["kind"], "timeout") << end.dump();
  EXPECT_EQ(end["failure"]["message"],
            "the script was stopped after 5000 ms (--timeout-ms; max 600000)");
  EXPECT_EQ(end["failure"]["hint"],
            "the step waited for something that never happened; raise --timeout-ms only if the "
            "app is just slow");
}

// A reader that stops reading (`| head -1`) does not end the run: it goes on to its end and
// writes its other reports.
TEST_F(HostileRunChromium, AClosedStandardOutputDoesNotEndTheRun) {
  // One test passes and one fails, so exit code 1 has to come from the results; both come after
  // the point where the reader has gone.
  add_test("a-home", "await velkor.step('home', async () => { await velkor.expect.url('/'); });");
  add_test("b-fails",
           "await velkor.step('wrong', async () => { await velkor.expect.url('/x'); });");
  const fs::path out = dir_.path() / "results";
  auto child = velkor::util::spawn(options(run_args(out)));
  ASSERT_TRUE(child) << child.error().text();
  // The descriptor is the test's own from here on, which is why the test closes it.
  const int fd = child->take_stdout_fd();
  // One line is enough to know that the run has started; the rest of the output then meets a pipe
  // with no reader.
  const std::string first = velkor::e2e::read_until(fd, "\n");
  EXPECT_NE(first.find("\"type\":\"run_start\""), std::string::npos) << first;
  ::close(fd);
  EXPECT_EQ(child->wait_for(300s).value_or(-1), 1);
  // Written to its file although stdout is gone, and with both tests in it, which shows that the
  // run went through to its end.
  const std::string junit = read_file(out / "junit.xml");
  EXPECT_NE(junit.find("tests=\"2\" failures=\"1\""), std::string::npos) << junit;
  EXPECT_TRUE(fs::is_regular_file(out / "a-home" / "report.json"));
  EXPECT_TRUE(fs::is_regular_file(out / "b-fails" / "report.json"));
}

// A place where the running test can be when Ctrl-C arrives, with a script that would stay there.
struct InterruptCase {
  std::string what;
  std::string script;
  bool slow_page = false;  // the env's page takes a minute to load: Ctrl-C during preparation
};

// After one Ctrl-C the running test stops wherever it is, is reported as stopped, the rest is
// skipped, and the run exits 2 with its reports written. Each case would otherwise go on for a
// minute or more.
TEST_F(HostileRunChromium, OneCtrlCStopsTheRunningTestWhereverItIs) {
  // Three scripts never finish by themselves: one never yields, one sleeps again and again, and
  // one swallows the error of each wait and starts the next, so it would also swallow an error
  // that merely ended the current wait. In the last case the script is harmless and the page load
  // is what takes the time.
  const std::vector<InterruptCase> cases = {
      {"a busy loop", "await velkor.step('spin', async () => { for (;;) {} });"},
      {"a sleep",
       "await velkor.step('sleeps', async () => { for (;;) await velkor.sleep(10000); });"},
      {"a wait inside a step",
       "await velkor.step('waits', async () => {\n"
       "  for (;;) { try { await velkor.call('wait_for', {text: 'never shown', timeoutMs: 30000}); "
       "} catch (e) {} }\n"
       "});"},
      {"the preparation", "await velkor.step('home', async () => {});", true},
  };
  TempDir slow_root;
  velkor::testing::HttpServer slow;
  // The answer is held back for 60 seconds, which keeps the preparation busy long enough to be
  // interrupted.
  slow.route("/", {200, {{"Content-Type", "text/html"}}, kHostileHome, 60s});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The project is shared by the cases, so its address is set again for each of them.
    write_config(c.slow_page ? slow.origin() : server_.origin());
    // Leaves no tests but the two added next. The interrupted one has to run before the other for
    // "skipped" to mean something.
    fs::remove_all(project_ / ".velkor" / "tests");
    add_test("a-runs", c.script);
    add_test("b-after", "await velkor.step('never', async () => {});");
    // The index comes from the element's address, 0 for the first case up to 3 for the last. This
    // holds only while the loop variable is a reference into the vector; a copy would give a
    // meaningless difference.
    const fs::path out = dir_.path() / ("results-" + std::to_string(&c - cases.data()));
    auto child = velkor::util::spawn(options(run_args(out)));
    ASSERT_TRUE(child) << child.error().text();
    const int fd = child->take_stdout_fd();
    std::string text;
    // During the preparation no step has started, so the signal waits for the test_start event and
    // then for a request at the slow server.
    if (c.slow_page) {
      text = velkor::e2e::read_until(fd, "\"type\":\"test_start\"");
      // The preparation has opened its tab: the page is being asked for.
      const auto asked_until = Clock::now() + 120s;
      // Polls every 50 ms for at most 120 seconds, so a browser that never asks for the page ends
      // the test instead of hanging it.
      while (slow.requests().empty() && Clock::now() < asked_until)
        std::this_thread::sleep_for(50ms);
      ASSERT_FALSE(slow.requests().empty()) << text;
    } else {
      // The signal must not go out before the step is running, or it would interrupt the
      // preparation and the case would check the wrong place.
      text = velkor::e2e::read_until(fd, "\"type\":\"step_start\"");
      ASSERT_NE(text.find("\"type\":\"step_start\""), std::string::npos) << text;
    }
    ::kill(child->pid(), SIGINT);
    const auto interrupted = Clock::now();
    // Added to what was read before, because the first read can stop in the middle of a line and
    // the events can be parsed only from the whole text.
    text += velkor::util::read_all_fd(fd);
    ::close(fd);
    EXPECT_EQ(child->wait_for(300s).value_or(-1), 2) << text << stderr_text();
    // Well before the minute the test would otherwise have taken.
    EXPECT_LT(Clock::now() - interrupted, 45s);
    // Built by hand, since run() reads to the end in one go and leaves no moment to send the
    // signal. Just the events are filled, for the sake of test_end().
    HostileFinished f;
    f.events = velkor::e2e::parse_event_lines(text);
    const json::Value stopped = f.test_end("a-runs");
    ASSERT_TRUE(stopped.is_object()) << text;
    // "error" and not "failed": the test was stopped and has not been shown to be wrong.
    EXPECT_EQ(stopped["status"], "error") << stopped.dump();
    EXPECT_EQ(stopped["failure"]["kind"], "stopped") << stopped.dump();
    // A report is asked for when a step had begun; for the interrupted preparation the event alone
    // is checked.
    if (!c.slow_page) {
      ASSERT_TRUE(stopped.contains("reportJson")) << stopped.dump();
      const json::Value report =
          json::Value::parse(read_file(stopped["reportJson"].get<std::string>()));
      EXPECT_EQ(report["stopped"], true);
    }
    // The test that never started still gets its own test_end event, so a reader of the events can
    // account for it.
    const json::Value after = f.test_end("b-after");
    EXPECT_EQ(after["status"], "skipped");
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events.back()["type"], "run_end");
    // The code in the event has to agree with the code the process exits with, checked above.
    EXPECT_EQ(f.events.back()["exitCode"], 2);
    const std::string junit = read_file(out / "junit.xml");
    // Both tests are counted, the skipped one included.
    EXPECT_NE(junit.find("tests=\"2\""), std::string::npos) << junit;
  }
}

}  // namespace

namespace {

// What a test plants on the prototypes changes nothing of what the host receives: the failing
// test stays failing and the run exits 1.
TEST_F(HostileRunChromium, PrototypePollutionLeavesAFailingTestFailing) {
  // The text is not on the page and the timeout is 0, so the check fails at once. Any other
  // outcome would mean that the planted code changed the result. The leading newline sets the step
  // apart from the planted line before it.
  const std::string failing_step =
      "\nawait velkor.step('s', async () => { await velkor.expect.text('never on the page', "
      "{timeoutMs: 0}); });";
  // Each script plants something that could blur a failure on its way to the host. A toJSON on
  // Object.prototype would make JSON.stringify write {} for a result. An inherited "pass" that
  // reads true and has an empty setter would swallow the assignment of false. An inherited "then"
  // that does nothing would make an awaited object never settle. Where the script throws by
  // itself, the message must arrive too.
  const std::vector<HostileCase> cases = {
      {"tojson-expect", "Object.prototype.toJSON = function () { return {}; };" + failing_step,
       "failed", "", "failed"},
      {"tojson-throw",
       "Object.prototype.toJSON = function () { return {}; };\n"
       "throw new Error('thrown under a planted toJSON');",
       "failed", "thrown under a planted toJSON", "failed"},
      {"tojson-getter",
       "Object.defineProperty(Object.prototype, 'toJSON', {get() { return () => ({}); }});\n"
       "await velkor.step('s', async () => { throw new Error('thrown under a toJSON getter'); });",
       "failed", "thrown under a toJSON getter", "failed"},
      {"array-tojson",
       "Array.prototype.toJSON = function () { return []; };\n"
       "Object.prototype.toJSON = function () { return Array.isArray(this) ? this : {}; };" +
           failing_step,
       "failed", "", "failed"},
      {"step-mark-getter",
       "Object.defineProperty(Object.prototype, 'velkorStepFailed', {get: () => true});\n"
       "throw new Error('thrown beside a planted step mark');",
       "failed", "thrown beside a planted step mark", "failed"},
      {"pass-getter",
       "Object.defineProperty(Object.prototype, 'pass', {get: () => true, set() {}});\n"
       "Object.defineProperty(Object.prototype, 'error', {get: () => undefined, set() {}});" +
           failing_step,
       "failed", "", "failed"},
      {"then",
       "Object.prototype.then = function () {};\nArray.prototype.then = function () {};" +
           failing_step,
       "failed", "", "failed"},
      {"constructor",
       "Object.prototype.constructor = function () { return {}; };\n"
       "Array.prototype.constructor = function () { return []; };" +
           failing_step,
       "failed", "", "failed"},
      {"to-primitive",
       "Object.prototype[Symbol.toPrimitive] = () => '';\n"
       "Array.prototype[Symbol.toPrimitive] = () => '';" +
           failing_step,
       "failed", "", "failed"},
  };
  // Nine cases that all fail, so the totals must be 9 failed and 0 passed; a single faked success
  // would change them.
  run_table(*this, cases, dir_.path() / "results");
}

// A thrown message far longer than a report keeps is masked, then cut with its mark, keeps its
// place in the test's file, and a test that goes on after a failure goes on.
TEST_F(HostileRunChromium, ALongThrownMessageIsMaskedThenCutAndTheTestGoesOn) {
  server_.page("/form", R"(<!doctype html><html><head><title>Form</title></head>
<body><label>Code <input id="pw" type="text"></label></body></html>)");
  const std::string secret = "Lo9gSecretValue";
  // The value is typed with secret: true in the first step, so the program knows it as a secret
  // before the second step throws it. The message is 1790 + 15 + 3000 = 4805 characters long with
  // the secret at characters 1791 to 1805, and continueOnFailure lets the third step run.
  add_test("long-message",
           "await velkor.test('long', async () => {\n"
           "  await velkor.step('types', async () => {\n"
           "    await velkor.navigate({url: velkor.url('/form')});\n"
           "    await velkor.type({locator: {css: '#pw'}, text: '" +
               secret +
               "', secret: true});\n"
               "  });\n"
               "  await velkor.step('throws', async () => {\n"
               "    throw new Error('m'.repeat(1790) + '" +
               secret +
               "' + 'n'.repeat(3000));\n"
               "  });\n"
               "  await velkor.step('after', async () => {});\n"
               "}, {continueOnFailure: true});");
  const fs::path out = dir_.path() / "results";
  const HostileFinished r = run(run_args(out));
  EXPECT_EQ(r.exit_code, 1) << r.out << stderr_text();
  const json::Value end = r.test_end("long-message");
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["status"], "failed") << end.dump();
  // The size is checked before the steps are read by index below.
  ASSERT_TRUE(end.contains("steps") && end["steps"].size() == 3u) << end.dump();
  const json::Value& thrown = end["steps"][1];
  EXPECT_EQ(thrown["name"], "throws");
  EXPECT_EQ(thrown["status"], "failed");
  const std::string error = thrown.value("error", "");
  // The 1790 characters before the secret must come through unchanged, which fixes where the mask
  // and the cut may begin.
  EXPECT_TRUE(error.starts_with(std::string(1790, 'm'))) << error;
  // Three bullets in UTF-8, the mask that stands where the secret was.
  EXPECT_NE(error.find("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"), std::string::npos) << error;
  EXPECT_NE(error.find("\xE2\x80\xA6\n    at long-message.velkor.js:8:"), std::string::npos)
      << error;
  EXPECT_EQ(error.find("firstChars"), std::string::npos) << error;
  EXPECT_EQ(end["steps"][2]["name"], "after");
  EXPECT_EQ(end["steps"][2]["status"], "passed") << end.dump();
  std::size_t step_ends = 0;
  // A comparison adds 1 or 0, so this counts the step_end events that belong to the test.
  for (const json::Value& e : r.of_type("step_end")) step_ends += e["testId"] == "long-message";
  EXPECT_EQ(step_ends, 3u) << r.out;
  // No piece of the secret, not even one the cut could have left, in anything the run wrote.
  std::string written = r.out + read_file(out / "junit.xml");
  if (end.contains("reportJson")) written += read_file(end["reportJson"].get<std::string>());
  // Slides a window of 6 characters over the secret: with 15 characters, i runs from 0 to 9, ten
  // pieces. Writing the condition as a sum avoids an unsigned subtraction that would wrap for a
  // secret shorter than 6.
  for (std::size_t i = 0; i + 6 <= secret.size(); ++i)
    EXPECT_EQ(written.find(secret.substr(i, 6)), std::string::npos) << secret.substr(i, 6);
}

// One call with a key that is not read, and the refusal it must produce.
struct KeyCase {
  // A bare JavaScript expression; the loop that builds the script adds the await and the
  // semicolon.
  std::string call;
  std::string message;  // a part of the step's error
};

// Every function that takes a locator or options refuses a key it does not read, with the
// text the click gives for a locator and its equivalent for options.
TEST_F(HostileRunChromium, EveryCheckAndActionRefusesAKeyItDoesNotRead) {
  // The full list of keys is part of the expected text, so adding a locator key to the program
  // means changing this line too.
  const std::string locator = "unknown locator key rol: use role, name, text, css, nth, exact";
  const std::string waiting = "unknown option key timeout: use timeoutMs";
  // Calls that take both a locator and options appear once with a wrong key in each. In a batch
  // the refusal is prefixed with the step's index: where the first step is well formed and the
  // second is not, the text must begin with steps[1].
  const std::vector<KeyCase> cases = {
      {"velkor.expect.visible({rol: 'checkbox', name: 'Welcome'})", locator},
      {"velkor.expect.visible({role: 'heading'}, {timeout: 1000})", waiting},
      {"velkor.expect.hidden({rol: 'dialog'})", locator},
      {"velkor.expect.hidden({role: 'dialog'}, {timeout: 1000})", waiting},
      {"velkor.expect.text({rol: 'heading'}, 'Welcome')", locator},
      {"velkor.expect.text({role: 'heading'}, 'Welcome', {timeout: 1000})", waiting},
      {"velkor.expect.text('Welcome', {timeout: 1000})", waiting},
      {"velkor.expect.url('/', {timeout: 1000})", waiting},
      {"velkor.expect.url(/x/, {timeout: 1000})", waiting},
      {"velkor.expect.stream('x', {timeout: 1000})",
       "unknown option key timeout: use tabId, streamId, direction, since, timeoutMs"},
      {"velkor.expect.request({urlContain: '/'})",
       "unknown option key urlContain: use urlContains, method, status, timeoutMs"},
      {"velkor.expect.request({urlContains: '/'}, {timeout: 1000})", waiting},
      {"velkor.expect.noErrors({kind: ['http']})",
       "unknown option key kind: use kinds, waitMs, ignoreStatus, ignore"},
      {"velkor.expect.layout({rule: ['overlap']})",
       "unknown option key rule: use rules, ignore, maxFindings"},
      {"velkor.assertLayout({rule: ['overlap']})",
       "unknown option key rule: use rules, ignore, maxFindings"},
      {"velkor.verifyElement({rol: 'heading'})", locator},
      {"velkor.verifyElement({role: 'heading', timeout: 1000})",
       "unknown option key timeout: use tabId, ref, state, timeoutMs"},
      {"velkor.call('verify_element', {rol: 'heading'})", locator},
      {"velkor.verifyTextVisible({text: 'Welcome', timeout: 1000})",
       "unknown option key timeout: use tabId, text, exact, timeoutMs"},
      {"velkor.verifyText({text: 'Welcome', timeout: 1000})",
       "unknown option key timeout: use tabId, text, exact, timeoutMs"},
      {"velkor.verifyValue({locator: {rol: 'textbox'}, value: 'x'})", locator},
      {"velkor.verifyValue({locator: {role: 'textbox'}, value: 'x', timeout: 1000})",
       "unknown option key timeout: use tabId, ref, locator, value, exact, timeoutMs"},
      {"velkor.verifyUrl({pattern: '/', timeout: 1000})",
       "unknown option key timeout: use tabId, pattern, timeoutMs"},
      {"velkor.waitFor({text: 'Welcome', timeout: 1000})",
       "unknown option key timeout: use tabId, text, ref, gone, networkIdle, navigation, "
       "timeoutMs"},
      {"velkor.find({rol: 'heading'})", locator},
      {"velkor.find({role: 'heading', limt: 3})", "unknown option key limt: use tabId, limit"},
      {"velkor.click({locator: {rol: 'heading'}})", locator},
      {"velkor.click({locator: {role: 'heading'}, timeout: 1000})",
       "unknown option key timeout: use tabId, ref, locator, doubleClick, force, input"},
      {"velkor.type({locator: {rol: 'textbox'}, text: 'x'})", locator},
      {"velkor.type({locator: {role: 'textbox'}, text: 'x', delay: 10})",
       "unknown option key delay: use tabId, ref, locator, text, fromEval, submit, append, input, "
       "credential, field, secret"},
      {"velkor.fill({locator: {rol: 'textbox'}, text: 'x'})", locator},
      {"velkor.fill({locator: {role: 'textbox'}, text: 'x', feild: 'password'})",
       "unknown option key feild: use tabId"},
      {"velkor.select({locator: {rol: 'combobox'}, values: ['a']})", locator},
      {"velkor.select({locator: {role: 'combobox'}, values: ['a'], value: 'a'})",
       "unknown option key value: use tabId, ref, locator, values"},
      {"velkor.pressKey({key: 'Enter', locator: {rol: 'textbox'}})", locator},
      {"velkor.pressKey({key: 'Enter', delay: 10})",
       "unknown option key delay: use tabId, key, ref, locator, input"},
      {"velkor.scroll({locator: {rol: 'heading'}})", locator},
      {"velkor.scroll({to: 'top', smooth: true})",
       "unknown option key smooth: use tabId, ref, locator, dx, dy, to"},
      {"velkor.upload({locator: {rol: 'button'}, paths: ['a.txt']})", locator},
      {"velkor.upload({locator: {role: 'button'}, paths: ['a.txt'], path: 'a.txt'})",
       "unknown option key path: use tabId, ref, locator, paths"},
      {"velkor.navigate({url: '/', timeout: 1000})",
       "unknown option key timeout: use tabId, url, timeoutMs"},
      {"velkor.reload({timeout: 1000})", "unknown option key timeout: use tabId, timeoutMs"},
      {"velkor.back({timeout: 1000})", "unknown option key timeout: use tabId, timeoutMs"},
      {"velkor.forward({timeout: 1000})", "unknown option key timeout: use tabId, timeoutMs"},
      {"velkor.hardReload({timeout: 1000})", "unknown option key timeout: use tabId, timeoutMs"},
      {"velkor.batch({steps: [{tool: 'verify_element', args: {rol: 'heading'}}]})",
       "steps[0]: " + locator},
      {"velkor.batch({steps: [{tool: 'click', args: {ref: 'e1'}}, {tool: 'click', args: {ref: "
       "'e1', timeout: 1000}}]})",
       "steps[1]: unknown option key timeout: use tabId, ref, locator, doubleClick, force, input"},
  };
  // One test with a step per case, so the whole table costs a single start of the browser.
  // continueOnFailure is needed because every step is expected to fail and the first would
  // otherwise end the test.
  std::string script = "await velkor.test('keys', async () => {\n";
  for (std::size_t i = 0; i < cases.size(); ++i)
    script += fmt::format("  await velkor.step('case {}', async () => {{ await {}; }});\n", i,
                          cases[i].call);
  script += "}, {continueOnFailure: true});";
  add_test("keys", script);
  const HostileFinished r = run(run_args(dir_.path() / "results"));
  EXPECT_EQ(r.exit_code, 1) << r.out << stderr_text();
  const json::Value end = r.test_end("keys");
  ASSERT_TRUE(end.is_object()) << r.out;
  EXPECT_EQ(end["status"], "failed");
  // Fatal when the counts differ, because the loop below pairs step i with case i by position and
  // would read past the end or compare the wrong pair.
  ASSERT_EQ(end["steps"].size(), cases.size()) << end.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json::Value& step = end["steps"][i];
    EXPECT_EQ(step["status"], "failed") << cases[i].call << ": " << step.dump();
    // A part of the error is enough, since a step's error can carry more, such as the place in the
    // test's file.
    EXPECT_NE(step.value("error", "").find(cases[i].message), std::string::npos)
        << cases[i].call << "\n  error: " << step.value("error", "");
  }
}

}  // namespace
