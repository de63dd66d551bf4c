#include "chromium.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "cdp/screenshot.hpp"

namespace velkor::testing {

std::optional<std::filesystem::path> chromium_program() {
  if (const char* env = std::getenv("VELKOR_CHROME"); env && *env) return util::find_program(env);
  for (const char* name : {"chromium", "chromium-browser"})
    if (auto p = util::find_program(name)) return p;
  return std::nullopt;
}

std::vector<std::string> chromium_test_flags(const std::filesystem::path& profile_dir) {
  return {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
          "--no-default-browser-check", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
          // Headless windows never show omnibox popups, yet each window would make their pages
          // in a renderer of their own: more CPU than the page a test opens.
          "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup",
          // Pictures are taken as the program's own browser takes them.
          cdp::kScreenshotFromCurrentSurface, "--remote-debugging-address=127.0.0.1",
          "--remote-debugging-port=0", "--user-data-dir=" + profile_dir.string()};
}

Chromium::Chromium(std::vector<std::string> extra_args, std::chrono::milliseconds timeout)
    : Chromium(
          [&extra_args](const std::filesystem::path& profile) {
            auto args = chromium_test_flags(profile);
            args.insert(args.end(), extra_args.begin(), extra_args.end());
            // Tests open their own tabs: a startup window's page would only cost a renderer.
            for (const char* last : {"--no-startup-window", "about:blank"}) args.emplace_back(last);
            return args;
          },
          timeout) {}

Chromium::Chromium(
    const std::function<std::vector<std::string>(const std::filesystem::path&)>& args_for,
    std::chrono::milliseconds timeout)
    : profile_("velkor-chromium") {
  const auto program = chromium_program();
  if (!program) throw std::runtime_error("no Chromium found (install Debian's chromium)");
  util::SpawnOptions options;
  options.program = *program;
  options.args = args_for(profile_.path());
  options.pipe_stderr = true;
  // Never hand the test's own output to the browser: if a test dies, an orphaned browser
  // holding it would keep the test runner waiting.
  options.stdout_to_null = true;
  // A test process that is killed (a CI time-out) takes its browser and profile with it.
  options.end_with_parent = true;
  options.remove_when_orphaned = {profile_.path()};
  auto child = util::spawn(options);
  if (!child) throw std::runtime_error(child.error().text());
  child_ = std::move(*child);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string seen;
  const std::string marker = "DevTools listening on ";
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{child_.stderr_fd(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (::poll(&pfd, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(child_.stderr_fd(), buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    const auto at = seen.find(marker);
    if (at == std::string::npos) continue;
    const auto end = seen.find('\n', at);
    if (end == std::string::npos) continue;
    ws_url_ = seen.substr(at + marker.size(), end - at - marker.size());
    while (!ws_url_.empty() && (ws_url_.back() == '\r' || ws_url_.back() == ' '))
      ws_url_.pop_back();
    const auto colon = ws_url_.find(':', 5);
    port_ = std::atoi(ws_url_.c_str() + colon + 1);
    // Keep draining stderr in the background would need a thread; Chromium's stderr pipe
    // stays open and small, so it is simply closed here: later writes go nowhere.
    ::close(child_.take_stderr_fd());
    return;
  }
  child_.kill();
  throw std::runtime_error("Chromium gave no DevTools address; stderr: " + seen);
}

Chromium::~Chromium() {
  child_.kill();
}

std::optional<std::string> shared_chromium_url() {
  const char* file = std::getenv(kSharedBrowserVariable);
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file);
  std::string url;
  if (!std::getline(in, url) || !url.starts_with("ws://"))
    throw std::runtime_error(std::string("the run's shared browser did not start (no address in ") +
                             file + ")");
  return url;
}

TestChromium::TestChromium() {
  if (auto shared = shared_chromium_url()) {
    url_ = *shared;
    return;
  }
  own_ = std::make_unique<Chromium>();
  url_ = own_->ws_url();
}

}  // namespace velkor::testing
