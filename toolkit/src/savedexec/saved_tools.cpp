/*
 * Implements the tools that list, show, save and delete saved tests. Handlers read their arguments
 * on the coroutine and move file work to the blocking pool, so failures come in two layers: the
 * pool's and the task's own. Saving runs a chain of checks (name, script, header options, project,
 * env, credentials) and writes only after the last one passes; the header it builds is completed
 * step by step along the way. Listing and showing share one JSON form of a test, from which the
 * text lines of the list are also made.
 */
#include "savedexec/saved_tools.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cerrno>

#include "json/value_fwd.hpp"
#include "layout/viewport.hpp"
#include "project/config.hpp"
#include "project/secrets.hpp"
#include "runs/report_files.hpp"
#include "runs/run_folders.hpp"
#include "sandbox/compile_check.hpp"
#include "saved/approvals.hpp"
#include "savedexec/replay.hpp"
#include "savedexec/script_tool.hpp"
#include "server/readers.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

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

// The header keeps viewports as raw JSON, so they are parsed again here. One that does not parse
// keeps its place under a 1-based placeholder: if the second of three is bad, the middle name is
// "(invalid viewport 2)".
std::vector<std::string> viewport_names(const saved::Meta& meta) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < meta.viewports.size(); ++i) {
    auto spec = project::parse_viewport_spec(meta.viewports[i], "v");
    names.push_back(spec ? spec->name : "(invalid viewport " + std::to_string(i + 1) + ")");
  }
  return names;
}

// The listing of the chosen project (or of every known one), filtered by ticket.
std::vector<json::Value> list_entries(const std::vector<saved::ProjectRoot>& known,
                                      const std::optional<fs::path>& chosen,
                                      const fs::path& runs_root,
                                      const std::optional<std::string>& ticket) {
  // The runs are read once and shared by all the tests of the listing. A test whose latest run
  // lies outside this window is therefore listed without a last run, and an empty runs root gives
  // no runs at all.
  const auto runs = runs_root.empty() ? std::vector<model::RunBrief>{}
                                      : runs::list_run_briefs(runs_root, kLastRunWindow);
  // Both sides are lowered in ASCII and compared as a substring, so "abc-1" also finds "ABC-12".
  // An absent or empty ticket lets every test through; any other filter drops the tests that have
  // no ticket.
  const std::string filter = util::ascii_lower(ticket.value_or(""));
  std::vector<json::Value> entries;
  for (const auto& root : known) {
    // The loop walks the known projects only, so a chosen folder that is not among them yields an
    // empty list, not an error.
    if (chosen && !util::same_path(root.path, *chosen)) continue;
    for (const auto& test : saved::list_saved_tests(saved::saved_tests_dir(root.path))) {
      if (!filter.empty() &&
          (!test.meta.ticket ||
           util::ascii_lower(*test.meta.ticket).find(filter) == std::string::npos))
        continue;
      // No project root is passed, so the entry shows the header's own root when it has one.
      entries.push_back(saved_test_listing_value(test, std::nullopt, runs));
    }
  }
  return entries;
}

Async<tools::ToolResult> test_list_tool(const tools::ToolCall& call) {
  std::optional<fs::path> chosen;
  // A project that the call names must resolve, or the call fails. Without one, the session's
  // project is only a preference: if that lookup fails or finds nothing, `chosen` stays empty and
  // the tests of all known projects are listed.
  if (auto text = tools::project_arg(call.args)) {
    auto resolved = co_await tools::resolve_project(call.context, std::move(text));
    if (!resolved) co_return fail(resolved.error());
    if (*resolved) chosen = (*resolved)->path;
  } else {
    auto resolved = co_await tools::resolve_project(call.context, std::nullopt);
    if (resolved && *resolved) chosen = (*resolved)->path;
  }
  const auto known = co_await tools::known_projects(call.context);
  const fs::path runs_root = call.state().host_session().test_runs_dir();
  std::optional<std::string> ticket;
  // A ticket that is not a string is ignored, which is the same as giving no filter.
  if (const auto it = call.args.find("ticket"); it != call.args.end() && it->is_string())
    ticket = it->get<std::string>();
  std::vector<json::Value> entries;
  auto ran = co_await call.state().run_blocking(
      [&] { entries = list_entries(known, chosen, runs_root, ticket); });
  if (!ran) co_return fail(ran.error());
  // The text, the note's count and the structured value all come from the same entries. The first
  // two must be made before `entries` is moved into the value below.
  std::string text;
  for (const auto& entry : entries) text += (text.empty() ? "" : "\n") + test_list_line(entry);
  if (entries.empty()) text = "(no saved tests: save one with test_save)";
  std::string note = std::to_string(entries.size()) +
                     " shown · test_get(id) for the source and last runs, test_run(id) to replay, "
                     "test_open_in_velkor(id) for the user to watch it.";
  json::Value value = json::Value::object();
  value["tests"] = std::move(entries);
  co_return tools::LabelledTextValue{std::string(kListLabel), std::move(text), std::move(note),
                                     std::move(value)};
}

Async<tools::ToolResult> test_get_tool(const tools::ToolCall& call) {
  auto found = co_await tools::find_saved_test_async(call.context, call.args);
  if (!found) co_return fail(found.error());
  const fs::path runs_root = call.state().host_session().test_runs_dir();
  // Starts as JSON null and turns into an object at the first key set in the task.
  json::Value summary;
  // Here the runs are looked up for this one test id, so its history does not depend on the window
  // that the listing uses. The same briefs serve twice: as the "runs" array and as the source of
  // the entry's last run.
  auto ran = co_await call.state().run_blocking([&] {
    const auto runs = runs_root.empty()
                          ? std::vector<model::RunBrief>{}
                          : runs::list_test_run_briefs(runs_root, found->test.meta.id, kRunsShown);
    json::Value briefs = json::Value::array();
    for (const auto& brief : runs) briefs.push_back(runs::run_brief_to_value(brief));
    summary["test"] = saved_test_listing_value(found->test, found->root, runs);
    summary["source"] = found->test.source;
    summary["steps"] = saved::saved_test_step_names(found->test.source, kStepsShown);
    summary["runs"] = std::move(briefs);
  });
  if (!ran) co_return fail(ran.error());
  co_return tools::LabelledValue{std::string(kGetLabel), std::move(summary)};
}

// The first credential the script uses that the configuration does not declare.
std::optional<std::string> undeclared_credential(const project::ProjectConfig& config,
                                                 const std::optional<fs::path>& root,
                                                 std::string_view script) {
  // Stops at the first missing name. If the script uses `admin` and `guest` and only `admin` is
  // declared, the message names `guest` and ends with "(declared: admin)". An empty configuration
  // makes any credential the script uses a refusal.
  for (const auto& name : saved::script_credential_refs(script)) {
    if (config.credentials.contains(name)) continue;
    std::string declared;
    for (const auto& [key, _] : config.credentials)
      declared += (declared.empty() ? "" : ", ") + key;
    return "the script uses credential " + util::quote_name(name) + ", which " +
           (root ? root->string() + "/.velkor/config.json" : std::string("no project config")) +
           " does not declare (declared: " + (declared.empty() ? "none" : declared) +
           "). Add it to .velkor/config.json with secret references, never values.";
  }
  return std::nullopt;
}

// The saved test's name: its "name", cut to 120 characters, not blank.
Result<std::string> save_name(const json::Value& args) {
  const auto name_arg = args.find("name");
  if (name_arg == args.end() || !name_arg->is_string())
    return fail("missing string argument `name`");
  // The blank check trims only for the test; the name that is returned keeps its outer spaces.
  std::string name = util::clip_text(name_arg->get_ref<const std::string&>(), 120, false);
  if (util::trim_white_space(name).empty()) return fail("name must not be empty");
  return name;
}

// The script to save: its "script", at most 100,000 characters, and one that parses (checked on
// the blocking pool).
Async<Result<std::string>> save_script(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  const auto script_arg = args.find("script");
  if (script_arg == args.end() || !script_arg->is_string())
    co_return fail("missing string argument `script`");
  std::string script = script_arg->get<std::string>();
  // Counts Unicode scalars, not bytes, so non-ASCII text is not charged extra. A script of exactly
  // the limit passes. The check comes before the parse, so an oversized script never reaches the
  // engine.
  if (util::scalar_count(script) > kMaxScriptChars)
    co_return fail("script longer than " + std::to_string(kMaxScriptChars) + " characters");
  // Empty means that the script parsed. A pool failure is reported separately, so it is not
  // mistaken for a syntax error.
  std::optional<std::string> compile_error;
  auto compiled = co_await call.state().run_blocking(
      [&] { compile_error = sandbox::check_script_compiles(script); });
  if (!compiled) co_return fail(compiled.error());
  if (compile_error) co_return fail("the script does not parse: " + *compile_error);
  co_return script;
}

// The header fields the call sets itself: its ticket, record mode and viewports.
Result<saved::Meta> save_header_options(const json::Value& args) {
  // Options that are not given keep the defaults of `Meta`. The three differ on bad input: a blank
  // or non-string ticket is dropped silently, an unknown record mode refuses the save, and so does
  // a viewport list that does not parse.
  saved::Meta meta;
  if (const auto it = args.find("ticket"); it != args.end() && it->is_string()) {
    std::string ticket = util::clip_text(it->get_ref<const std::string&>(), 200, false);
    if (!util::trim_white_space(ticket).empty()) meta.ticket = std::move(ticket);
  }
  if (const auto it = args.find("record"); it != args.end() && it->is_string()) {
    auto mode = server::parse_record_mode(it->get_ref<const std::string&>());
    if (!mode) return fail("record must be 'off', 'steps', 'actions' or 'video'");
    meta.record = *mode;
  }
  if (const auto it = args.find("viewports"); it != args.end() && !it->is_null()) {
    auto checked = project::parse_viewport_list(*it, "viewports");
    if (!checked) return fail(checked.error());
    // The parsed list serves only as a check. The header stores the caller's raw items, which is
    // the form `viewport_names` reads back.
    for (const auto& item : *it) meta.viewports.push_back(item);
  }
  return meta;
}

// The project a test is saved into, and its configuration (empty without one).
struct SaveProject {
  SaveProject() = default;  // no aggregate: g++ 12 miscompiles aggregates in coroutines
  std::optional<fs::path> root;
  project::ProjectConfig config;
};

// The project the call names (or the session's), refused when there is none and the test is
// not temporary; its configuration is read on the blocking pool.
Async<Result<SaveProject>> save_project(const tools::ToolCall& call, bool temporary) {
  // The result has two levels: an error if the project cannot be resolved, and an empty value if
  // there is simply none.
  auto resolved = co_await tools::resolve_project(call.context, tools::project_arg(call.args));
  if (!resolved) co_return fail(resolved.error());
  SaveProject project;
  if (*resolved) project.root = (*resolved)->path;
  // From here on, a call that is not temporary is known to have a root; `test_save_tool` relies on
  // that when it dereferences it.
  if (!project.root && !temporary)
    co_return fail(
        "no project to save into: save it with temporary: true, or ask the user to add the project "
        "folder in Velkor → Settings → Developer → Projects (or connect from a client whose roots "
        "include the repo)");
  if (project.root) {
    const fs::path root = *project.root;
    // Three outcomes are possible: an error for a configuration that fails to load, an empty
    // optional when there is none, or the configuration. The empty case is no failure and leaves
    // `project.config` at its default.
    Result<std::optional<project::ProjectConfig>> loaded = std::optional<project::ProjectConfig>{};
    auto ran =
        co_await call.state().run_blocking([&] { loaded = project::load_project_config(root); });
    if (!ran) co_return fail(ran.error());
    if (!loaded) co_return fail(loaded.error());
    if (*loaded) project.config = std::move(**loaded);
  }
  co_return project;
}

// The header's env from the call's "env": a URL becomes its baseUrl, a name must be one of the
// configuration's envs.
Result<Done> set_header_env(saved::Meta& meta, const project::ProjectConfig& config,
                            const json::Value& args) {
  // At most one of `base_url` and `env` is set. The URL reading is tried first, so text that reads
  // as a URL is never looked up as an env name. Without a string "env" the header is left alone.
  const auto it = args.find("env");
  if (it == args.end() || !it->is_string()) return Done{};
  const std::string env = it->get<std::string>();
  if (project::env_from_url(env)) {
    meta.base_url = env;
    return Done{};
  }
  // The selected env is used only to prove that the name exists; the header stores the name, so a
  // replay looks up the env's settings again.
  auto selected = project::select_env(config, env);
  if (!selected) return fail(selected.error());
  meta.env = env;
  return Done{};
}

// Writes the test into the project's folder on the blocking pool: as a new id made from its
// name, or in place of the test of that name (keeping when it was first made).
Async<Result<fs::path>> write_test_file(const tools::ToolCall& call, const fs::path& folder,
                                        saved::Meta& meta, const std::string& script,
                                        bool replace) {
  // Starts as a failure, so the outcome is an error unless the task gets as far as the write.
  Result<fs::path> written = fail("the save did not run");
  auto ran = co_await call.state().run_blocking([&] {
    // The id is set through the reference to the caller's header, which later reads it for the
    // answer. It must be set before the write, and the earlier test must be loaded before it is
    // overwritten. If no earlier test loads, the creation time the caller set stays.
    if (replace) {
      meta.id = runs::slugify_name(meta.name);
      if (auto earlier = saved::load_saved_test(folder, meta.id))
        meta.created_at = earlier->meta.created_at;
    } else {
      // Without `replace`, the id is chosen against the tests already in the folder, so a second
      // test of the same name gets an id of its own.
      meta.id = saved::unique_saved_test_id(meta.name, {folder});
    }
    written = saved::write_saved_test(folder, meta, script, replace);
  });
  if (!ran) co_return fail(ran.error());
  co_return written;
}

// The configuration's warnings, then what the saved test should know: local secrets git would
// commit, what readOnly does not do, and a script without its own velkor.test.
Async<std::vector<std::string>> save_warnings(const tools::ToolCall& call,
                                              const SaveProject& project, const saved::Meta& meta,
                                              const std::string& script) {
  std::vector<std::string> warnings = project.config.warnings;
  // Requires a project with a root. The caller has refused temporary saves by now, and
  // `save_project` refuses other saves without a root.
  const fs::path root = *project.root;
  bool secrets_exposed = false;
  // The test is already written at this point, so a failure of this task only leaves out the
  // warning and does not turn the save into an error. Git's ignore rules are consulted only if the
  // local secrets file exists.
  auto checked = co_await call.state().run_blocking([&] {
    secrets_exposed =
        project::local_secrets_file_exists(root) && project::secrets_file_not_git_ignored(root);
  });
  if (checked && secrets_exposed)
    warnings.push_back(
        ".velkor/secrets.local.json is not ignored by git: add it to .gitignore before committing");
  if (meta.read_only)
    warnings.push_back(
        "readOnly is only your request: a protected env still refuses this test until the user "
        "approves it as read-only in Velkor. Saving it again clears that approval");
  // A plain text search, not a parse: the exact characters decide, so the name followed by a space
  // before the bracket counts as no call.
  if (script.find("velkor.test(") == std::string::npos)
    warnings.push_back(
        "the script does not call velkor.test: a run wraps it in one test named after the saved "
        "test (use velkor.step inside for per-step evidence)");
  co_return warnings;
}

// "temporary" and "expiresAt" are constants because temporary saves are refused before an answer
// is built. The header must already hold its final id, which the suggested next calls quote.
json::Value saved_test_answer(const saved::Meta& meta, const fs::path& path,
                              std::vector<std::string> warnings) {
  json::Value answer = json::Value::object();
  answer["credentials"] = meta.credentials;
  answer["expiresAt"] = nullptr;
  answer["id"] = meta.id;
  answer["next"] = "test_run({id: \"" + meta.id + "\"}) replays it; test_open_in_velkor({id: \"" +
                   meta.id + "\"}) opens it in Velkor so the user can watch it with ▶ Play";
  answer["path"] = path.string();
  answer["readOnly"] = meta.read_only;
  answer["readOnlyApproved"] = false;
  answer["temporary"] = false;
  answer["warnings"] = std::move(warnings);
  return answer;
}

// The order of the checks matters: env and credentials need the configuration that `save_project`
// loads. Nothing is written before all of them pass, so a refused call leaves the folder as it
// was.
Async<tools::ToolResult> test_save_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  auto name = save_name(args);
  if (!name) co_return fail(name.error());
  auto script = co_await save_script(call);
  if (!script) co_return fail(script.error());
  auto meta = save_header_options(args);
  if (!meta) co_return fail(meta.error());
  const bool temporary = tools::arg_bool(args, "temporary");
  const bool replace = tools::arg_bool(args, "replace");
  auto project = co_await save_project(call, temporary);
  if (!project) co_return fail(project.error());
  if (auto set = set_header_env(*meta, project->config, args); !set) co_return fail(set.error());
  if (auto refusal = undeclared_credential(project->config, project->root, *script))
    co_return fail(*refusal);
  // Comes after the checks above, so a temporary save with an undeclared credential gets the
  // credential's message first. Past this line the root is known to be set.
  if (temporary) co_return fail("this Velkor has no folder for temporary tests");
  const fs::path folder = saved::saved_tests_dir(*project->root);

  // One reading serves both times, so a new test has equal creation and update times. With
  // `replace`, the write puts the earlier creation time back.
  const std::int64_t now = util::now_unix_ms();
  meta->version = 1;
  meta->name = *name;
  // Taken from the script, not from the arguments, by the same scan as the check above, so each
  // name recorded here is one the configuration declares.
  meta->credentials = saved::script_credential_refs(*script);
  // The agent author matters for approval: a readonly test by a human counts as approved by
  // itself, while this one needs `readOnlyApproved` as well.
  meta->author = saved::TestAuthor::agent;
  meta->client = call.state().session_display_name(call.context.session_id);
  meta->updated_at = now;
  meta->created_at = now;
  meta->read_only = tools::arg_bool(args, "readOnly");
  meta->layout_check = tools::arg_bool(args, "layoutCheck");
  auto written = co_await write_test_file(call, folder, *meta, *script, replace);
  if (!written) co_return fail(written.error());

  auto warnings = co_await save_warnings(call, *project, *meta, *script);
  co_return tools::Plain{saved_test_answer(*meta, *written, std::move(warnings))};
}

// Only a project test needs `confirm`; a temporary one is deleted at once. The refusal names the
// id and path, so the caller can see what would be lost before asking again.
Async<tools::ToolResult> test_delete_tool(const tools::ToolCall& call) {
  auto found = co_await tools::find_saved_test_async(call.context, call.args);
  if (!found) co_return fail(found.error());
  const fs::path path = found->test.path;
  if (!found->test.meta.temporary && !tools::arg_bool(call.args, "confirm"))
    co_return fail(found->test.meta.id + " is a project test (versioned in the repo at " +
                   path.string() + "): pass confirm: true to delete it");
  std::error_code removed;
  // The name itself goes, never what a link put there in the meantime might point to.
  auto ran = co_await call.state().run_blocking([&] {
    // `errno` belongs to the thread, so it has to be read here on the pool thread, directly after
    // the call. A path that is already gone is reported as a failed delete too.
    if (::unlink(path.c_str()) != 0) removed = std::error_code(errno, std::generic_category());
  });
  if (!ran) co_return fail(ran.error());
  if (removed) co_return fail("could not delete: " + removed.message());
  co_return tools::Plain{json::Value{{"deleted", found->test.meta.id}, {"path", path.string()}}};
}

}  // namespace

// Optional fields are left out when unset, not written as null, so readers must test for the key.
// Both the listing and the single view use this form.
json::Value saved_test_listing_value(const saved::SavedTest& test,
                                     const std::optional<fs::path>& project_root,
                                     const std::vector<model::RunBrief>& runs) {
  const saved::Meta& m = test.meta;
  json::Value e = json::Value::object();
  e["id"] = m.id;
  e["slug"] = m.id;
  e["name"] = m.name;
  e["temporary"] = m.temporary;
  e["credentials"] = m.credentials;
  e["record"] = std::string(model::record_mode_name(m.record));
  e["author"] = std::string(saved::test_author_name(m.author));
  // "readOnly" is the effective state, the next two are the raw header flags. An agent's test that
  // declares readonly without approval has "readOnly" false and "readOnlyDeclared" true.
  e["readOnly"] = counts_as_read_only_approved(m);
  e["readOnlyDeclared"] = m.read_only;
  e["readOnlyApproved"] = m.read_only_approved;
  e["createdAt"] = m.created_at;
  e["updatedAt"] = m.updated_at;
  e["path"] = test.path.string();
  e["contentHash"] = saved::readonly_approval_digest(test);
  if (m.ticket) e["ticket"] = *m.ticket;
  if (m.expires_at) e["expiresAt"] = *m.expires_at;
  // The caller's root wins over the one recorded in the header; with neither, the key is absent.
  if (project_root)
    e["projectRoot"] = project_root->string();
  else if (m.project_root)
    e["projectRoot"] = *m.project_root;
  if (m.env) e["env"] = *m.env;
  // The first run with this id is taken, so `runs` must arrive newest first for it to be the last
  // run. A stopped run shows "stopped" whatever its status says.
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

// Works from the listing value, so its [readOnly] mark means approved, not merely declared. A full
// line reads "login [readOnly] Log in · AB-7 · env staging · credentials admin, guest"; parts
// without a value are left out together with their separator.
std::string test_list_line(const json::Value& entry) {
  std::string line = entry.value("id", "");
  if (entry.value("temporary", false)) line += " [temporary]";
  if (entry.value("readOnly", false)) line += " [readOnly]";
  line += " " + entry.value("name", "");
  // The `contains` test is required: `entry` is const, and indexing a const JSON object with a
  // missing key is undefined behaviour.
  if (entry.contains("ticket")) line += " · " + entry["ticket"].get<std::string>();
  if (entry.contains("env")) line += " · env " + entry["env"].get<std::string>();
  std::string credentials;
  for (const auto& name : entry.value("credentials", json::Value::array()))
    credentials += (credentials.empty() ? "" : ", ") + name.get<std::string>();
  if (!credentials.empty()) line += " · credentials " + credentials;
  return line;
}

// The handlers have internal linkage, so the registry is how callers elsewhere reach them. The
// tool that replays a test is bound separately, by `register_replay_tool`.
void register_saved_test_tools(tools::ToolRegistry& registry) {
  registry.add("test_list", test_list_tool);
  registry.add("test_get", test_get_tool);
  registry.add("test_save", test_save_tool);
  registry.add("test_delete", test_delete_tool);
}

}  // namespace velkor::savedexec
