// `velkor-test run` when the browser's side fails: a TMPDIR too long for the browser's socket
// (a CI workspace), a renderer killed in the middle of a test, and a DevTools endpoint that
// answers nonsense or fails to say where a tab is. Debian's Chromium, pages served on loopback
// by the test; the endpoint that lies stands between the program and a real Chromium.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "chromium.hpp"
#include "http_server.hpp"
#include "json/value_fwd.hpp"
#include "lying_devtools.hpp"
#include "processes.hpp"
#include "program_run.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

namespace {

namespace fs = std::filesystem;
using velkor::testing::LyingDevtools;
using velkor::testing::read_file;
using velkor::testing::TempDir;
using namespace std::chrono_literals;

// A small shop page that re-renders its list on every click, as an application does.
constexpr const char* kShop = R"(<!doctype html><html><head><title>Shop</title></head><body>
<h1>Welcome</h1><button id="add">Add</button><ul id="cart"></ul>
<script>
let items = [];
document.getElementById('add').addEventListener('click', () => {
  items = [...items, 'item ' + (items.length + 1)];
  const cart = document.getElementById('cart');
  cart.replaceChildren(...items.map((t) => Object.assign(document.createElement('li'), {textContent: t})));
});
</script></body></html>)";

constexpr const char* kAddsTwo = R"(
await velkor.step('add two', async () => {
  await velkor.click({locator: {role: 'button', name: 'Add'}});
  await velkor.click({locator: {role: 'button', name: 'Add'}});
  await velkor.expect.text('item 2');
});
)";

constexpr const char* kCrashText =
    "the page crashed (the renderer was killed or ran out of memory)";

struct EngineFinished {
  int exit_code = -1;
  std::string out;
  std::vector<json::Value> events;

  std::vector<json::Value> ends() const {
    std::vector<json::Value> found;
    for (const auto& e : events)
      if (e.value("type", "") == "test_end") found.push_back(e);
    return found;
  }
};

// A private folder of a short path, as a user's runtime folder is: where the browser's socket
// folder goes when TMPDIR is too long. `pattern` is mkdtemp's, ending in XXXXXX.
class ShortFolder {
 public:
  explicit ShortFolder(std::string pattern = "/tmp/vkr-XXXXXX") {
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ShortFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The program's folders for a browser in the runtime folder (the browser keeps its own there
// too, as it does in any user's).
std::vector<std::string> browser_folders(const fs::path& folder) {
  return velkor::e2e::names_in(folder, "velkor-test-chrome-");
}

class EngineFaultsChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.page("/", kShop);
    project_ = dir_.path() / "shop";
    write_config(R"("envs": {{"local": {{"baseUrl": "{}"}}}})");
    tmp_ = dir_.path() / "tmp";
    fs::create_directories(tmp_);
  }

  // `members`: those of the configuration's object, with {} where the server's origin goes.
  void write_config(const std::string& members) {
    dir_.write("shop/.velkor/config.json",
               fmt::format(fmt::runtime("{{" + members + "}}"), server_.origin()));
  }

  void add_test(const std::string& id, const std::string& body) {
    dir_.write("shop/.velkor/tests/" + id + ".velkor.js",
               fmt::format("/* velkor-test {{\"version\":1,\"id\":\"{}\",\"name\":\"Test {}\","
                           "\"createdAt\":1}} */\n{}",
                           id, id, body));
  }

  velkor::util::SpawnOptions options(std::vector<std::string> more) {
    velkor::util::SpawnOptions o;
    o.program = VELKOR_TEST_BINARY;
    o.args = {"run", project_.string(), "--out", (dir_.path() / "results").string(), "--reporter",
              "json"};
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.env = std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin",
                                     "VELKOR_CHROME_NO_SANDBOX=1",
                                     "HOME=" + (dir_.path() / "home").string(),
                                     "TMPDIR=" + tmp_.string(),
                                     "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                                     "XDG_STATE_HOME=" + (dir_.path() / "state").string()};
    o.cwd = dir_.path();
    o.pipe_stdout = true;
    o.stderr_to_fd = stderr_fd();
    return o;
  }

  EngineFinished finish(velkor::util::ChildProcess& child, int fd, std::string text = {}) {
    EngineFinished f;
    f.out = text + velkor::util::read_all_fd(fd);
    f.exit_code = child.wait_for(300s).value_or(-1);
    f.events = velkor::e2e::parse_event_lines(f.out);
    return f;
  }

  EngineFinished run(std::vector<std::string> more = {}) {
    auto child = velkor::util::spawn(options(std::move(more)));
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return {};
    return finish(*child, child->take_stdout_fd());
  }

  int stderr_fd() {
    if (stderr_fd_ < 0)
      stderr_fd_ = ::open((dir_.path() / "stderr.txt").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return stderr_fd_;
  }
  std::string stderr_text() const { return read_file(dir_.path() / "stderr.txt"); }

  void TearDown() override {
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
  }

  TempDir dir_;
  ShortFolder runtime_;
  velkor::testing::HttpServer server_;
  fs::path project_;
  fs::path tmp_;
  int stderr_fd_ = -1;
};

// Waits until the server has been asked for `path` (two minutes at most).
bool requested(const velkor::testing::HttpServer& server, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : server.requests())
      if (r.target == path) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A CI workspace's TMPDIR is too long for the browser's socket: the browser starts all the
// same, its socket in a short private folder, and that folder goes with the profile whether
// the run ends, the browser is killed, or the program itself is.
TEST_F(EngineFaultsChromium, ABrowserStartsWhateverTheLengthOfTmpdirAndLeavesNoFolder) {
  tmp_ = dir_.path() / "ci-workspace" / std::string(100, 'w');
  fs::create_directories(tmp_);
  ASSERT_GE(tmp_.string().size(), 100u);
  add_test("a-shop", kAddsTwo);

  const EngineFinished passed = run();
  EXPECT_EQ(passed.exit_code, 0) << passed.out << stderr_text();
  ASSERT_EQ(passed.ends().size(), 1u) << passed.out << stderr_text();
  EXPECT_EQ(passed.ends()[0]["status"], "passed") << passed.ends()[0].dump();
  EXPECT_EQ(velkor::e2e::names_in(tmp_), std::vector<std::string>{});
  EXPECT_EQ(browser_folders(runtime_.path()), std::vector<std::string>{});

  enum class Killed { browser, program };
  for (Killed killed : {Killed::browser, Killed::program}) {
    SCOPED_TRACE(killed == Killed::browser ? "browser killed" : "program killed");
    add_test("a-shop",
             "await velkor.step('waits', async () => {\n"
             "  await velkor.expect.request({urlContains: '/never', timeoutMs: 60000});\n"
             "});");
    auto child = velkor::util::spawn(options({}));
    ASSERT_TRUE(child) << child.error().text();
    const int fd = child->take_stdout_fd();
    std::string text = velkor::e2e::read_until(fd, "\"type\":\"step_start\"");
    ASSERT_NE(text.find("\"type\":\"step_start\""), std::string::npos) << text << stderr_text();
    // The socket folder is in use, in the short folder, and held as a profile is: a killed
    // run's is then known for one, and taken away by a later run.
    EXPECT_EQ(browser_folders(runtime_.path()).size(), 1u);
    for (const std::string& name : browser_folders(runtime_.path()))
      EXPECT_TRUE(fs::is_regular_file(runtime_.path() / name / "velkor-test.lock")) << name;
    if (killed == Killed::browser) {
      for (const auto& p : velkor::testing::descendants_of(child->pid()))
        if (p.cmdline.find("--user-data-dir=" + tmp_.string()) != std::string::npos &&
            p.cmdline.find("--type=") == std::string::npos)
          ::kill(p.pid, SIGKILL);
      const EngineFinished f = finish(*child, fd, text);
      EXPECT_EQ(f.exit_code, 3) << f.out;
    } else {
      ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
      (void)child->wait_for(60s);
      ::close(fd);
      // The program's watchdog takes the browser down, then removes its folders.
      for (int i = 0; i < 400 && !(velkor::e2e::names_in(tmp_).empty() &&
                                   browser_folders(runtime_.path()).empty());
           ++i)
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(velkor::testing::processes_end_within(tmp_.string(), 20s));
    EXPECT_EQ(velkor::e2e::names_in(tmp_), std::vector<std::string>{});
    EXPECT_EQ(browser_folders(runtime_.path()), std::vector<std::string>{});
  }
}

// A browser profile as a run leaves it when it is killed before it could remove it (kill -9
// near the run's end): the run's lock file, made `age` ago, which nobody holds any more.
void leave_profile(const fs::path& folder, std::chrono::seconds age, bool with_lock = true) {
  fs::create_directories(folder / "Default");
  std::ofstream(folder / "Default" / "Preferences") << "{}";
  if (!with_lock) return;
  std::ofstream(folder / "velkor-test.lock") << "4242\n";
  const auto made = std::chrono::system_clock::now() - age;
  const timespec when{std::chrono::system_clock::to_time_t(made), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "velkor-test.lock").c_str(), times, 0), 0);
}

// A run removes the profiles that earlier runs of this user left behind whose program is gone,
// and only those: not one whose lock a live program holds, not one made a moment ago (its run
// may not have locked it yet), not one without the lock file, and nothing else in TMPDIR. Its
// own profile goes at its end, as before.
TEST_F(EngineFaultsChromium, ARunRemovesTheProfilesKilledRunsLeftBehindAndOnlyThoseChromium) {
  add_test("a-shop", kAddsTwo);
  leave_profile(tmp_ / "velkor-test-chrome-Dead01", 120s);
  leave_profile(tmp_ / "velkor-test-chrome-Live01", 120s);
  leave_profile(tmp_ / "velkor-test-chrome-Fresh1", 0s);
  leave_profile(tmp_ / "velkor-test-chrome-NoLock", 120s, false);
  leave_profile(tmp_ / "velkor-test-chrome-short", 120s);
  leave_profile(tmp_ / "someone-elses-folder", 120s);
  const int held = ::open((tmp_ / "velkor-test-chrome-Live01" / "velkor-test.lock").c_str(),
                          O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const EngineFinished f = run();
  ::close(held);
  EXPECT_EQ(f.exit_code, 0) << f.out << stderr_text();
  std::vector<std::string> left = velkor::e2e::names_in(tmp_);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"someone-elses-folder", "velkor-test-chrome-Fresh1",
                                      "velkor-test-chrome-Live01", "velkor-test-chrome-NoLock",
                                      "velkor-test-chrome-short"}));
}

// The folder the browser's sockets went to, as the browser itself was told (its TMPDIR): the
// program's own folder for them when TMPDIR is too long. Empty when no browser runs.
std::string browser_scratch_folder(int program, const fs::path& profile_base) {
  for (const auto& p : velkor::testing::descendants_of(program)) {
    if (p.cmdline.find("--user-data-dir=" + profile_base.string()) == std::string::npos ||
        p.cmdline.find("--type=") != std::string::npos)
      continue;
    const std::string environ =
        velkor::testing::read_proc_file("/proc/" + std::to_string(p.pid) + "/environ");
    for (std::size_t at = 0; at < environ.size();) {
      const std::size_t end = environ.find('\0', at);
      const std::string entry = environ.substr(at, end - at);
      if (entry.starts_with("TMPDIR=")) return fs::path(entry.substr(7)).parent_path().string();
      at = end == std::string::npos ? environ.size() : end + 1;
    }
  }
  return {};
}

// A per-user runtime folder takes the browser's sockets only when it is private: the user's own
// with mode 0700. Another user's, or one that others may enter, is passed over for /tmp.
TEST_F(EngineFaultsChromium, TheRuntimeFolderTakesTheSocketsOnlyWhenItIsPrivate) {
  tmp_ = dir_.path() / "ci-workspace" / std::string(100, 'w');
  fs::create_directories(tmp_);
  add_test("a-waits",
           "await velkor.step('waits', async () => {\n"
           "  await velkor.expect.request({urlContains: '/never', timeoutMs: 60000});\n"
           "});");
  struct Case {
    std::string what;
    fs::perms mode;
    bool foreign;
    bool used;
  };
  const std::vector<Case> cases = {
      {"the user's own, mode 0700", fs::perms::owner_all, false, true},
      {"the user's own, mode 0755",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec,
       false, false},
      {"another user's, mode 0777", fs::perms::all, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreign && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.what << ": only root can give a folder to another user\n";
      continue;
    }
    const fs::path runtime = runtime_.path() / ("runtime-" + std::to_string(&c - cases.data()));
    fs::create_directories(runtime);
    fs::permissions(runtime, c.mode);
    if (c.foreign) {
      ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0) << std::strerror(errno);
    }
    auto o = options({});
    for (auto& entry : *o.env)
      if (entry.starts_with("XDG_RUNTIME_DIR=")) entry = "XDG_RUNTIME_DIR=" + runtime.string();
    auto child = velkor::util::spawn(o);
    ASSERT_TRUE(child) << child.error().text();
    const int fd = child->take_stdout_fd();
    const std::string text = velkor::e2e::read_until(fd, "\"type\":\"step_start\"");
    ASSERT_NE(text.find("\"type\":\"step_start\""), std::string::npos) << text << stderr_text();
    const std::string scratch = browser_scratch_folder(child->pid(), tmp_);
    if (c.used) {
      EXPECT_EQ(scratch, runtime.string());
    } else {
      EXPECT_EQ(scratch, "/tmp");
      EXPECT_EQ(browser_folders(runtime), std::vector<std::string>{});
    }
    ASSERT_TRUE(velkor::testing::send_signal_until_taken(child->pid(), SIGTERM));
    const EngineFinished f = finish(*child, fd, text);
    EXPECT_EQ(f.exit_code, 2) << f.out << stderr_text();
    EXPECT_TRUE(velkor::testing::processes_end_within(tmp_.string(), 20s));
    EXPECT_EQ(browser_folders(runtime), std::vector<std::string>{});
    fs::permissions(runtime, fs::perms::owner_all);
    fs::remove_all(runtime);
  }
}

// A CI workspace whose TMPDIR is too long for the browser's socket, on a machine where neither
// the user's runtime folder nor /tmp takes a folder (read-only in a mount namespace of the
// run's own): the run names the socket folder, every place it tried with its reason, and the
// hint to shorten TMPDIR; never the profile folder it made, nor the browser's sandbox.
TEST_F(EngineFaultsChromium, NoFolderForTheSocketsIsNamedWithEveryPlaceTried) {
  const auto unshare = velkor::util::find_program("unshare");
  if (!unshare) GTEST_SKIP() << "unshare is not installed: no mount namespace for the test";
  // Outside /tmp, where a read-only /tmp does not reach it.
  const ShortFolder base("/var/tmp/velkor-e2e-XXXXXX");
  const fs::path long_tmp = base.path() / "ci-workspace" / std::string(100, 'w');
  fs::create_directories(long_tmp);
  const fs::path out = base.path() / "results";
  // The namespace's /tmp is read-only; so is the runtime folder in it.
  const std::string read_only_tmp = "mount -o bind,ro /tmp /tmp && exec \"$0\" \"$@\"";
  const auto probe = velkor::testing::run_program(
      *unshare,
      {"--mount", "--propagation", "private", "/bin/sh", "-c", read_only_tmp, "/bin/sh", "-c",
       "! touch /tmp/velkor-e2e-probe"},
      60s);
  if (probe.status != 0)
    GTEST_SKIP() << "no read-only /tmp in a mount namespace here: " << probe.err;
  add_test("a-shop", kAddsTwo);
  struct Case {
    std::string what;
    std::optional<fs::path> runtime;
    std::string tried;  ///< what the message says of the runtime folder
  };
  const std::vector<Case> cases = {
      {"a runtime folder on the read-only /tmp", runtime_.path(),
       "XDG_RUNTIME_DIR " + runtime_.path().string() + ": Read-only file system"},
      {"no runtime folder", std::nullopt, "XDG_RUNTIME_DIR: not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
        "HOME=" + (base.path() / "home").string(), "TMPDIR=" + long_tmp.string(),
        "XDG_STATE_HOME=" + (base.path() / "state").string()};
    if (c.runtime) env.push_back("XDG_RUNTIME_DIR=" + c.runtime->string());
    const auto r = velkor::testing::run_program(
        *unshare,
        {"--mount", "--propagation", "private", "/bin/sh", "-c", read_only_tmp, VELKOR_TEST_BINARY,
         "run", project_.string(), "--out", out.string(), "--reporter", "json", "--reporter",
         "junit"},
        180s, env, base.path());
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    const auto events = velkor::e2e::parse_event_lines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out << r.err;
    const json::Value& error = events[0]["error"];
    EXPECT_EQ(error["kind"], "engine") << events[0];
    const std::string message = error["message"];
    EXPECT_TRUE(message.starts_with(
        "could not create a folder for the browser's sockets: the profile's path " +
        long_tmp.string() + "/velkor-test-chrome-"))
        << message;
    EXPECT_TRUE(message.ends_with("leaves them no room, and no short folder took them (" + c.tried +
                                  "; /tmp: Read-only file system)"))
        << message;
    EXPECT_EQ(error["hint"],
              "the browser's socket path is longer than a Unix socket allows (107 bytes): set "
              "TMPDIR to a shorter folder");
    // The test that did not run is listed with that reason.
    const std::string junit = read_file(out / "junit.xml");
    EXPECT_NE(junit.find(R"(tests="1" failures="0" errors="1")"), std::string::npos) << junit;
    EXPECT_NE(junit.find("could not create a folder for the browser&apos;s sockets"),
              std::string::npos)
        << junit;
    // The profile it made first is gone again.
    EXPECT_EQ(velkor::e2e::names_in(long_tmp), std::vector<std::string>{});
  }
}

// A renderer that dies in the middle of a test (killed, or out of memory): that test fails
// saying its page crashed, as the engine's failure, and the next test runs on and passes.
TEST_F(EngineFaultsChromium, ARendererKilledMidTestFailsThatTestAndTheNextOnePasses) {
  // A wait the page answers, and one the program keeps on what the page captured: each ends
  // with the crash, not at its limit with a check's failure.
  struct Case {
    std::string name;
    std::string wait;
  };
  const std::vector<Case> cases = {
      {"text", "await velkor.expect.text('item 9', {timeoutMs: 60000});"},
      {"request", "await velkor.expect.request({urlContains: '/never', timeoutMs: 60000});"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string loaded = "/loaded-" + c.name;
    server_.page("/", std::string(kShop) + "<script>addEventListener('load', () => fetch('" +
                          loaded + "'));</script>");
    server_.page(loaded, "ok");
    add_test("a-crashes", "await velkor.step('waits for what never comes', async () => {\n  " +
                              c.wait + "\n});\n");
    add_test("b-shop", kAddsTwo);
    auto child = velkor::util::spawn(options({}));
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_TRUE(requested(server_, loaded)) << stderr_text();
    int renderers = 0;
    for (const auto& p : velkor::testing::descendants_of(child->pid()))
      if (p.cmdline.find("--type=renderer") != std::string::npos) {
        ::kill(p.pid, SIGKILL);
        ++renderers;
      }
    ASSERT_GT(renderers, 0);
    const EngineFinished f = finish(*child, child->take_stdout_fd());

    EXPECT_EQ(f.exit_code, 3) << f.out << stderr_text();
    const auto ends = f.ends();
    ASSERT_EQ(ends.size(), 2u) << f.out;
    EXPECT_EQ(ends[0]["status"], "error") << ends[0].dump();
    EXPECT_EQ(ends[0]["failure"]["kind"], "engine") << ends[0].dump();
    EXPECT_NE(ends[0]["failure"]["message"].get<std::string>().find(kCrashText), std::string::npos)
        << ends[0].dump();
    EXPECT_EQ(ends[1]["status"], "passed") << ends[1].dump();
  }
}

// The answers a DevTools endpoint can give in place of a new tab: one without a text targetId,
// an error, and one of 30 million empty objects (90 MB). Each is the engine's failure of that
// test, never the configuration's, and the program does not read what it cannot hold.
TEST_F(EngineFaultsChromium, AnEndpointThatAnswersNonsenseForANewTabIsAnEngineError) {
  velkor::testing::Chromium browser;
  add_test("a-shop", kAddsTwo);
  struct Case {
    std::string name;
    std::function<std::string(const json::Value& answer)> lie;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"no text targetId",
       [](const json::Value& answer) {
         return json::Value{{"id", answer["id"]}, {"result", {{"targetId", 5}}}}.dump();
       },
       "the browser opened no tab"},
      {"an error",
       [](const json::Value& answer) {
         return LyingDevtools::error_answer(answer, "Failed to open a new tab");
       },
       "Failed to open a new tab (-32000)"},
      {"30 million empty objects",
       [](const json::Value& answer) {
         std::string text = "{\"id\":" + answer["id"].dump() + ",\"result\":[{}";
         text.reserve(90'000'100);
         for (int i = 1; i < 30'000'000; ++i) text += ",{}";
         return text + "]}";
       },
       "the browser's answer could not be read: more than 1000000 values at line 1 column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LyingDevtools endpoint(
        browser.ws_url(),
        [&](const std::string& method, const json::Value& answer) -> std::optional<std::string> {
          if (method != "Target.createTarget") return std::nullopt;
          return c.lie(answer);
        });
    const EngineFinished f = run({"--cdp-url", endpoint.ws_url()});
    EXPECT_EQ(f.exit_code, 3) << f.out << stderr_text();
    EXPECT_GT(endpoint.lies_told(), 0);
    const auto ends = f.ends();
    ASSERT_EQ(ends.size(), 1u) << f.out;
    EXPECT_EQ(ends[0]["status"], "error") << ends[0].dump();
    EXPECT_EQ(ends[0]["failure"]["kind"], "engine") << ends[0].dump();
    EXPECT_TRUE(ends[0]["failure"]["message"].get<std::string>().starts_with(c.message_start))
        << ends[0].dump();
    EXPECT_EQ(ends[0]["failure"]["hint"],
              "the browser stopped answering; run velkor-test doctor, or try the other engine")
        << ends[0].dump();
  }
}

// A browser that fails to say where a tab is (as a busy one can, with a thousand workers):
// the address is asked for again, and where it still cannot be read, an origin that cannot be
// told is no protected one in a project that protects none. The test runs as on any day.
TEST_F(EngineFaultsChromium, ATabWhoseAddressTheBrowserFailsToGiveIsNoProtectedOrigin) {
  velkor::testing::Chromium browser;
  add_test("a-shop", kAddsTwo);
  struct Case {
    std::string name;
    std::string config;
    int lie_every;  ///< every n-th answer of Target.getTargetInfo is an error
  };
  const std::vector<Case> cases = {
      {"one answer in two fails, another env protected",
       R"("defaultEnv": "local", "envs": {{"local": {{"baseUrl": "{}"}},
           "live": {{"baseUrl": "https://shop.example", "protected": true}}}})",
       2},
      {"every answer fails, no env protected", R"("envs": {{"local": {{"baseUrl": "{}"}}}})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.config);
    int asked = 0;
    LyingDevtools endpoint(
        browser.ws_url(),
        [&](const std::string& method, const json::Value& answer) -> std::optional<std::string> {
          if (method != "Target.getTargetInfo" || asked++ % c.lie_every != 0) return std::nullopt;
          return LyingDevtools::error_answer(answer, "No target with given id found");
        });
    const EngineFinished f = run({"--cdp-url", endpoint.ws_url()});
    EXPECT_EQ(f.exit_code, 0) << f.out << stderr_text();
    EXPECT_GT(endpoint.lies_told(), 0);
    const auto ends = f.ends();
    ASSERT_EQ(ends.size(), 1u) << f.out;
    EXPECT_EQ(ends[0]["status"], "passed") << ends[0].dump();
  }
}

// An endpoint that tells of hundreds of thousands of JavaScript dialogs in a tab at once (it
// sends them before its answer to the tab's first navigation): the program has one dismissal
// under way in that tab at a time, one for the dialogs told of before that dismissal was
// answered and one for those after, instead of one for each, and the test runs on and passes.
TEST_F(EngineFaultsChromium, AFloodOfDialogsFromTheEndpointHasOneDismissalUnderWayAtATime) {
  constexpr int kDialogs = 300'000;
  velkor::testing::Chromium browser;
  add_test("a-shop", kAddsTwo);
  bool flooded = false;
  std::atomic<int> dismissals{0};
  LyingDevtools endpoint(
      browser.ws_url(),
      [&](const std::string& method, const json::Value& answer) -> std::optional<std::string> {
        if (method == "Page.handleJavaScriptDialog") ++dismissals;
        if (method != "Page.navigate" || flooded || !answer.contains("sessionId"))
          return std::nullopt;
        flooded = true;
        const std::string event = json::Value{
            {"method", "Page.javascriptDialogOpening"},
            {"sessionId", answer["sessionId"]},
            {"params",
             {{"url", "about:blank"},
              {"frameId", "flood"},
              {"message", "again"},
              {"type", "alert"},
              {"hasBrowserHandler", false},
              {"defaultPrompt", ""}}}}.dump();
        std::string text;
        text.reserve((event.size() + 1) * kDialogs + answer.dump().size());
        for (int i = 0; i < kDialogs; ++i) text += event + "\n";
        return text + answer.dump();
      });
  const EngineFinished f = run({"--cdp-url", endpoint.ws_url()});
  EXPECT_EQ(f.exit_code, 0) << f.out << stderr_text();
  EXPECT_TRUE(flooded);
  const auto ends = f.ends();
  ASSERT_EQ(ends.size(), 1u) << f.out;
  EXPECT_EQ(ends[0]["status"], "passed") << ends[0].dump();
  EXPECT_EQ(dismissals.load(), 2);
}

}  // namespace
