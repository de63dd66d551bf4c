#pragma once
// A headless Chromium with one loaded tab on a page served from loopback, shared by the
// benchmarks that time work against a real page.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "engine/choice.hpp"
#include "engine/launch.hpp"
#include "headless/headless_host.hpp"
#include "http_server.hpp"
#include "test_runtime.hpp"

namespace velkor::bench {

inline std::optional<std::string> bench_env(std::string_view name) {
  if (name == "VELKOR_CHROME_NO_SANDBOX") return "1";
  if (name == "PATH") return "/usr/bin:/bin";
  return std::nullopt;
}

struct BenchBrowser {
  testing::Runtime rt;
  testing::HttpServer server;
  engine::Engine engine;
  std::shared_ptr<headless::HeadlessHost> host;
  std::string tab;

  /// Serves `html` at `path` and opens it in a new tab of a fresh browser.
  BenchBrowser(const std::string& path, std::string html) {
    server.page(path, std::move(html));
    auto chrome = engine::find_chrome(bench_env);
    if (!chrome) throw std::runtime_error("no Chromium");
    auto launched = rt.run(engine::launch_engine(engine::LaunchChrome(*chrome), bench_env));
    if (auto* failure = std::get_if<engine::EngineFailure>(&launched))
      throw std::runtime_error(failure->message);
    engine = std::get<engine::Engine>(std::move(launched));
    host = headless::new_cli_session(engine.connection, "/tmp/out", "/tmp/project", true);
    rt.run(host->create_test_context());
    auto opened = rt.run(host->open_new_tab(server.url(path), std::nullopt, std::nullopt));
    if (!opened) throw std::runtime_error(opened.error().text());
    tab = *opened;
    for (int i = 0; i < 400; ++i) {
      auto state = rt.run(host->page_state(tab));
      if (state && !state->loading) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("the page did not load");
  }
  BenchBrowser(const BenchBrowser&) = delete;
  BenchBrowser& operator=(const BenchBrowser&) = delete;
  ~BenchBrowser() {
    rt.run(host->dispose_test_context());
    host.reset();
    rt.run(engine::close_engine(std::move(engine)));
  }
};

}  // namespace velkor::bench
