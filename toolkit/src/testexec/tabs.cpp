#include "testexec/tabs.hpp"

#include <boost/asio/awaitable.hpp>

#include "testexec/captured.hpp"
#include "tools/gate.hpp"

namespace velkor::testexec {

Async<Result<FoundTab>> find_tab_info(tools::ToolContext session, std::string tool,
                                      std::string tab_id) {
  std::vector<host::TabInfo> tabs = co_await session.host().enumerate_tabs();
  co_return gate_listed_tab(session, tool, tab_id, tools::find_tab_info(tabs, tab_id));
}

Result<FoundTab> gate_listed_tab(tools::ToolContext session, const std::string& tool,
                                 const std::string& tab_id, std::optional<host::TabInfo> tab) {
  catalog::ToolSwitches switches = session.server().switches();
  const tools::ToolGate verdict = tools::gate_tool_call(
      switches, tool, tab_id, tools::tab_presence_of(tab), tab && tab->shared);
  if (!tools::allowed_spec(verdict)) return fail(tools::tool_gate_message(verdict));
  if (auto claimed = session.server().check_tab_claim(session.session_id, tool, tab_id)) {
    return fail(std::move(*claimed));
  }
  if (!tab) return fail(tools::tab_gone_error(tab_id));
  return FoundTab{switches, std::move(*tab)};
}

Async<std::optional<std::string>> current_tab_url(tools::ToolContext session,
                                                  std::optional<std::string> tab) {
  if (!tab) co_return std::nullopt;
  std::vector<host::TabInfo> tabs = co_await session.host().enumerate_tabs();
  if (auto found = tools::find_tab_info(tabs, *tab)) co_return found->url;
  co_return std::nullopt;
}

Async<CapturePositions> mark_step_baseline(tools::ToolContext session,
                                           std::optional<std::string> tab, bool just_drained,
                                           std::optional<host::TabInfo> listed) {
  if (!tab) co_return CapturePositions{};
  // Only whether the tab is there counts here, so the host's own list stands for the browser's;
  // a tab that closed since the caller's listing is found gone by the next look at it, which
  // says so in its own evidence: the positions read here are of stores that no page adds to.
  if (!listed || listed->id != *tab) {
    const std::vector<host::TabInfo> tabs = co_await session.host().held_tabs();
    listed = tools::find_tab_info(tabs, *tab);
  }
  auto allowed = gate_listed_tab(session, "errors", *tab, listed);
  if (!allowed) allowed = gate_listed_tab(session, "network_requests", *tab, listed);
  if (!allowed) co_return CapturePositions{};
  // A tab that cannot be drained leaves the stores as they were: their positions are these.
  if (!just_drained) (void)co_await drain_page_capture(session, *tab);
  co_return CapturePositions{network_position(session, *tab), error_position(session, *tab)};
}

}  // namespace velkor::testexec
