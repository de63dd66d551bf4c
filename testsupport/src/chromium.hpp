#pragma once
// Debian's Chromium, headless, for tests: a fresh profile, the flags this machine needs,
// and the DevTools address read from its "DevTools listening on ws://…" line. The browser
// is always killed and its profile removed when the object dies, or when the test process
// dies (its watchdog does it then).
#include <chrono>
#include <filesystem>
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

}  // namespace velkor::testing
