#pragma once
// The run's tab, looked up for the tool whose work a test operation does, and the positions in
// the tab's captured data where a run or a step began.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// The tab found for `tool`: the switches in force and the tab's entry.
struct FoundTab {
  catalog::ToolSwitches switches;
  host::TabInfo tab;
};

/// The tab as `tool` may use it: the gate (Developer mode, the tool's group, the tab's scope),
/// the tab's claim, and that the host lists it; otherwise the refusal text.
Async<Result<FoundTab>> find_tab_info(tools::ToolContext session, std::string tool,
                                      std::string tab_id);
/// The same for the tab's entry in a list the caller has just read from the host (none when the
/// list lacks it), so that a second tool's gate does not read the list again.
Result<FoundTab> gate_listed_tab(tools::ToolContext session, const std::string& tool,
                                 const std::string& tab_id, std::optional<host::TabInfo> tab);

/// The tab's current URL from the host's tab list; none without a tab or when it is not listed.
Async<std::optional<std::string>> current_tab_url(tools::ToolContext session,
                                                  std::optional<std::string> tab);

/// The tab's network and Error Inbox positions, after a drain; (0, 0) without a tab or when both
/// the errors and the network tools are refused on it. `just_drained` says the caller drained the
/// tab's page right before, with nothing of its own in between: that drain stands for this one.
/// `listed`, the tab as that caller just found it listed, stands for asking the host again.
struct CapturePositions {
  std::uint64_t network = 0;
  std::uint64_t errors = 0;
};
Async<CapturePositions> mark_step_baseline(tools::ToolContext session,
                                           std::optional<std::string> tab,
                                           bool just_drained = false,
                                           std::optional<host::TabInfo> listed = std::nullopt);

}  // namespace velkor::testexec
