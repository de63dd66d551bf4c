#pragma once
// A page host that holds its tabs in a table, and a server state around it, for the tool
// layer's tests that do not need a page: the gate, the claim rules, batches and the script
// road. What touches a real page is tested on Chromium in the runner's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "audit.hpp"
#include "host/page_host.hpp"
#include "json/value.hpp"
#include "server/state.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testing {

class TableHost : public host::PageHost {
 public:
  void add_tab(std::string id, std::string url, bool shared = true,
               host::TabInfo::Kind kind = host::TabInfo::Kind::Browser) {
    std::lock_guard lock(mutex_);
    host::TabInfo tab;
    tab.id = std::move(id);
    tab.url = std::move(url);
    tab.title = "title of " + tab.id;
    tab.shared = shared;
    tab.kind = kind;
    tabs_.push_back(std::move(tab));
  }
  /// The address page_state reports from now on.
  void set_url(const std::string& id, std::string url) {
    std::lock_guard lock(mutex_);
    for (auto& tab : tabs_) {
      if (tab.id == id) tab.url = std::move(url);
    }
  }
  int page_reads() const { return page_reads_; }

  Async<std::vector<host::TabInfo>> enumerate_tabs() override {
    std::lock_guard lock(mutex_);
    co_return tabs_;
  }
  Async<Result<host::PageState>> page_state(std::string tab_id) override {
    ++page_reads_;
    std::lock_guard lock(mutex_);
    for (const auto& tab : tabs_) {
      if (tab.id == tab_id) {
        host::PageState state;
        state.url = tab.url;
        state.loading = false;
        co_return state;
      }
    }
    co_return fail("no tab " + tab_id);
  }

  Async<Result<std::string>> call_page_library(std::string, std::string, std::string,
                                               std::chrono::milliseconds) override {
    co_return fail(kUnused);
  }
  Async<Result<std::optional<std::string>>> drain_capture(std::string) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> capture_fetch(std::string, std::string,
                                           std::chrono::milliseconds) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> capture_streams(std::string, const nlohmann::json&,
                                             std::chrono::milliseconds) override {
    co_return fail(kUnused);
  }
  Async<Result<Done>> navigate_tab(std::string, host::NavAction) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> open_new_tab(std::string, std::optional<std::string>,
                                          std::optional<host::TabProfile>) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> capture_screenshot(std::string, bool) override {
    co_return fail(kUnused);
  }
  Async<Result<std::string>> capture_region_screenshot(std::string,
                                                       host::ScreenshotRegion) override {
    co_return fail(kUnused);
  }
  Async<Result<model::Emulation>> emulate_viewport(std::string,
                                                   std::optional<model::ViewportSpec>) override {
    co_return fail(kUnused);
  }
  Async<Result<Done>> set_locale(std::string, std::optional<std::string>) override {
    co_return fail(kUnused);
  }
  Async<Result<Done>> dispatch_trusted_input(std::string, host::TrustedInput) override {
    co_return fail(kUnused);
  }

 private:
  static constexpr const char* kUnused = "this test host does not do that";
  std::mutex mutex_;
  std::vector<host::TabInfo> tabs_;
  std::atomic<int> page_reads_{0};
};

/// A server state on a TableHost with the command line's switches, an audit log in a fresh
/// folder, and the command line's session 1 ("velkor-test").
struct ToolLayerFixture {
  ToolLayerFixture() {
    host = std::make_shared<TableHost>();
    audit_log = std::make_shared<audit::AuditLog>(dir.path() / "audit.log", 1 << 20);
    session = std::make_shared<server::HostSession>(tools::command_line_switches());
    state = std::make_shared<server::ServerState>(host, session, audit_log);
    state->set_runtime(rt.executor(), rt.executor());
    server::ClientSession cli;
    cli.client_name = "velkor-test";
    state->add_session(1, std::move(cli));
  }

  tools::ToolContext context(std::uint64_t session_id = 1) const { return {state, session_id}; }

  /// The audit log's lines, parsed.
  std::vector<nlohmann::json> audit_lines() const {
    std::vector<nlohmann::json> lines;
    const std::string text = read_file(dir.path() / "audit.log");
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  /// Runs one call of `tool` for the session the way a direct caller does: the gate's row,
  /// the host's tabs, the named tab. The gate itself is not asked.
  tools::ToolResult call(std::string_view tool, nlohmann::json args, std::uint64_t session_id = 1) {
    return rt.run([&]() -> Async<tools::ToolResult> {
      tools::ToolCall call;
      call.spec = tools::find_tool_spec(tool);
      if (args.is_object() && args.contains("tabId") && args["tabId"].is_string()) {
        call.tab_id = args["tabId"].get<std::string>();
      }
      call.tabs = co_await host->enumerate_tabs();
      call.tab = tools::find_tab_info(call.tabs, call.tab_id);
      call.context = context(session_id);
      call.args = std::move(args);
      call.switches = state->switches();
      co_return co_await tools::call_tool(call);
    }());
  }

  Runtime rt;
  TempDir dir;
  std::shared_ptr<TableHost> host;
  std::shared_ptr<audit::AuditLog> audit_log;
  std::shared_ptr<server::HostSession> session;
  std::shared_ptr<server::ServerState> state;
};

inline nlohmann::json js(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : nlohmann::json();
}

/// The value a script would receive, or {"error": text}.
inline nlohmann::json seen(tools::ToolResult result) {
  if (!result) return nlohmann::json{{"error", result.error()}};
  return tools::tool_output_to_json(std::move(*result));
}

}  // namespace velkor::testing
