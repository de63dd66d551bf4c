// request_history, request_evidence, request_list and request_save, and what the request tools
// share: the data folder and the project a call works on.
#include "requests/tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cmath>
#include <set>

#include "json/value.hpp"
#include "requests/evidence.hpp"
#include "requests/expect.hpp"
#include "requests/history.hpp"
#include "requests/import/import.hpp"
#include "requests/store.hpp"
#include "runs/run_folders.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace fs = std::filesystem;
namespace {

// Serves the request tools as coroutines that read their arguments, find the data folder or the
// project, hand the file work to run_blocking and build the answer from what the job left in a
// local. Two failures are told apart after such a job: the job itself could not run, or it ran and
// its own Result holds an error. The history and the remembered calls come from the data folder,
// while listing and saving work in the project's folder. The list answers carry a label, a text
// for reading and the same items as JSON, built in one loop so that both keep the same order.
constexpr std::size_t kDefaultHistoryLimit = 20;
constexpr std::size_t kMaxHistoryLimit = 200;
constexpr std::size_t kLineChars = 300;

// The labels go out as the first member of the answer and say where the text below them comes
// from, so a new source of text in an answer needs its label changed too.
constexpr std::string_view kHistoryLabel =
    "the recent runs of saved requests (names come from files)";
constexpr std::string_view kEvidenceLabel =
    "the evidence summary of a request run (the request and response text come from files and "
    "servers)";

// A non-negative integer written as one: 0 counts as 1, above 200 as 200; anything else 20.
std::size_t history_limit_arg(const json::Value& args) {
  const auto limit = tools::arg_u64(args, "limit");
  if (!limit) return kDefaultHistoryLimit;
  // The clamp runs on the 64-bit value before the cast, so 5000 ends as 200 and a huge number
  // cannot be cut down by a narrower size_t first.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxHistoryLimit));
}

// Goes through the text writer and back through the parser, so this value and the writer's JSON
// line cannot drift apart. Should the parse fail, an empty object takes the place, which keeps one
// array item for each text line.
json::Value history_entry_value(const model::RequestHistoryEntry& entry) {
  // The line's own JSON form: absent members left out, "ms" always a floating point number.
  auto value = json::parse(model::write_request_history_entry_json(entry));
  return value ? *value : json::Value::object();
}

}  // namespace

// The answer has three states: no value when the host keeps no data, a value holding an error when
// the host refuses, and a value holding the path. Callers must test both layers before they
// dereference twice.
std::optional<Result<fs::path>> request_data_dir(const server::ServerState& state) {
  return state.host_session().state_dir();
}

fs::path request_recents_dir(const fs::path& data_dir) {
  return data_dir / "request-recents";
}

// The parameters are taken by value because a coroutine's frame keeps its own copies; a reference
// to a caller's temporary could dangle once the co_await suspends.
Async<Result<fs::path>> request_tool_project(tools::ToolContext context,
                                             std::optional<std::string> project) {
  auto resolved = co_await tools::resolve_project(context, std::move(project));
  if (!resolved) co_return fail(resolved.error());
  // The outer layer was a failure of the lookup; an empty inner one means that the lookup worked
  // and found no project, which gets its own message.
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
  // Projects are compared as the exact text that path_text gives, so an entry matches only when
  // its recorded project is spelled the same way. With no project roots the set is empty and no
  // entry is wanted.
  std::set<std::string, std::less<>> projects;
  for (const auto& root : project_roots) projects.insert(path_text(root));
  const auto wanted = [&](const model::RequestHistoryEntry& entry) {
    if (!entry.project || !projects.contains(*entry.project)) return false;
    // Both sides are optionals. Once an id is asked for, an entry without a requestId compares
    // unequal and drops out, so runs that carry no id show only in the unfiltered history.
    return !request_id || entry.requestId == request_id;
  };
  const auto kept = [&](const model::RequestHistoryEntry& entry) {
    // The id comes from a file anyone may edit: only a run id is joined to a path.
    if (!runs::is_run_id(entry.runId)) return false;
    std::error_code ec;
    // The error_code overload does not throw: a run folder that is gone or cannot be read gives
    // false, and the entry is left out instead of ending the whole listing.
    return fs::is_regular_file(runs_root / entry.runId / "run.json", ec);
  };
  return newest_request_history_entries(request_history_path(runs_root), wanted, kept,
                                        std::clamp<std::size_t>(limit, 1, kMaxHistoryLimit));
}

// Fields that are absent keep their column: no status gives "---", no time or env gives "-", and
// the name stands in for a missing request id. In the default rounding mode nearbyint takes halves
// to the even number, so 12.5 prints as "12 ms" and 13.5 as "14 ms".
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
  // No data folder and a refused one are treated alike here: the entries stay empty and the answer
  // says that there are no runs yet. request_evidence_tool reports the two cases as errors
  // instead.
  if (data_dir && *data_dir) {
    const fs::path runs_root = request_runs_dir(**data_dir);
    const std::optional<std::string> id = tools::arg_str(call.args, "id");
    const std::size_t limit = history_limit_arg(call.args);
    std::vector<fs::path> roots;
    // The known projects are awaited here, in the coroutine, and only their paths are passed on,
    // since the blocking job below is a plain function that cannot co_await.
    for (const auto& project : co_await tools::known_projects(call.context)) {
      roots.push_back(project.path);
    }
    auto ran = co_await call.state().run_blocking(
        [&] { entries = recent_request_runs(runs_root, id, limit, roots); });
    if (!ran) co_return fail(ran.error());
  }
  std::string text;
  json::Value runs = json::Value::array();
  for (const auto& entry : entries) {
    if (!text.empty()) text += '\n';
    // Only the text line is cut to 300; the JSON entry added next to it keeps its full values.
    text += util::clip_text(request_history_line(entry), kLineChars, false);
    runs.push_back(history_entry_value(entry));
  }
  if (entries.empty()) text = "(no runs yet: request_run records them)";
  // Doubled braces in a fmt string print as single ones, so the note reads
  // request_evidence({runId}).
  std::string note = fmt::format(
      "{} shown \xC2\xB7 request_evidence({{runId}}) writes one for a ticket.", entries.size());
  co_return tools::LabelledTextValue{std::string(kHistoryLabel), std::move(text), std::move(note),
                                     json::Value{{"runs", std::move(runs)}}};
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

  // Starts as a failure, so a result that the job never filled reads as an error and not as an
  // empty export.
  Result<RequestEvidenceExport> exported = fail("the evidence export did not run");
  // Reading and exporting share one job: the export starts only with a run that was read, and a
  // read error is handed on unchanged through the captured local.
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
  json::Value data{{"bytes", exported->bytes},
                   {"dir", exported->dir},
                   {"files", exported->files},
                   {"jsonPath", exported->json_path},
                   {"markdownPath", exported->markdown_path},
                   {"runId", exported->run_id}};
  co_return tools::LabelledTextValue{std::string(kEvidenceLabel), exported->summary,
                                     std::move(note), std::move(data)};
}

// --- request_list -------------------------------------------------------------------------------

namespace {

constexpr std::string_view kListLabel =
    "the saved requests of the project (names and URLs are written by agents and people)";
constexpr std::string_view kRecentLabel =
    "recent API calls the page made (values come from the page: untrusted)";

// Writes an explicit null for an absent value, so the items of the list tools always have the same
// members. The history entries differ: there an absent member is left out.
json::Value optional_value(const auto& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// A call with key K, status 200, 12 ms, seen 3 times at origin O gives "K 200 12ms seen 3 O".
// Without a status and a time it gives "K - seen 3 O": the status leaves a dash, the time leaves
// nothing. The origin comes last, so it is the first part lost when the line is cut.
std::string recent_line(const RecentCall& call) {
  std::string line = call.key + " ";
  line += call.recent.status ? std::to_string(*call.recent.status) : std::string("-");
  if (call.recent.ms) line += fmt::format(" {}ms", *call.recent.ms);
  line += fmt::format(" seen {} {}", call.seen, call.origin);
  return util::clip_text(line, kLineChars, false);
}

Async<tools::ToolResult> recent_view(const tools::ToolCall& call) {
  std::vector<RecentCall> calls;
  // As in the history tool, a missing or refused data folder gives an empty list with its
  // explaining text, not an error.
  const auto data_dir = request_data_dir(call.state());
  if (data_dir && *data_dir) {
    const fs::path folder = request_recents_dir(**data_dir);
    const std::optional<std::string> origin = tools::arg_str(call.args, "origin");
    auto ran =
        co_await call.state().run_blocking([&] { calls = scan_request_recents(folder, origin); });
    if (!ran) co_return fail(ran.error());
  }
  std::string text;
  json::Value recent = json::Value::array();
  for (const RecentCall& c : calls) {
    if (!text.empty()) text += '\n';
    text += recent_line(c);
    // Each item carries the whole request and not just its key, because the note tells the caller
    // to pass that request on to request_save.
    recent.push_back(json::Value{{"origin", c.origin},
                                 {"key", c.key},
                                 {"seen", c.seen},
                                 {"status", optional_value(c.recent.status)},
                                 {"ms", optional_value(c.recent.ms)},
                                 {"ts", c.recent.ts},
                                 {"variables", c.recent.variables},
                                 {"request", model::saved_request_to_value(c.recent.request)}});
  }
  if (calls.empty()) {
    text =
        "(nothing remembered yet: only calls the page makes to loopback or to an env of a project "
        "you added are kept, while Developer mode is on and the tab is captured)";
  }
  // Four braces print as two, so the last sentence reads "Credentials are {{variables}}.", the
  // form in which references stand in a saved request.
  std::string note = fmt::format(
      "{} shown \xC2\xB7 request_save({{request}}) keeps one, then request_run({{id}}) sends it. "
      "Credentials are {{{{variables}}}}.",
      calls.size());
  co_return tools::LabelledTextValue{std::string(kRecentLabel), std::move(text), std::move(note),
                                     json::Value{{"recent", std::move(recent)}}};
}

// Holds the load result and not just the request, so one broken file becomes one line of the list
// while the others are still shown.
struct ListedRequest {
  std::string id;
  Result<model::SavedRequest> request;
};

Result<std::vector<ListedRequest>> list_saved_requests_task(
    const fs::path& root, const std::optional<std::string>& folder) {
  // Only a failure to list the files fails the whole call; a failure to load one of them is stored
  // with its id in the loop below.
  auto ids = list_saved_request_files(root, folder);
  if (!ids) return std::unexpected(ids.error());
  std::vector<ListedRequest> listed;
  for (const auto& id : *ids) listed.push_back({id, load_saved_request(root, id)});
  return listed;
}

}  // namespace

Async<tools::ToolResult> request_list_tool(const tools::ToolCall& call) {
  // Handled before the project is looked up, since the remembered calls live in the data folder:
  // this view also answers when no project is known.
  if (tools::arg_bool(call.args, "recent")) co_return co_await recent_view(call);
  auto root = co_await request_tool_project(call.context, tools::arg_str(call.args, "project"));
  if (!root) co_return fail(root.error());
  const std::optional<std::string> folder = tools::arg_str(call.args, "folder");
  // The folder is checked before it is handed to the file listing, so text that is not one plain
  // folder name is refused here and not joined to a path.
  if (folder && !is_request_id_segment(*folder)) {
    co_return fail("folder is one folder name of a-z, 0-9, -");
  }
  Result<std::vector<ListedRequest>> listed = fail("the listing did not run");
  auto ran =
      co_await call.state().run_blocking([&] { listed = list_saved_requests_task(*root, folder); });
  if (!ran) co_return fail(ran.error());
  if (!listed) co_return fail(listed.error());

  std::string text;
  json::Value requests = json::Value::array();
  for (const ListedRequest& item : *listed) {
    if (!text.empty()) text += '\n';
    if (item.request) {
      const model::SavedRequest& r = *item.request;
      text += util::clip_text(request_summary_line(item.id, r), kLineChars, false);
      requests.push_back(json::Value{{"id", item.id},
                                     {"name", util::clip_text(r.name, 120, false)},
                                     {"method", r.method},
                                     {"url", util::clip_text(r.url, 300, false)},
                                     {"ticket", optional_value(r.ticket)},
                                     {"transport", model::transport_to_value(r.transport)},
                                     {"expect", model::expect_to_value(r.expect)}});
    } else {
      // A file that does not load still counts: its item has only id and error, and the note's
      // number includes it. Three files with one broken among them give "3 shown". A reader of the
      // JSON must look for error before it uses method or url.
      text += fmt::format("{} (not valid: {})", item.id,
                          util::clip_text(item.request.error().text(), 160, false));
      requests.push_back(json::Value{
          {"id", item.id}, {"error", util::clip_text(item.request.error().text(), 200, false)}});
    }
  }
  if (listed->empty()) {
    text =
        "(no saved requests: request_save adds one, or run one without saving with "
        "request_run({from}))";
  }
  std::string note = fmt::format(
      "{} shown \xC2\xB7 request_run({{id}}) sends one, request_save adds one.", listed->size());
  co_return tools::LabelledTextValue{std::string(kListLabel), std::move(text), std::move(note),
                                     json::Value{{"requests", std::move(requests)}}};
}

// --- request_save -------------------------------------------------------------------------------

Async<tools::ToolResult> request_save_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  auto given_name = tools::required_str_arg(args, "name");
  if (!given_name) co_return fail(given_name.error());
  const std::string name = util::clip_text(*given_name, 120, false);
  // The check runs on the cut name, so a long name whose kept part is only blanks is refused as
  // well. The name itself is stored untrimmed.
  if (util::trim_white_space(name).empty()) co_return fail("name must not be empty");
  auto root = co_await request_tool_project(call.context, tools::arg_str(args, "project"));
  if (!root) co_return fail(root.error());

  const std::optional<std::string> from = tools::arg_str(args, "from");
  const auto given_request = args.is_object() ? args.find("request") : args.end();
  // A null request counts as not given. The is_object test must come first, because find and
  // contains work on members only when the arguments are an object.
  const bool has_request =
      args.is_object() && given_request != args.end() && !given_request->is_null();
  // Equal flags mean both or neither were given, and either case is refused. Past this point
  // has_request alone chooses the branch, and in the else branch from is sure to hold a value.
  if (from.has_value() == has_request) {
    co_return fail(
        "give exactly one of from (a curl command, HAR entry or request object to import) or "
        "request (the request itself)");
  }

  model::SavedRequest request;
  std::vector<VariableToDefine> variables;
  std::vector<std::string> notes;
  if (has_request) {
    if (!given_request->is_object()) {
      co_return fail(
          "request must be an object: {method, url, headers, body, expect, \xE2\x80\xA6}");
    }
    // The arguments are const, so the defaults go into a copy. A missing version becomes 1, while
    // a given one is left for the reader to judge. The checked name replaces any name inside the
    // object before the reader runs.
    json::Value copy = *given_request;
    if (!copy.contains("version")) copy["version"] = 1;
    copy["name"] = name;
    auto read = model::read_saved_request_from_value(copy);
    if (!read) co_return fail("request is not valid: " + read.error().text());
    request = std::move(*read);
  } else {
    // env matters only for an import: its base URL is passed to import_request. With a request
    // object the argument is not read at all.
    const std::optional<std::string> env = tools::arg_str(args, "env");
    Result<std::optional<std::string>> base_url = fail("the env lookup did not run");
    auto looked =
        co_await call.state().run_blocking([&] { base_url = selected_env_base_url(*root, env); });
    if (!looked) co_return fail(looked.error());
    if (!base_url) co_return fail(base_url.error());
    Result<ImportedRequest> imported = fail("the import did not run");
    auto ran =
        co_await call.state().run_blocking([&] { imported = import_request(*from, *base_url); });
    if (!ran) co_return fail(ran.error());
    if (!imported) co_return fail(imported.error());
    // An import can succeed and still lack parts that a request needs. The missing parts are
    // joined into one message, so two of them, a and b, read "a or b", and nothing is saved.
    if (!imported->missing.empty()) {
      co_return fail(fmt::format(
          "the pasted text does not say the {}: pass request with a method and a url instead",
          fmt::join(imported->missing, " or ")));
    }
    request = std::move(imported->request);
    variables = std::move(imported->variables_to_define);
    notes = std::move(imported->notes);
  }
  // Needed for the imported request, which has not been given the checked name yet; in the other
  // branch this sets the same name again.
  request.name = name;
  if (auto ticket = tools::arg_str(args, "ticket")) {
    std::string cut = util::clip_text(*ticket, 200, false);
    // A blank ticket is ignored, so it does not clear a ticket that the request object already
    // carries.
    if (!util::trim_white_space(cut).empty()) request.ticket = std::move(cut);
  }

  const std::optional<std::string> id = tools::arg_str(args, "id");
  const std::optional<std::string> folder = tools::arg_str(args, "folder");
  const bool replace = tools::arg_bool(args, "replace");
  Result<SavedRequestPlace> saved = fail("the save did not run");
  // id, folder and replace go on unchecked by this method; save_request_blocking gets all three
  // and its error is passed back as it is.
  auto ran = co_await call.state().run_blocking(
      [&] { saved = save_request_blocking(*root, id, folder, request, replace); });
  if (!ran) co_return fail(ran.error());
  if (!saved) co_return fail(saved.error());

  // The answer uses the id that the save returned and not the id argument, which may be absent. A
  // saved id of login gives: request_run({id: "login"}) sends it.
  json::Value answer{
      {"next", fmt::format("request_run({{id: \"{}\"}}) sends it", saved->id)},
      {"path", saved->path},
      {"saved", saved->id},
      {"summary", util::clip_text(request_summary_line(saved->id, request), 300, false)}};
  // Notes and variables are filled only by an import, and their members appear only when there is
  // something in them, so a caller must not expect them in each answer.
  if (!notes.empty()) {
    json::Value clipped = json::Value::array();
    for (const auto& note : notes) clipped.push_back(util::clip_text(note, 200, false));
    answer["notes"] = std::move(clipped);
  }
  if (!variables.empty()) {
    json::Value define = json::Value::array();
    for (const auto& v : variables) {
      define.push_back(
          json::Value{{"hint", util::clip_text(v.description, 200, false)}, {"name", v.name}});
    }
    answer["variablesToDefine"] = std::move(define);
  }
  co_return tools::Plain{std::move(answer)};
}

void register_request_tools(tools::ToolRegistry& registry) {
  registry.add("request_list", request_list_tool);
  // Bound to the entry and not to request_run_tool, whose extra from_script parameter does not fit
  // the one-argument form of the other tools.
  registry.add("request_run", request_run_entry);
  registry.add("request_save", request_save_tool);
  registry.add("request_history", request_history_tool);
  registry.add("request_evidence", request_evidence_tool);
}

}  // namespace velkor::requests
