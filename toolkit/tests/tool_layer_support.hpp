#pragma once
// A server state around a page host whose tabs are a table, for the tool layer's tests that
// do not need a page: the gate, the claim rules, batches and the script road. What touches a
// real page is tested on Chromium in the runner's tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "host/page_host.hpp"
#include "json/value.hpp"
#include "server/state.hpp"
#include "table_host.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"
#include "tool_call.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testing {

/// A server state on a TableHost with the command line's switches, an audit log in a fresh
/// folder, and the command line's session 1 ("velkor-test").
struct ToolLayerFixture {
  /// `table`: a host of the test's own kind, to stand behind the state instead of a plain one.
  explicit ToolLayerFixture(std::shared_ptr<TableHost> table = nullptr) {
    host = table ? std::move(table) : std::make_shared<TableHost>();
    audit_log = std::make_shared<audit::AuditLog>(dir.path() / "audit.log", 1 << 20);
    session = std::make_shared<server::HostSession>(catalog::command_line_switches());
    state = std::make_shared<server::ServerState>(host, session, audit_log);
    state->set_runtime(rt.executor(), rt.executor());
    server::ClientSession cli;
    cli.client_name = "velkor-test";
    state->add_session(1, std::move(cli));
  }

  tools::ToolContext context(std::uint64_t session_id = 1) const { return {state, session_id}; }

  /// The audit log's lines, parsed.
  std::vector<json::Value> audit_lines() const {
    std::vector<json::Value> lines;
    const std::string text = read_file(dir.path() / "audit.log");
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(json::Value::parse(text.substr(start, end - start)));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  /// Runs one call of `tool` for the session the way a direct caller does: the gate's row,
  /// the host's tabs, the named tab. The gate itself is not asked.
  tools::ToolResult call(std::string_view tool, json::Value args, std::uint64_t session_id = 1) {
    return rt.run(direct_tool_call(state, session_id, std::string(tool), std::move(args)));
  }

  Runtime rt;
  TempDir dir;
  std::shared_ptr<TableHost> host;
  std::shared_ptr<audit::AuditLog> audit_log;
  std::shared_ptr<server::HostSession> session;
  std::shared_ptr<server::ServerState> state;
};

inline json::Value js(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

/// The value a script would receive, or {"error": text}.
inline json::Value seen(tools::ToolResult result) {
  if (!result) return json::Value{{"error", result.error().text()}};
  return tools::tool_output_to_json(std::move(*result));
}

}  // namespace velkor::testing
