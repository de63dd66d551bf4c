// Launching and closing real Chromium, and reaching it through --cdp-url.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "chromium.hpp"
#include "engine/launch.hpp"
#include "engine/ws.hpp"
#include "fixtures/engine_env.hpp"
#include "json/value_fwd.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"

namespace velkor::engine {
namespace {
namespace asio = boost::asio;
using testing::chromium_env;
using testing::kTestBrowserStartLimit;
using testing::processes_mentioning;
using testing::Runtime;

std::filesystem::path chromium() {
  auto found = find_chrome(chromium_env());
  if (!found) throw std::runtime_error("no Chromium on this machine");
  return *found;
}

Engine launch_or_fail(Runtime& rt, EnginePlan plan, EnvLookup env = chromium_env()) {
  auto launched = rt.run(launch_engine(std::move(plan), std::move(env), kTestBrowserStartLimit));
  if (auto* failure = std::get_if<EngineFailure>(&launched))
    throw std::runtime_error("launch failed: " + failure->message);
  return std::get<Engine>(std::move(launched));
}

// A profile this process locked stays while the lock is held, however old its lock file; once
// let go it is one a gone run left behind. A link named like a profile is never followed.
TEST(EngineLaunch, AProfileIsRemovedOnlyOnceNobodyHoldsItsLock) {
  testing::TempDir base;
  const std::filesystem::path profile = base.path() / "velkor-test-chrome-Abc123";
  std::filesystem::create_directories(profile);
  util::UniqueFd lock = lock_profile(profile);
  ASSERT_TRUE(lock);
  const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (profile / "velkor-test.lock").c_str(), old, 0), 0);
  const std::filesystem::path elsewhere = base.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::copy_file(profile / "velkor-test.lock", elsewhere / "velkor-test.lock");
  ASSERT_EQ(::utimensat(AT_FDCWD, (elsewhere / "velkor-test.lock").c_str(), old, 0), 0);
  std::filesystem::create_directory_symlink(elsewhere, base.path() / "velkor-test-chrome-Link01");

  EXPECT_EQ(remove_abandoned_profiles(base.path()), 0u);
  EXPECT_TRUE(std::filesystem::exists(profile));
  lock.reset();
  EXPECT_EQ(remove_abandoned_profiles(base.path()), 1u);
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "velkor-test.lock"));
  EXPECT_TRUE(std::filesystem::is_symlink(base.path() / "velkor-test-chrome-Link01"));
}

// A run killed between making a browser folder and locking it leaves the folder empty, with no
// lock for anyone to hold: once it has been left untouched as long as a run's lock may be late,
// it goes. One that holds anything, a young one, a link and one whose lock is held stay.
TEST(EngineLaunch, AnEmptyBrowserFolderNobodyTouchedGoesAndOnlyThat) {
  testing::TempDir base;
  const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  const auto folder = [&](const std::string& name) {
    const std::filesystem::path path = base.path() / ("velkor-test-chrome-" + name);
    std::filesystem::create_directories(path);
    return path;
  };
  const auto age = [&](const std::filesystem::path& path) {
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  const std::filesystem::path forsaken = folder("Empty1");
  const std::filesystem::path young = folder("Young1");
  const std::filesystem::path kept = folder("Holds1");
  std::ofstream(kept / "Local State") << "{}";
  const std::filesystem::path held = folder("Held01");
  util::UniqueFd lock = lock_profile(held);
  ASSERT_TRUE(lock);
  ASSERT_EQ(::utimensat(AT_FDCWD, (held / "velkor-test.lock").c_str(), old, 0), 0);
  const std::filesystem::path empty_elsewhere = base.path() / "empty-elsewhere";
  std::filesystem::create_directories(empty_elsewhere);
  const std::filesystem::path link = base.path() / "velkor-test-chrome-Link02";
  std::filesystem::create_directory_symlink(empty_elsewhere, link);
  for (const auto& path : {forsaken, kept, held, empty_elsewhere, link}) age(path);

  EXPECT_EQ(remove_abandoned_profiles(base.path()), 1u);
  EXPECT_FALSE(std::filesystem::exists(forsaken));
  for (const auto& path : {young, kept, held, empty_elsewhere})
    EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(EngineLaunch, LaunchesChromiumAndLeavesNothingBehindOnClose) {
  Runtime rt;
  Engine engine = launch_or_fail(rt, LaunchChrome{chromium()});
  EXPECT_EQ(engine.info.kind, "cdp");
  EXPECT_TRUE(engine.info.launched);
  EXPECT_TRUE(engine.info.screenshots);
  EXPECT_EQ(engine.info.binary, chromium().string());
  EXPECT_NE(engine.info.product.find("Chrome"), std::string::npos) << engine.info.product;
  ASSERT_TRUE(engine.process && engine.process->profile_dir);
  const auto profile = engine.process->profile_dir->path();
  EXPECT_TRUE(profile.filename().string().starts_with("velkor-test-chrome-"));
  EXPECT_EQ(profile.filename().string().size(), std::string("velkor-test-chrome-").size() + 6);
  EXPECT_TRUE(std::filesystem::is_directory(profile));
  EXPECT_GT(processes_mentioning(profile.string()), 0);

  auto version =
      rt.run(send_cdp_command(engine.connection, "Browser.getVersion", json::Value::object()));
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_TRUE((*version)["product"].is_string());

  auto connection = engine.connection;
  rt.run(close_engine(std::move(engine)));
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_TRUE(testing::processes_end_within(profile.string(), std::chrono::seconds(10)));
  // The browser went away: the connection has its reason, and commands fail at once with it.
  for (int i = 0; i < 100 && !connection_closed_reason(*connection); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto after = rt.run(send_cdp_command(connection, "Browser.getVersion", json::Value::object()));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), connection_closed_reason(*connection).value_or("?"));
}

// The browser opens no window of its own and no browser-interface pages beside a test's tab
// (an omnibox popup page per window cost more CPU than the tab's own page).
TEST(EngineLaunch, OnlyTheTabsATestOpensArePages) {
  Runtime rt;
  Engine engine = launch_or_fail(rt, LaunchChrome{chromium()});
  const auto targets = [&] {
    json::Value filter = {{"filter", json::Value::array({json::Value::object()})}};
    auto listed = rt.run(send_cdp_command(engine.connection, "Target.getTargets", filter));
    EXPECT_TRUE(listed) << listed.error().text();
    std::vector<std::string> out;
    if (listed)
      for (const auto& t : (*listed)["targetInfos"])
        if (t["type"] != "browser" && t["type"] != "tab")
          out.push_back(t["type"].get<std::string>() + " " + t["url"].get<std::string>());
    return out;
  };
  EXPECT_EQ(targets(), std::vector<std::string>{});

  auto context = rt.run(
      send_cdp_command(engine.connection, "Target.createBrowserContext", json::Value::object()));
  ASSERT_TRUE(context) << context.error().text();
  auto tab = rt.run(send_cdp_command(
      engine.connection, "Target.createTarget",
      {{"url", "about:blank"}, {"browserContextId", (*context)["browserContextId"]}}));
  ASSERT_TRUE(tab) << tab.error().text();
  // The window's own pages come with it; give them time to show up.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(targets(), std::vector<std::string>{"page about:blank"});
  rt.run(close_engine(std::move(engine)));
}

TEST(EngineLaunch, ReachesARunningBrowserThroughBothCdpUrlForms) {
  testing::Chromium browser;
  Runtime rt;
  for (const std::string& url :
       {browser.ws_url(), "http://127.0.0.1:" + std::to_string(browser.port())}) {
    auto plan = parse_cdp_url(url);
    ASSERT_TRUE(std::holds_alternative<CdpUrl>(plan)) << url;
    Engine engine = launch_or_fail(rt, std::get<CdpUrl>(plan));
    EXPECT_EQ(engine.info.kind, "cdp");
    EXPECT_FALSE(engine.info.launched);
    EXPECT_FALSE(engine.info.binary);
    EXPECT_TRUE(engine.info.screenshots);
    EXPECT_NE(engine.info.product, "unknown");
    rt.run(close_engine(std::move(engine)));
  }
  // The user's browser keeps running after close_engine.
  Engine again = launch_or_fail(rt, std::get<CdpUrl>(parse_cdp_url(browser.ws_url())));
  auto version =
      rt.run(send_cdp_command(again.connection, "Browser.getVersion", json::Value::object()));
  EXPECT_TRUE(version) << version.error().text();
  rt.run(close_engine(std::move(again)));
}

TEST(EngineLaunch, ABrowserThatExitsAtOnceFailsWithItsLastLines) {
  testing::TempDir dir("velkor-fake-chrome");
  const auto program = dir.write("chrome",
                                 "#!/bin/sh\nfor i in $(seq 1 25); do echo \"line $i\" >&2; done\n"
                                 "printf 'bad \\377 byte\\n' >&2\nexit 3\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  Runtime rt;
  auto launched = rt.run(launch_engine(LaunchChrome{program}, chromium_env()));
  auto* failure = std::get_if<EngineFailure>(&launched);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->exit_code, 3);
  // Its lines say nothing the program can tell a cause by: no hint that would guess one.
  EXPECT_FALSE(failure->hint) << *failure->hint;
  const std::string head = program.string() + " exited before opening its DevTools endpoint:\n";
  ASSERT_TRUE(failure->message.starts_with(head)) << failure->message;
  // The last 20 lines: 6..25 and the undecodable one, which did not end the reading.
  std::string expected;
  for (int i = 7; i <= 25; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "bad \xEF\xBF\xBD byte";
  EXPECT_EQ(failure->message.substr(head.size()), expected);
}

// A browser that ends before its endpoint gets the hint its own last complaint points to, in
// the words Chromium ends with; lines after it (its crash reporter, its helpers) change nothing.
TEST(EngineLaunch, AnEarlyExitIsHintedByWhatTheBrowserSaidWentWrong) {
  const std::string noise =
      "\n[1227/110812.361484:ERROR:third_party/crashpad/crashpad/util/file/file_io_posix.cc:145] "
      "open /sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq: No such file or directory (2)"
      "\n[29807:29807:0100/000000.413307:ERROR:content/zygote/zygote_linux.cc:662] write: Broken "
      "pipe (32)";
  struct Case {
    std::string tail;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {"[29786:29786:1227/110812.349490:FATAL:chrome/browser/process_singleton_posix.cc:315] "
       "Socket path too long: /w/x/org.chromium.Chromium.AdH8Pq/SingletonSocket." +
           noise,
       kSocketPathHint},
      {"[1:1:0101/000000.1:ERROR:zygote_host_impl_linux.cc(100)] Running as root without "
       "--no-sandbox is not supported. See https://crbug.com/638180.",
       kChromeHint},
      {"[1:1:0101/000000.1:FATAL:zygote_host_impl_linux.cc(127)] No usable sandbox! Update your "
       "kernel or see https://chromium.googlesource.com/chromium/src/+/main/docs/linux/"
       "suid_sandbox_development.md" +
           noise,
       kChromeHint},
      {"[1:1:0101/000000.1:ERROR:ozone_platform_x11.cc(240)] Missing X server or $DISPLAY\n"
       "[1:1:0101/000000.1:ERROR:env.cc(257)] The platform failed to initialize.  Exiting.",
       kDisplayHint},
      {"fake engine: cannot start here" + noise, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(early_exit_hint(c.tail), c.hint);
  }
}

// The folder a browser makes its socket in must leave that socket's path within what a Unix
// socket takes: the usual temporary folder does; a CI workspace's long one does not.
TEST(EngineLaunch, ASocketFitsBelowAShortFolderOnly) {
  EXPECT_TRUE(has_socket_room("/tmp/velkor-test-chrome-AbC123"));
  EXPECT_TRUE(has_socket_room("/run/user/1000/velkor-test-chrome-AbC123"));
  EXPECT_FALSE(has_socket_room("/builds/group/project/.cache/tmp/velkor-test-chrome-AbC123"));
  EXPECT_FALSE(has_socket_room("/" + std::string(100, 'x')));
}

TEST(EngineLaunch, AProfileFolderIsRemovedWhenTheStartFails) {
  Runtime rt;
  auto launched = rt.run(launch_engine(LaunchChrome{"/nonexistent/chrome"}, chromium_env()));
  auto* failure = std::get_if<EngineFailure>(&launched);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->message.starts_with("could not start /nonexistent/chrome: "))
      << failure->message;
  EXPECT_EQ(failure->hint.value_or(""), kChromeHint);
}

// Live (not yet reaped, not a zombie) processes whose process group is `group`.
int live_processes_in_group(pid_t group) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

// A CI job's time-out kills the test runner with SIGKILL. Whatever launched the browser (the
// program's engine launch, or the tests' own helper), the browser goes with it at once, and
// its watchdog removes the profile folder.
TEST(EngineLaunch, ABrowserEndsWithTheProcessThatLaunchedIt) {
  for (const char* mode : {"engine", "testsupport"}) {
    util::SpawnOptions options;
    options.program = VELKOR_LAUNCH_THEN_WAIT;
    options.args = {mode};
    options.pipe_stdout = true;
    auto launcher = util::spawn(options);
    ASSERT_TRUE(launcher) << launcher.error().text();
    // The launcher writes "{browser pid} {profile}" once the browser answers.
    std::string line;
    const auto started = std::chrono::steady_clock::now();
    while (line.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(90)) {
      pollfd ready{launcher->stdout_fd(), POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(launcher->stdout_fd(), buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    std::istringstream fields(line);
    pid_t browser = 0;
    std::string profile;
    fields >> browser >> profile;
    ASSERT_GT(browser, 0) << mode << ": " << line;
    ASSERT_TRUE(std::filesystem::is_directory(profile)) << mode << ": " << profile;
    ASSERT_GT(processes_mentioning(profile), 0) << mode;
    // Links in the folder are removed, never followed.
    testing::TempDir outside("velkor-outside");
    const auto kept = outside.write("kept.txt", "kept");
    std::filesystem::create_symlink(kept, std::filesystem::path(profile) / "file-link");
    std::filesystem::create_directory_symlink(outside.path(),
                                              std::filesystem::path(profile) / "folder-link");

    ASSERT_EQ(::kill(launcher->pid(), SIGKILL), 0);
    ASSERT_TRUE(launcher->wait_for(std::chrono::seconds(10))) << mode;
    const auto killed = std::chrono::steady_clock::now();
    while ((processes_mentioning(profile) > 0 || live_processes_in_group(browser) > 0) &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(processes_mentioning(profile), 0) << mode;
    EXPECT_EQ(live_processes_in_group(browser), 0) << mode;
    // The folder goes once the browser's last process is gone; no limit is promised for it.
    while (std::filesystem::exists(profile) &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(std::filesystem::exists(profile)) << mode;
    EXPECT_EQ(testing::read_file(kept), "kept") << mode;
  }
}

}  // namespace
}  // namespace velkor::engine
