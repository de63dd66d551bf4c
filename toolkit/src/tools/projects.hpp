#pragma once
// The known projects of one tool call, and the project and saved test a tool's arguments name.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "saved/lookup.hpp"
#include "tools/dispatch.hpp"

namespace velkor::tools {

/// The calling session's client roots (session 0: every session's stored roots, asking no
/// client), then the user's project folder, merged by `merge_project_roots`. Never fails.
Async<std::vector<saved::ProjectRoot>> known_projects(tools::ToolContext context);

/// The known project a tool works on: `project` matched by `match_project`; without a text,
/// the first known project or none.
Async<Result<std::optional<saved::ProjectRoot>>> resolve_project(
    tools::ToolContext context, std::optional<std::string> project);

/// A tool's `project` argument: its text when it is a JSON string, else none (all projects).
std::optional<std::string> project_arg(const json::Value& args);

/// The saved test a tool's `id` (a JSON string, else "missing string argument `id`") and
/// `project` arguments name, looked up on the blocking pool.
Async<Result<saved::FoundTest>> find_saved_test_async(tools::ToolContext context, json::Value args);

}  // namespace velkor::tools
