#pragma once
// Watching a tab after an action: one reading of its state (address, document, ready state,
// loading, network activity) and the poll loop that decides whether the action navigated and
// when the page has settled. Every action tool waits with `wait_timed` after touching a page.
#include <chrono>
#include <cstdint>
#include <string>

#include "json/value_fwd.hpp"
#include "server/state.hpp"
#include "tools/action_helpers.hpp"
#include "tools/args.hpp"
#include "tools/dispatch.hpp"

namespace velkor::tools {

/// One reading of a tab (`settle_step`'s observation).
using PageReading = SettleObservation;
/// How a wait ended: the last address, the deciding reading's elapsed ms, navigated, new
/// document, settled.
using NavOutcome = SettleResult;

using WaitClock = std::chrono::steady_clock;

/// The waits of the action tools, in ms: how long to wait for a sign of navigation, how long in
/// all, and how long the network must be quiet.
struct WaitTimes {
  std::uint64_t grace_ms = 0;
  std::uint64_t limit_ms = 0;
  std::uint64_t quiet_ms = 0;
};
/// Click, keys and typing: 400 ms, 10 s, 300 ms.
inline constexpr WaitTimes kActionWait{400, 10000, 300};

/// One reading of the tab: the page host's address and loading state, the page library's
/// `info` (1.5 s), and the tab's network activity as the capture hub last recorded it (brought
/// up to date first when `drain` is set). Never fails: a source that fails leaves its fields
/// empty (loading unknown).
Async<PageReading> page_info(WaitClock::time_point start, const ToolContext& context,
                             std::string tab_id, bool drain);

/// Takes readings every 80 ms until `settle_step` decides, and answers its outcome. Never fails.
Async<NavOutcome> wait_timed(const ToolContext& context, std::string tab_id,
                             server::TabDocument before, WaitTimes times);

/// The document the tab shows now, by the library's `info` (1.5 s): its url and doc; none when
/// the op fails.
Async<std::optional<server::TabDocument>> current_document(const ToolContext& context,
                                                           std::string tab_id);

/// The outcome's navigation fields as the action results write them.
ActionOutcome action_outcome(const NavOutcome& outcome);

/// A page-library answer's url and doc as the tab's document.
server::TabDocument document_of(const json::Value& answer);

}  // namespace velkor::tools
