#pragma once
// A headless Chromium with one loaded tab on a page served from loopback, shared by the
// benchmarks that time work against a real page.
#include <boost/asio/thread_pool.hpp>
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
#include "server/state.hpp"
#include "temp_dir.hpp"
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
    tab = open(server.url(path));
  }

  /// Opens the address in a new tab and waits until its page has loaded; answers the tab.
  std::string open(const std::string& url) {
    auto opened = rt.run(host->open_new_tab(url, std::nullopt, std::nullopt));
    if (!opened) throw std::runtime_error(opened.error().text());
    for (int i = 0; i < 400; ++i) {
      auto state = rt.run(host->page_state(*opened));
      if (state && !state->loading) return *opened;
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

/// The browser with a server state whose session keeps its test runs in a temporary folder, as
/// the command line's does.
struct RecordingBrowser : BenchBrowser {
  testing::TempDir dir{"velkor-bench-exec"};
  /// Blocking work (files, pictures stored compactly) runs on a pool of its own, as in the
  /// program (cli::Runtime's four threads), never on the threads that serve the run.
  boost::asio::thread_pool blocking{4};
  std::shared_ptr<server::ServerState> state;

  RecordingBrowser(const std::string& path, std::string html)
      : BenchBrowser(path, std::move(html)) {
    auto session = std::make_shared<server::HostSession>(catalog::command_line_switches());
    session->set_test_runs_dir(dir.path() / "test-runs");
    state = std::make_shared<server::ServerState>(host, session, nullptr);
    state->set_runtime(rt.executor(), blocking.get_executor());
  }
};

}  // namespace velkor::bench
