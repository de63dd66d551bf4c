#pragma once
// The guide fixture project (e2e/fixtures/guide): a saved test written against an English shop
// that speaks the browser's language, its guide texts in en, es and pl, and the shop's pages.
// A test copies the project into its own folder, points the project's env at the loopback
// server that serves the pages, and runs velkor-test in it.
#include <filesystem>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace velkor::e2e {

/// The shopper's password: typed by the guide test, never written anywhere in the clear.
inline constexpr const char* kGuideShopperPassword = "Hunter-22-secret";

/// The guide test's id and its run folder name.
inline constexpr const char* kGuideTestId = "sign-in";

inline std::filesystem::path guide_fixture_dir() {
  return std::filesystem::path(VELKOR_E2E_FIXTURES) / "guide";
}

/// Copies the project into `<dir>/guide` with its env pointing at `origin`; gives the copy.
inline std::filesystem::path copy_guide_fixture(const velkor::testing::TempDir& dir,
                                                const std::string& origin) {
  namespace fs = std::filesystem;
  const fs::path project = dir.path() / "guide";
  fs::create_directories(project);
  fs::copy(guide_fixture_dir() / ".velkor", project / ".velkor", fs::copy_options::recursive);
  const fs::path config = project / ".velkor" / "config.json";
  const std::string text = velkor::testing::read_file(config);
  fs::remove(config);
  dir.write(fs::relative(config, dir.path()), replace_all(text, "@ORIGIN@", origin));
  return project;
}

/// Serves the shop's pages.
inline void serve_guide_site(velkor::testing::HttpServer& server) {
  server.page("/", velkor::testing::read_file(guide_fixture_dir() / "site" / "index.html"));
  server.serve_folder(guide_fixture_dir() / "site");
}

/// The environment of a guide run: Chromium without its sandbox, a private home and temporary
/// folder, and the shopper's password; `extra` adds or overrides variables.
inline std::vector<std::string> guide_run_env(const velkor::testing::TempDir& dir,
                                              std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin", "VELKOR_CHROME_NO_SANDBOX=1",
      "HOME=" + (dir.path() / "home").string(), "TMPDIR=" + (dir.path() / "tmp").string(),
      std::string("VELKOR_TEST_SHOPPER_PASSWORD=") + kGuideShopperPassword};
  std::filesystem::create_directories(dir.path() / "home");
  std::filesystem::create_directories(dir.path() / "tmp");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

/// The fixture copied into a fresh folder, its shop served on loopback.
struct GuideProject {
  velkor::testing::HttpServer server;
  velkor::testing::TempDir dir{"velkor-e2e-guide"};
  std::filesystem::path project;

  GuideProject() {
    serve_guide_site(server);
    project = copy_guide_fixture(dir, server.origin());
  }
};

}  // namespace velkor::e2e
