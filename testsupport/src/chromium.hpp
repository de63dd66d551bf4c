#pragma once
// Debian's Chromium, headless, for tests: a fresh profile, the flags this machine needs,
// and the DevTools address read from its "DevTools listening on ws://…" line. The browser
// is always killed and its profile removed when the object dies, or when the test process
// dies (its watchdog does it then).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "util/process.hpp"

namespace velkor::testing {

/// The Chromium program tests use (VELKOR_CHROME, else chromium on PATH); nothing if none.
std::optional<std::filesystem::path> chromium_program();

class Chromium {
 public:
  /// Starts the browser and waits up to `timeout` for its DevTools line (a loaded machine can
  /// take long to start one); throws on failure.
  explicit Chromium(std::vector<std::string> extra_args = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(180));
  /// Starts the browser with the whole command line `args_for` makes for the profile folder.
  Chromium(const std::function<std::vector<std::string>(const std::filesystem::path&)>& args_for,
           std::chrono::milliseconds timeout);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  /// "ws://127.0.0.1:<port>/devtools/browser/<id>"
  const std::string& ws_url() const { return ws_url_; }
  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  const std::filesystem::path& profile_dir() const { return profile_.path(); }

 private:
  TempDir profile_;
  util::ChildProcess child_;
  std::string ws_url_;
  int port_ = 0;
};

/// The flags every test launch uses on this machine (headless, no sandbox as root, no
/// background networking).
std::vector<std::string> chromium_test_flags(const std::filesystem::path& profile_dir);

/// The environment variable that names the file of a browser shared by a whole test run
/// (written by the shared_browser program, which CTest starts before the tests that use it).
inline constexpr const char* kSharedBrowserVariable = "VELKOR_TEST_BROWSER";

/// The DevTools address of the run's shared browser when the test runs under CTest with one,
/// else nothing. Throws when the variable names a file that holds no address: the browser the
/// run meant to share did not start, and a test must not quietly launch its own instead.
std::optional<std::string> shared_chromium_url();

/// The browser a test works in: the run's shared one when there is one (the test then keeps
/// to a browser context of its own), else a Chromium of its own.
class TestChromium {
 public:
  TestChromium();
  const std::string& ws_url() const { return url_; }
  /// The test launched this browser itself.
  bool own() const { return own_ != nullptr; }

 private:
  std::unique_ptr<Chromium> own_;
  std::string url_;
};

}  // namespace velkor::testing
