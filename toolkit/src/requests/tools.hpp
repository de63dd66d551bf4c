#pragma once
// The tools of the requests group: sending a saved or pasted request and keeping the run,
// saving a request, listing saved requests and a page's remembered calls, listing past runs and
// exporting one as evidence. What they keep lives in the host's private data folder, beside its
// other per-user files: `request-runs/`, `request-history.jsonl` and `request-recents/`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/request_history.hpp"
#include "model/request_recents.hpp"
#include "model/saved_request.hpp"
#include "tools/dispatch.hpp"

namespace velkor::requests {

// --- where the data lives -----------------------------------------------------------------------

/// The folder of the host's per-user data: none when the host keeps none, or the host's
/// refusal of it.
std::optional<Result<std::filesystem::path>> request_data_dir(const server::ServerState& state);

/// `<data folder>/request-recents`.
std::filesystem::path request_recents_dir(const std::filesystem::path& data_dir);

/// The project a request tool works on: its `project` argument, else the first known project;
/// "no project: …" when none is known.
Async<Result<std::filesystem::path>> request_tool_project(tools::ToolContext context,
                                                          std::optional<std::string> project);

// --- the page's remembered calls ----------------------------------------------------------------

/// One remembered call as the recent view lists it.
struct RecentCall {
  model::Recent recent;
  std::string origin;      ///< the origin of the file it came from
  std::string key;         ///< the endpoint key it is kept under
  std::uint64_t seen = 0;  ///< how many calls the file keeps under that key
};

/// The remembered calls, newest first (equal times: keys in byte order), at most 200. With an
/// origin only that origin's file is read; without, at most 100 `*.json` entries of the folder.
/// Never fails: what cannot be read adds nothing.
std::vector<RecentCall> scan_request_recents(const std::filesystem::path& folder,
                                             const std::optional<std::string>& origin);

// --- past runs ----------------------------------------------------------------------------------

/// The runs of the known projects whose `run.json` still exists, newest first (equal times:
/// the larger run id first), at most `limit` (0 counts as 1, at most 200); only those of
/// `request_id` when given. Never fails.
std::vector<model::RequestHistoryEntry> recent_request_runs(
    const std::filesystem::path& runs_root, const std::optional<std::string>& request_id,
    std::size_t limit, const std::vector<std::filesystem::path>& project_roots);

/// "{runId}  PASS|FAIL  {status or ---}  {ms} ms or -  {env or -}  {requestId or name}".
std::string request_history_line(const model::RequestHistoryEntry& entry);

// --- request_run --------------------------------------------------------------------------------

/// `transport`: absent or not a text is none; "auto", "direct" or "tab" exactly; any other text
/// "transport must be auto, direct or tab".
Result<std::optional<model::Transport>> parse_transport_arg(const json::Value& args);
/// 1 to 50, else "repeat must be 1 to 50".
Result<std::uint32_t> check_repeat_arg(std::uint64_t repeat);

/// A saved request looked up in the chosen project, else in each known project in turn; the
/// first project's failure when none holds it. Blocking.
Result<std::pair<model::SavedRequest, std::filesystem::path>> find_saved_request(
    std::string_view id, const std::optional<std::filesystem::path>& chosen,
    const std::vector<std::filesystem::path>& known);

/// Sends the request (saved by id, or pasted and imported for this run only), keeps the run in
/// the data folder and answers the headline, the repeat line, the run id and the fenced body
/// with the run's data. A script's run is marked so that nobody is asked to confirm it.
Async<tools::ToolResult> request_run_tool(const tools::ToolCall& call, bool from_script);
/// The dispatcher's entry: a script's call (`ToolCall::from_script`) or an agent's.
Async<tools::ToolResult> request_run_entry(const tools::ToolCall& call);

// --- the tools ----------------------------------------------------------------------------------

Async<tools::ToolResult> request_history_tool(const tools::ToolCall& call);
Async<tools::ToolResult> request_evidence_tool(const tools::ToolCall& call);
Async<tools::ToolResult> request_list_tool(const tools::ToolCall& call);
Async<tools::ToolResult> request_save_tool(const tools::ToolCall& call);

/// Binds the request tools of this build to their rows.
void register_request_tools(tools::ToolRegistry& registry);

}  // namespace velkor::requests
