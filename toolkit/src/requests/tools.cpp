// request_history, request_evidence, request_list and request_save, and what the request tools
// share: the data folder and the project a call works on.
#include "requests/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cmath>
#include <set>

#include "json/value.hpp"
#include "requests/evidence.hpp"
#include "requests/history.hpp"
#include "runs/run_folders.hpp"
#include "savedexec/projects.hpp"
#include "tools/args.hpp"
#include "util/text.hpp"

namespace velkor::requests {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kDefaultHistoryLimit = 20;
constexpr std::size_t kMaxHistoryLimit = 200;
constexpr std::size_t kLineChars = 300;

constexpr std::string_view kHistoryLabel =
    "the recent runs of saved requests (names come from files)";
constexpr std::string_view kEvidenceLabel =
    "the evidence summary of a request run (the request and response text come from files and "
    "servers)";

// A non-negative integer written as one: 0 counts as 1, above 200 as 200; anything else 20.
std::size_t history_limit_arg(const nlohmann::json& args) {
  const auto limit = tools::arg_u64(args, "limit");
  if (!limit) return kDefaultHistoryLimit;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxHistoryLimit));
}

nlohmann::json history_entry_value(const model::RequestHistoryEntry& entry) {
  // The line's own JSON form: absent members left out, "ms" always a floating point number.
  auto value = json::parse(model::write_request_history_entry_json(entry));
  return value ? *value : nlohmann::json::object();
}

}  // namespace

std::optional<Result<fs::path>> request_data_dir(const server::ServerState& state) {
  return state.host_session().state_dir();
}

fs::path request_recents_dir(const fs::path& data_dir) {
  return data_dir / "request-recents";
}

Async<Result<fs::path>> request_tool_project(tools::ToolContext context,
                                             std::optional<std::string> project) {
  auto resolved = co_await savedexec::resolve_project(context, std::move(project));
  if (!resolved) co_return fail(resolved.error());
  if (!*resolved) {
    co_return fail(
        "no project: the client advertised no roots with .velkor/ or a git repo and the user "
        "added none in Velkor \xE2\x86\x92 Settings \xE2\x86\x92 Developer \xE2\x86\x92 Projects");
  }
  co_return (*resolved)->path;
}

// --- request_history ----------------------------------------------------------------------------

std::vector<model::RequestHistoryEntry> recent_request_runs(
    const fs::path& runs_root, const std::optional<std::string>& request_id, std::size_t limit,
    const std::vector<fs::path>& project_roots) {
  std::set<std::string, std::less<>> projects;
  for (const auto& root : project_roots) projects.insert(path_text(root));
  const auto wanted = [&](const model::RequestHistoryEntry& entry) {
    if (!entry.project || !projects.contains(*entry.project)) return false;
    return !request_id || entry.requestId == request_id;
  };
  const auto kept = [&](const model::RequestHistoryEntry& entry) {
    // The id comes from a file anyone may edit: only a run id is joined to a path.
    if (!runs::is_run_id(entry.runId)) return false;
    std::error_code ec;
    return fs::is_regular_file(runs_root / entry.runId / "run.json", ec);
  };
  return newest_request_history_entries(request_history_path(runs_root), wanted, kept,
                                        std::clamp<std::size_t>(limit, 1, kMaxHistoryLimit));
}

std::string request_history_line(const model::RequestHistoryEntry& entry) {
  return fmt::format(
      "{}  {}  {}  {}  {}  {}", entry.runId, entry.passed ? "PASS" : "FAIL",
      entry.status ? std::to_string(*entry.status) : std::string("---"),
      entry.ms ? fmt::format("{:.0f} ms", std::nearbyint(*entry.ms)) : std::string("-"),
      entry.env.value_or("-"), entry.requestId.value_or(entry.name));
}

Async<tools::ToolResult> request_history_tool(const tools::ToolCall& call) {
  std::vector<model::RequestHistoryEntry> entries;
  const auto data_dir = request_data_dir(call.state());
  if (data_dir && *data_dir) {
    const fs::path runs_root = request_runs_dir(**data_dir);
    const std::optional<std::string> id = tools::arg_str(call.args, "id");
    const std::size_t limit = history_limit_arg(call.args);
    std::vector<fs::path> roots;
    for (const auto& project : co_await savedexec::known_projects(call.context)) {
      roots.push_back(project.path);
    }
    auto ran = co_await call.state().run_blocking(
        [&] { entries = recent_request_runs(runs_root, id, limit, roots); });
    if (!ran) co_return fail(ran.error());
  }
  std::string text;
  nlohmann::json runs = nlohmann::json::array();
  for (const auto& entry : entries) {
    if (!text.empty()) text += '\n';
    text += util::clip_text(request_history_line(entry), kLineChars, false);
    runs.push_back(history_entry_value(entry));
  }
  if (entries.empty()) text = "(no runs yet: request_run records them)";
  std::string note = fmt::format(
      "{} shown \xC2\xB7 request_evidence({{runId}}) writes one for a ticket.", entries.size());
  co_return tools::LabelledTextValue{std::string(kHistoryLabel), std::move(text), std::move(note),
                                     nlohmann::json{{"runs", std::move(runs)}}};
}

// --- request_evidence ---------------------------------------------------------------------------

Async<tools::ToolResult> request_evidence_tool(const tools::ToolCall& call) {
  auto run_id = tools::required_str_arg(call.args, "runId");
  if (!run_id) co_return fail(run_id.error());
  auto root = co_await request_tool_project(call.context, tools::arg_str(call.args, "project"));
  if (!root) co_return fail(root.error());
  const auto data_dir = request_data_dir(call.state());
  if (!data_dir) co_return fail("this host keeps no request runs");
  if (!*data_dir) co_return fail(data_dir->error());
  const fs::path runs_root = request_runs_dir(**data_dir);

  Result<RequestEvidenceExport> exported = fail("the evidence export did not run");
  auto ran = co_await call.state().run_blocking([&] {
    auto run = read_stored_run(runs_root, *run_id);
    if (!run) {
      exported = std::unexpected(run.error());
      return;
    }
    exported = export_request_evidence(*run, *root);
  });
  if (!ran) co_return fail(ran.error());
  if (!exported) co_return fail(exported.error());

  std::string note = fmt::format("{} files, {} bytes written to {}", exported->files.size(),
                                 exported->bytes, exported->dir);
  nlohmann::json data{{"bytes", exported->bytes},
                      {"dir", exported->dir},
                      {"files", exported->files},
                      {"jsonPath", exported->json_path},
                      {"markdownPath", exported->markdown_path},
                      {"runId", exported->run_id}};
  co_return tools::LabelledTextValue{std::string(kEvidenceLabel), exported->summary,
                                     std::move(note), std::move(data)};
}

void register_request_tools(tools::ToolRegistry& registry) {
  registry.add("request_run", request_run_entry);
  registry.add("request_history", request_history_tool);
  registry.add("request_evidence", request_evidence_tool);
}

}  // namespace velkor::requests
