#pragma once
// The dispatcher: the one way from a tool call to its handler, and the API a handler is
// written against.
//
// Writing a tool
// --------------
// A handler is a coroutine that takes the call and gives the tool's output or its error text:
//
//   Async<ToolResult> verify_url_tool(const ToolCall& call) {
//     auto pattern = required_str_arg(call.args, "pattern");       // tools/args.hpp
//     if (!pattern) co_return fail(pattern.error());
//     auto state = co_await call.host().page_state(call.tab_id);     // the page host
//     ...
//     co_return LabelledValue{fmt::format("a check of tab {}", call.tab_id), value};
//   }
//
// and is bound to its row of the tool table by name, in the group's register function:
//
//   void register_tab_tools(ToolRegistry& registry) {
//     registry.add("verify_url", verify_url_tool);
//   }
//
// which `tool_registry()` (compose/tool_registry.cpp, the composition layer) calls once: a new
// group adds its register function there and takes its names off the still-unregistered list
// of the dispatcher's test. What a handler may rely on:
//   * the gate has passed (Developer mode, the tool's group, a tab that exists and is in
//     scope) and, for a tool that takes a tab, the calling session may use that tab;
//   * `call.tab_id` is the `tabId` argument ("" when none); `call.tab` the tab's entry in
//     `call.tabs`, the host's tab list taken for this call;
//   * `call.args` is a JSON object that nobody checked: read it with tools/args.hpp and
//     tools/targets.hpp, and word every refusal as the tool's own error text;
//   * `call.context` reaches the shared state (claims, documents, audit, sessions) and
//     `call.host()` the page host; hold no lock across a co_await;
//   * for navigate, back, forward, reload and hard_reload, `call.nav_action` holds the
//     navigation (navigate's address already checked and normalised); error_detail's `id`
//     has been checked;
//   * the dispatcher adds nothing around the handler: draining the page capture, remembering
//     documents and auditing are the tool's own work or its caller's. A handler should not
//     throw; one that does fails the call with "{name} failed: {what}".
//
// Coroutines and g++ 12: pass records into a coroutine by value only when they declare a
// constructor (ToolContext does), and never bind a temporary to a coroutine's reference
// parameter inside a co_await expression; both are miscompiled.
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/table.hpp"
#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "server/state.hpp"
#include "tools/gate.hpp"
#include "tools/output.hpp"

namespace velkor::tools {

/// The calling session's handle on the shared state: claims are made and checked for
/// `session_id`.
struct ToolContext {
  // A constructor keeps the record out of g++ 12's miscompiled by-value aggregate coroutine
  // parameters; contexts are passed by value into coroutines.
  ToolContext() = default;
  ToolContext(std::shared_ptr<server::ServerState> state, std::uint64_t session_id)
      : state(std::move(state)), session_id(session_id) {}

  std::shared_ptr<server::ServerState> state;
  std::uint64_t session_id = 0;
  /// Set by the test executor around one recorded action: a typing that reached a field the
  /// page marks sensitive says so here, also when the call then fails, so that what it typed
  /// is a secret of the run whatever became of the call.
  std::shared_ptr<std::atomic<bool>> typed_into_sensitive;
  /// Set by the test executor for every call of its script: the run's secrets. A check, a wait,
  /// a count and a locator compare the page with them masked (`tools/page_compare.hpp`), so
  /// that no answer tells a right guess of a secret from a wrong one.
  std::shared_ptr<const server::RunSecrets> secrets;

  server::ServerState& server() const { return *state; }
  host::PageHost& host() const { return state->host(); }
};

/// The inputs of one call, built by the caller and borrowed by the dispatcher and the handler
/// for the length of the call.
struct ToolCall {
  std::string tab_id;                ///< the `tabId` argument as text; "" when none
  std::vector<host::TabInfo> tabs;   ///< the host's tabs, as the caller listed them
  std::optional<host::TabInfo> tab;  ///< the named tab's entry in `tabs`, or none
  ToolContext context;
  const catalog::ToolSpec* spec = nullptr;  ///< the row the gate allowed
  json::Value args = json::Value::object();
  catalog::ToolSwitches switches;  ///< the copy taken when the call started
  /// Set by the dispatcher for the navigation tools: the navigation to make (for `navigate`
  /// the normalised address).
  std::optional<host::NavAction> nav_action;
  /// The call comes from a script, where nobody is at hand to confirm anything for it.
  bool from_script = false;

  host::PageHost& host() const { return context.host(); }
  server::ServerState& state() const { return context.server(); }
};

/// A tool's body.
using ToolHandler = Async<ToolResult> (*)(const ToolCall& call);

/// The handlers of this build, one slot per row of the tool table.
class ToolRegistry {
 public:
  ToolRegistry();
  /// Binds the handler to the row named `name`. A name outside the table, or a row bound
  /// twice, is a programming error: std::logic_error, raised when the registry is built.
  void add(std::string_view name, ToolHandler handler);
  /// The row's handler; nullptr when none is registered or the row is not the table's.
  ToolHandler find(const catalog::ToolSpec& row) const;
  /// Whether `row` is one of the tool table's own rows.
  bool owns(const catalog::ToolSpec& row) const;

 private:
  std::vector<ToolHandler> slots_;
};

/// The registry of this build, built on first use by every group's register function. Defined
/// by the composition layer, the one module that may see every group.
const ToolRegistry& tool_registry();

/// The table's tools that have no handler in this build, in table order. A call of one fails
/// with "{name} is not available in this build".
std::vector<std::string_view> unregistered_tools();

/// Runs one call whose tool passed the gate: the tab-claim check for a tool that takes a tab,
/// the dispatcher's own argument checks (navigate's address, error_detail's id), then the
/// handler. The handler's result passes back unchanged.
Async<ToolResult> call_tool(ToolCall& call);

/// What the gate is told about a call's tab: its kind, or that the list has no such tab.
TabPresence tab_presence_of(const std::optional<host::TabInfo>& tab);

/// Whether the tab scope lets a tool touch this listed tab (`catalog::tab_scope_allows` on its
/// kind and its shared flag).
bool tab_in_scope(catalog::TabScope scope, const host::TabInfo& tab);

/// The tab of `tab_id` in the list (the first with that id), or none.
std::optional<host::TabInfo> find_tab_info(const std::vector<host::TabInfo>& tabs,
                                           std::string_view tab_id);

}  // namespace velkor::tools
