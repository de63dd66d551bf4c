#pragma once
// The tools of what outlives one run: the test history of a saved test, and (beside it) the
// project's collections and their runs.
#include <nlohmann/json.hpp>
#include <string>

#include "json/value_fwd.hpp"
#include "runs/history.hpp"
#include "tools/dispatch.hpp"

namespace velkor::collections {

/// "{time} {status} env {env or -} {durationMs}ms {reportId or runId}[ (collection {id})]".
std::string format_history_line(const runs::HistoryEntry& entry);

/// The entry as a JSON value (keys sorted), with the line's rules for absent members.
json::Value history_entry_value(const runs::HistoryEntry& entry);

/// The runs of one saved test on this machine, newest first.
Async<tools::ToolResult> test_history_tool(const tools::ToolCall& call);
/// A project's collections with their tests, and its envs.
Async<tools::ToolResult> collections_list_tool(const tools::ToolCall& call);
/// Runs a collection (once per language asked for) and answers the finished records.
Async<tools::ToolResult> collection_run_tool(const tools::ToolCall& call);

/// Binds test_history, collections_list and collection_run to their rows.
void register_collection_tools(tools::ToolRegistry& registry);

}  // namespace velkor::collections
