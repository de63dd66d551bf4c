#include "savedexec/test_tools.hpp"

#include <boost/asio/awaitable.hpp>

#include "layout/viewport.hpp"
#include "runs/report_files.hpp"
#include "saved/approvals.hpp"
#include "savedexec/projects.hpp"
#include "savedexec/replay.hpp"
#include "util/fs.hpp"

namespace velkor::savedexec {
namespace fs = std::filesystem;
namespace {

// How many of the newest runs the last-run search looks at, and how many a test shows.
constexpr std::size_t kLastRunWindow = 1000;
constexpr std::size_t kRunsShown = 10;
constexpr std::size_t kStepsShown = 100;

constexpr std::string_view kListLabel =
    "the saved tests (names and tickets are written by agents and people)";
constexpr std::string_view kGetLabel =
    "a saved test (its source and names were written by agents or people)";

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> viewport_names(const saved::Meta& meta) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < meta.viewports.size(); ++i) {
    auto spec = layout::parse_viewport_spec(meta.viewports[i], "v");
    names.push_back(spec ? spec->name : "(invalid viewport " + std::to_string(i + 1) + ")");
  }
  return names;
}

// The listing of the chosen project (or of every known one), filtered by ticket.
std::vector<nlohmann::json> list_entries(const std::vector<saved::ProjectRoot>& known,
                                         const std::optional<fs::path>& chosen,
                                         const fs::path& runs_root,
                                         const std::optional<std::string>& ticket) {
  const auto runs = runs_root.empty() ? std::vector<model::RunBrief>{}
                                      : runs::list_run_briefs(runs_root, kLastRunWindow);
  const std::string filter = lower(ticket.value_or(""));
  std::vector<nlohmann::json> entries;
  for (const auto& root : known) {
    if (chosen && !util::same_path(root.path, *chosen)) continue;
    for (const auto& test : saved::list_saved_tests(saved::saved_tests_dir(root.path))) {
      if (!filter.empty() &&
          (!test.meta.ticket || lower(*test.meta.ticket).find(filter) == std::string::npos))
        continue;
      entries.push_back(saved_test_listing_value(test, std::nullopt, runs));
    }
  }
  return entries;
}

Async<tools::ToolResult> test_list_tool(const tools::ToolCall& call) {
  std::optional<fs::path> chosen;
  if (auto text = project_arg(call.args)) {
    auto resolved = co_await resolve_project(call.context, std::move(text));
    if (!resolved) co_return fail(resolved.error());
    if (*resolved) chosen = (*resolved)->path;
  } else {
    auto resolved = co_await resolve_project(call.context, std::nullopt);
    if (resolved && *resolved) chosen = (*resolved)->path;
  }
  const auto known = co_await known_projects(call.context);
  const fs::path runs_root = call.state().host_session().test_runs_dir();
  std::optional<std::string> ticket;
  if (const auto it = call.args.find("ticket"); it != call.args.end() && it->is_string())
    ticket = it->get<std::string>();
  std::vector<nlohmann::json> entries;
  auto ran = co_await call.state().run_blocking(
      [&] { entries = list_entries(known, chosen, runs_root, ticket); });
  if (!ran) co_return fail(ran.error());
  std::string text;
  for (const auto& entry : entries) text += (text.empty() ? "" : "\n") + test_list_line(entry);
  if (entries.empty()) text = "(no saved tests: save one with test_save)";
  std::string note = std::to_string(entries.size()) +
                     " shown · test_get(id) for the source and last runs, test_run(id) to replay, "
                     "test_open_in_velkor(id) for the user to watch it.";
  nlohmann::json value = nlohmann::json::object();
  value["tests"] = std::move(entries);
  co_return tools::LabelledTextValue{std::string(kListLabel), std::move(text), std::move(note),
                                     std::move(value)};
}

Async<tools::ToolResult> test_get_tool(const tools::ToolCall& call) {
  auto found = co_await find_saved_test_async(call.context, call.args);
  if (!found) co_return fail(found.error());
  const fs::path runs_root = call.state().host_session().test_runs_dir();
  nlohmann::json summary;
  auto ran = co_await call.state().run_blocking([&] {
    const auto runs = runs_root.empty()
                          ? std::vector<model::RunBrief>{}
                          : runs::list_test_run_briefs(runs_root, found->test.meta.id, kRunsShown);
    nlohmann::json briefs = nlohmann::json::array();
    for (const auto& brief : runs) briefs.push_back(runs::run_brief_to_value(brief));
    summary["test"] = saved_test_listing_value(found->test, found->root, runs);
    summary["source"] = found->test.source;
    summary["steps"] = saved::saved_test_step_names(found->test.source, kStepsShown);
    summary["runs"] = std::move(briefs);
  });
  if (!ran) co_return fail(ran.error());
  co_return tools::LabelledValue{std::string(kGetLabel), std::move(summary)};
}

}  // namespace

nlohmann::json saved_test_listing_value(const saved::SavedTest& test,
                                        const std::optional<fs::path>& project_root,
                                        const std::vector<model::RunBrief>& runs) {
  const saved::Meta& m = test.meta;
  nlohmann::json e = nlohmann::json::object();
  e["id"] = m.id;
  e["slug"] = m.id;
  e["name"] = m.name;
  e["temporary"] = m.temporary;
  e["credentials"] = m.credentials;
  e["record"] = std::string(model::record_mode_name(m.record));
  e["author"] = std::string(saved::test_author_name(m.author));
  e["readOnly"] = counts_as_read_only_approved(m);
  e["readOnlyDeclared"] = m.read_only;
  e["readOnlyApproved"] = m.read_only_approved;
  e["createdAt"] = m.created_at;
  e["updatedAt"] = m.updated_at;
  e["path"] = test.path.string();
  e["contentHash"] = saved::readonly_approval_digest(test);
  if (m.ticket) e["ticket"] = *m.ticket;
  if (m.expires_at) e["expiresAt"] = *m.expires_at;
  if (project_root)
    e["projectRoot"] = project_root->string();
  else if (m.project_root)
    e["projectRoot"] = *m.project_root;
  if (m.env) e["env"] = *m.env;
  for (const auto& run : runs) {
    if (run.testId != m.id) continue;
    e["lastRun"] = {{"runId", run.id},
                    {"status", run.stopped ? std::string("stopped")
                                           : std::string(model::run_status_name(run.status))},
                    {"at", run.startedAt},
                    {"durationMs", run.durationMs}};
    break;
  }
  if (auto names = viewport_names(m); !names.empty()) e["viewports"] = std::move(names);
  if (m.layout_check) e["layoutCheck"] = true;
  return e;
}

std::string test_list_line(const nlohmann::json& entry) {
  std::string line = entry.value("id", "");
  if (entry.value("temporary", false)) line += " [temporary]";
  if (entry.value("readOnly", false)) line += " [readOnly]";
  line += " " + entry.value("name", "");
  if (entry.contains("ticket")) line += " · " + entry["ticket"].get<std::string>();
  if (entry.contains("env")) line += " · env " + entry["env"].get<std::string>();
  std::string credentials;
  for (const auto& name : entry.value("credentials", nlohmann::json::array()))
    credentials += (credentials.empty() ? "" : ", ") + name.get<std::string>();
  if (!credentials.empty()) line += " · credentials " + credentials;
  return line;
}

void register_saved_test_tools(tools::ToolRegistry& registry) {
  registry.add("test_list", test_list_tool);
  registry.add("test_get", test_get_tool);
}

}  // namespace velkor::savedexec
