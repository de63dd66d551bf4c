#pragma once
// The task tools: task_create, task_update, task_get, task_list and
// task_delete. They find their tasks in the folder the host names (the command
// line names none, so there every task tool answers that task sessions are not
// available), see only tasks of known projects, and judge test runs through the
// host's runs folder.
#include <optional>
#include <string>

#include "json/value_fwd.hpp"
#include "tasks/record.hpp"
#include "tools/dispatch.hpp"

namespace velkor::tasks {

/// The task `id` of a known project, read from the host's tasks folder; the
/// host's refusal when it keeps none, the store's failure, or "no task {id}
/// (task_list lists them)" for a task whose project is not known.
Async<Result<TaskSession>> find_task(tools::ToolContext context, std::string id);

/// Whether `env` (trimmed, not empty) is an env of the project's configuration.
Async<Result<void>> task_env_check(tools::ToolContext context, std::filesystem::path root,
                                   std::string env);

/// The task's view against its project's git state and the host's runs now;
/// JSON null when the blocking step fails.
Async<json::Value> task_view(tools::ToolContext context, const TaskSession& task);

Async<tools::ToolResult> task_create_tool(const tools::ToolCall& call);
Async<tools::ToolResult> task_update_tool(const tools::ToolCall& call);
Async<tools::ToolResult> task_get_tool(const tools::ToolCall& call);
Async<tools::ToolResult> task_list_tool(const tools::ToolCall& call);
Async<tools::ToolResult> task_delete_tool(const tools::ToolCall& call);

/// Binds the five task tools to their rows.
void register_task_tools(tools::ToolRegistry& registry);

}  // namespace velkor::tasks
