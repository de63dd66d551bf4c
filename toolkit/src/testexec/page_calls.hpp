#pragma once
// One call into the agent library of a tab for the test executor.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// The page host's bound for a call that sets no limit of its own.
inline constexpr std::chrono::milliseconds kPageOpLimit{30000};

/// Runs `op` with `args` in the tab through the comparing door (`tools::run_comparing_page_op`:
/// the marker of an action finds its element as the action does, the run's secrets masked) and
/// answers its value, or the host's failure, or the page's error (fenced when it quotes page
/// content).
Async<Result<json::Value>> run_page_op(tools::ToolContext session, std::string tab, std::string op,
                                       json::Value args,
                                       std::chrono::milliseconds limit = kPageOpLimit);

}  // namespace velkor::testexec
