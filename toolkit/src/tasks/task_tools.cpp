// The task tools over the host's tasks folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "collections/outcome.hpp"
#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "project/gitstate.hpp"
#include "runs/run_folders.hpp"
#include "server/readers.hpp"
#include "server/state.hpp"
#include "tasks/args.hpp"
#include "tasks/rules.hpp"
#include "tasks/store.hpp"
#include "tasks/tools.hpp"
#include "tasks/view.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"
#include "util/unique_fd.hpp"

namespace velkor::tasks {
namespace fs = std::filesystem;
namespace {

// These labels go out beside views that hold task texts, telling the reader that agents or people
// wrote those texts. Each tool that returns a view picks its own label.
constexpr std::string_view kCreatedLabel =
    "the new task (its texts were written by agents or people)";
constexpr std::string_view kUpdatedLabel =
    "the updated task (its texts were written by agents or people)";
constexpr std::string_view kTaskLabel = "a task (its texts were written by agents or people)";
constexpr std::string_view kListLabel = "the task list (titles were written by agents or people)";
constexpr std::string_view kNoProject =
    "no project: a task belongs to one. Velkor uses your MCP client's roots "
    "that hold .velkor/ "
    "or a git repo, and folders the user added in Velkor → Settings → "
    "Developer → Projects";
constexpr std::string_view kDeletedNote =
    "Only the task was removed; its test runs and saved tests are untouched.";

// How many fresh ids a creation tries before it gives up on a crowded slug.
constexpr int kIdAttempts = 16;

// Has the same words as read_task_file's error for a missing file, so find_task answers alike for
// a task that does not exist and one whose project is not known.
std::string no_task(std::string_view id) {
  return fmt::format("no task {} (task_list lists them)", id);
}

// Reads run outcomes through the host's runs folder; every run is missing
// without one.
OutcomeReader host_outcome_reader(const tools::ToolContext& context) {
  // An empty folder path means the host keeps no runs and becomes none here. The lambda below
  // holds its own copy of the path, so the reader can be used on a blocking thread after this
  // function has returned.
  std::optional<fs::path> runs;
  if (fs::path dir = context.server().host_session().test_runs_dir(); !dir.empty()) {
    runs = std::move(dir);
  }
  return [runs](const std::string& id) { return collections::read_run_outcome(runs, id); };
}

Result<TaskStatus> parse_task_status_arg(std::string_view text) {
  auto status = task_status_from_text(text);
  if (!status)
    return fail(
        "status must be one of pending, investigating, validating, "
        "ready_for_review, done");
  return *status;
}

Result<CriterionState> parse_criterion_state_arg(std::string_view text) {
  auto state = criterion_state_from_text(text);
  if (!state) {
    return fail(
        "state must be one of unverified, passed, failed, not_run, "
        "unsupported, "
        "accepted_exception");
  }
  return *state;
}

// A new task id: the title's slug, "-" and four hex digits from the system
// random source.
std::string new_task_id(std::string_view title) {
  // A title such as "!!!" that falls back to "test" becomes "task", while "Test" keeps "test"
  // because the word really is in the title. Two random bytes make the four hex digits, so one
  // slug has 65,536 possible ids.
  std::string slug = runs::slugify_name(title);
  // The slug's own fallback names a test; a title with nothing to spell names a
  // task.
  if (slug == "test" && util::ascii_lower(title).find("test") == std::string::npos) slug = "task";
  return fmt::format("{}-{}", slug, util::hex_lower(util::random_bytes(2)));
}

// Writes the new task under a fresh id; another id is drawn while one is taken.
Result<TaskSession> create_task_file(const fs::path& folder, TaskSession task) {
  // The id is drawn anew on each of the 16 attempts, while the slug part stays the same because
  // the title does not change.
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    task.id = new_task_id(task.title);
    struct stat st {};
    // lstat also sees a link whose target is gone, so such a name counts as taken and another id
    // is drawn. This look only saves a needless write; the write itself decides whether the name
    // was free.
    if (::lstat((folder / (task.id + ".json")).c_str(), &st) == 0) continue;
    auto written = write_task_file(folder, task, true);
    if (written) return task;
    // Only a taken id is worth another draw. A full folder, an oversized task or a disk error
    // would meet the next id too, so it is returned at once.
    if (written.error().kind != Error::Kind::exists) {
      return fail(written.error());
    }
  }
  return fail("could not find a free id for the task: retry");
}

// One process-wide lock for every task change, and, so that other programs
// sharing the folder take turns too, an advisory lock on the tasks folder
// itself.
std::mutex& task_update_lock() {
  // A function's static is built once, on first use, even when several threads arrive together.
  static std::mutex lock;
  return lock;
}

class FolderLock {
 public:
  // O_NOFOLLOW with O_DIRECTORY opens only a real folder, not a link to one. O_CLOEXEC keeps
  // programs started meanwhile from inheriting the descriptor, since an inherited copy would keep
  // the lock held after this object closes its own.
  explicit FolderLock(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (!fd_) return;
    // flock waits until the lock is free, and a signal can end that wait early with EINTR, so the
    // call is made again in that case only.
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  util::UniqueFd fd_;  // closing releases the lock
};

// Reads the task as it is now, changes it and writes it back, with no other
// change between.
Result<TaskSession> update_task_file(const fs::path& folder, const std::string& id,
                                     const TaskUpdate& update, const OutcomeReader& read_outcome) {
  // The mutex comes first, so threads of this process queue here and one at a time goes on to the
  // folder lock. Both are released in reverse order when the function returns, on failures as
  // well.
  std::lock_guard lock(task_update_lock());
  FolderLock folder_lock(folder);
  // The read has to come after both locks. A copy read earlier, such as the one find_task
  // returned, may lack a change saved since, and writing it back would undo that change.
  auto task = read_task_file(folder, id);
  if (!task) return fail(task.error());
  // The rules work on the local copy, so a refused update returns before anything is written.
  if (auto applied = apply_task_update(*task, update, read_outcome, util::now_unix_ms());
      !applied) {
    return fail(applied.error());
  }
  // Without `create` the file is replaced and the limit on the number of tasks is not applied, so
  // tasks in a full folder can still be changed.
  if (auto written = write_task_file(folder, *task, false); !written) return fail(written.error());
  return std::move(*task);
}

// One text that is no run id fails the whole list. The ids returned are those the parser gives
// back, not the texts as they came in. Whether such runs exist is checked later, in
// task_update_tool.
Result<std::vector<std::string>> read_run_list(const json::Value& args, std::string_view key,
                                               std::size_t max_entries) {
  auto texts = read_string_list_arg(args, key, max_entries, 128);
  if (!texts) return fail(texts.error());
  std::vector<std::string> ids;
  for (const std::string& text : *texts) {
    auto id = server::parse_test_run_id_arg(text);
    if (!id) return fail(std::move(id.error()));
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Has three results: an error for a malformed object, none when the argument is absent, and
// otherwise the change. Whether the evidence supports the state is not judged here, because that
// needs the task itself.
Result<std::optional<CriterionUpdate>> read_set_criterion(const json::Value& args) {
  auto object = read_object_arg(args, "setCriterion");
  if (!object) return fail(object.error());
  if (!*object) return std::nullopt;
  const json::Value& value = **object;
  auto id = tools::arg_str(value, "id");
  if (!id) return fail("setCriterion needs an id (c1, c2, … from task_get)");
  auto state_text = tools::arg_str(value, "state");
  if (!state_text) return fail("setCriterion needs a state");
  auto state = parse_criterion_state_arg(*state_text);
  if (!state) return fail(state.error());
  // Tests only the form, so "c7" gets through even if the task has three criteria; the task has
  // not been given to this function.
  if (!is_criterion_id(*id))
    return fail("a criterion id looks like c1, c2, … (task_get lists them)");
  auto evidence = read_run_list(value, "evidence", kMaxEvidence);
  if (!evidence) return fail(evidence.error());
  CriterionUpdate change;
  change.id = std::move(*id);
  change.state = *state;
  change.evidence = std::move(*evidence);
  change.reason = tools::arg_str(value, "reason");
  return change;
}

Result<std::vector<Link>> read_add_links(const json::Value& args) {
  std::vector<Link> links;
  const auto it = args.find("addLinks");
  // An absent argument and an explicit null both mean no links to add, while any other value that
  // is not an array is an error.
  if (it == args.end() || it->is_null()) return links;
  if (!it->is_array() || it->size() > kMaxLinks) {
    return fail(fmt::format("`addLinks` must be an array of at most {} {{label, url}}", kMaxLinks));
  }
  for (const auto& entry : *it) {
    auto label = tools::arg_str(entry, "label");
    if (!label) return fail("each link needs a label");
    auto url = tools::arg_str(entry, "url");
    if (!url) return fail("each link needs a url");
    auto checked = check_task_link(*url);
    if (!checked) return fail(checked.error());
    // The url kept is the one check_task_link returned, not the text of the call. TaskUpdate
    // expects its urls to be checked already.
    links.push_back(Link{std::move(*label), std::move(*checked)});
  }
  return links;
}

// More lenient about runs than read_run_list: a text that does not parse is kept as given instead
// of failing the call, so a stale link can still be removed. Criterion ids must have the right
// form, while tests and links pass as the texts they are.
Result<TaskUnlink> read_unlink(const json::Value& args) {
  TaskUnlink unlink;
  auto object = read_object_arg(args, "unlink");
  if (!object) return fail(object.error());
  if (!*object) return unlink;
  const json::Value& value = **object;
  auto runs = read_string_list_arg(value, "runs", kMaxLinkedRuns, 128);
  if (!runs) return fail(runs.error());
  // A run that no longer resolves may still be linked under the text given.
  for (std::string& run : *runs)
    unlink.runs.push_back(server::parse_test_run_id_arg(run).value_or(run));
  auto criteria = read_string_list_arg(value, "criteria", kMaxCriteria, 128);
  if (!criteria) return fail(criteria.error());
  for (const std::string& id : *criteria) {
    if (!is_criterion_id(id)) {
      return fail(
          fmt::format("{} is not a criterion id: they look like c1, c2, …", util::quote_name(id)));
    }
  }
  unlink.criteria = std::move(*criteria);
  auto tests = read_string_list_arg(value, "tests", kMaxLinkedTests, 128);
  if (!tests) return fail(tests.error());
  unlink.tests = std::move(*tests);
  auto links = read_string_list_arg(value, "links", kMaxLinks, 128);
  if (!links) return fail(links.error());
  unlink.links = std::move(*links);
  return unlink;
}

// Each test must be a saved test of the task's own project.
Result<void> check_linked_tests(const std::vector<std::string>& ids, const fs::path& task_root,
                                const std::vector<saved::ProjectRoot>& known) {
  // The first lookup is made from the task's own project, and its hit counts only if the test's
  // root is that same project. A hit without a root, or under another root, falls through to the
  // error messages.
  for (const std::string& id : ids) {
    auto own = saved::find_saved_test(id, task_root, known);
    if (own && own->root && util::same_path(*own->root, task_root)) continue;
    // Found elsewhere, it is named as another project's test; found nowhere, as
    // missing.
    auto anywhere = saved::find_saved_test(id, std::nullopt, known);
    // If the first lookup failed, its error is kept, since it speaks of the task's own project. If
    // it did find a test but the wider one fails, the wider one's error is the only one there is.
    if (!anywhere) return fail(own ? anywhere.error() : own.error());
    return fail(
        fmt::format("saved test {} does not belong to this task's "
                    "project ({}): only tests saved in it can "
                    "be linked",
                    id, task_root.string()));
  }
  return {};
}

}  // namespace

// The id and the context are taken by value, so they live in the coroutine itself and stay valid
// while it waits for the blocking read.
Async<Result<TaskSession>> find_task(tools::ToolContext context, std::string id) {
  auto folder = context.server().host_session().tasks_dir();
  if (!folder) co_return fail(folder.error());
  // A starting value that the blocking work overwrites. The tools below use the same pattern, with
  // `ran` telling whether the work ran and the result telling how it went.
  Result<TaskSession> task = fail("the task lookup did not run");
  auto ran = co_await context.server().run_blocking([&] { task = read_task_file(*folder, id); });
  if (!ran) co_return fail(ran.error());
  if (!task) co_return task;
  const auto known = co_await tools::known_projects(context);
  // Being readable is not enough: the task's project must be among those known to this call. The
  // get, update and delete tools all come through here, so the rule holds for them alike.
  for (const auto& project : known) {
    if (util::same_path(task->projectRoot, project.path)) co_return task;
  }
  co_return fail(no_task(task->id));
}

Async<Result<void>> task_env_check(tools::ToolContext context, fs::path root, std::string env) {
  // Starts as success, and the blocking work only ever replaces it with a failure: a config that
  // cannot be loaded, a project without one, or an env that select_env refuses.
  Result<void> checked;
  auto ran = co_await context.server().run_blocking([&] {
    auto config = project::load_project_config(root);
    if (!config) {
      checked = fail(config.error());
    } else if (!*config) {
      checked = fail(fmt::format("the project has no .velkor/config.json, so there is no env {}",
                                 util::quote_name(env)));
    } else if (auto selected = project::select_env(**config, env); !selected) {
      checked = fail(selected.error());
    }
  });
  if (!ran) co_return fail(ran.error());
  co_return checked;
}

Async<json::Value> task_view(tools::ToolContext context, const TaskSession& task) {
  // The blocking work reads this copy rather than the caller's object. Run outcomes and git state
  // are read afresh for each view, so the same stored task can give a different view later.
  const TaskSession copy = task;
  const OutcomeReader read_outcome = host_outcome_reader(context);
  json::Value view;
  auto ran = co_await context.server().run_blocking([&] {
    const auto git_now = project::read_git_state(copy.projectRoot);
    view = task_evidence_state(copy, read_outcome, git_now);
  });
  // Gives null instead of an error. When a create or update gets this far its change is already on
  // disk, so the call still succeeds.
  if (!ran) co_return nullptr;
  co_return view;
}

Async<tools::ToolResult> task_create_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  auto title = tools::required_str_arg(args, "title");
  if (!title) co_return fail(title.error());
  auto project = co_await tools::resolve_project(call.context, tools::project_arg(args));
  if (!project) co_return fail(project.error());
  // Resolving can succeed and still find no project, which is a separate case from the error
  // above.
  if (!*project) co_return fail(std::string(kNoProject));
  const fs::path root = (*project)->path;
  std::optional<std::string> env;
  if (auto text = tools::arg_str(args, "env")) {
    std::string trimmed(util::trim_white_space(*text));
    // An env of nothing but spaces is treated as if none were given. Otherwise the trimmed text is
    // both checked and stored: " staging " is looked up, and kept, as "staging".
    if (!trimmed.empty()) {
      auto checked = co_await task_env_check(call.context, root, trimmed);
      if (!checked) co_return fail(checked.error());
      env = std::move(trimmed);
    }
  }
  auto criteria = read_string_list_arg(args, "criteria", kMaxCriteria, kMaxCriterionChars);
  if (!criteria) co_return fail(criteria.error());
  auto folder = call.state().host_session().tasks_dir();
  if (!folder) co_return fail(folder.error());

  // The new task is the rules' answer to its first change, so its texts are
  // cleaned and its criteria numbered exactly as later changes clean and number
  // them.
  TaskUpdate first;
  first.title = *title;
  first.ticket = tools::arg_str(args, "ticket");
  first.env = env;
  first.addCriteria = std::move(*criteria);
  const OutcomeReader read_outcome = host_outcome_reader(call.context);
  Result<TaskSession> created = fail("the task was not created");
  auto ran = co_await call.state().run_blocking([&] {
    TaskSession task;
    task.schema = kTaskSchema;
    task.projectRoot = root.string();
    task.projectRootId = util::project_root_id(root);
    const std::int64_t now = util::now_unix_ms();
    // This must come before create_task_file, because the id is made from task.title and the title
    // is set only by applying the first change.
    if (auto applied = apply_task_update(task, first, read_outcome, now); !applied) {
      created = fail(applied.error());
      return;
    }
    // The same `now` was given to the rules for updatedAt, so a new task starts with both times
    // equal.
    task.createdAt = now;
    // Records the commit the project stood at when the task was made. Without a readable git state
    // the field is left unset and creation goes on.
    if (auto git = project::read_git_state(root)) task.baseCommit = git->head;
    created = create_task_file(*folder, std::move(task));
  });
  if (!ran) co_return fail(ran.error());
  if (!created) co_return fail(created.error());
  json::Value view = co_await task_view(call.context, *created);
  co_return tools::LabelledValue{std::string(kCreatedLabel), std::move(view)};
}

Async<tools::ToolResult> task_update_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  auto id = tools::required_str_arg(args, "id");
  if (!id) co_return fail(id.error());
  auto found = co_await find_task(call.context, *id);
  if (!found) co_return fail(found.error());
  // The copy from find_task serves only to prove that the task can be reached and to give its
  // project root. The change itself is made on a fresh read under the locks.
  const fs::path task_root = found->projectRoot;

  TaskUpdate update;
  if (auto text = tools::arg_str(args, "status")) {
    auto status = parse_task_status_arg(*text);
    if (!status) co_return fail(status.error());
    update.status = *status;
  }
  update.title = tools::arg_str(args, "title");
  update.ticket = tools::arg_str(args, "ticket");
  update.env = tools::arg_str(args, "env");
  update.notes = tools::arg_str(args, "notes");
  auto add_criteria = read_string_list_arg(args, "addCriteria", kMaxCriteria, kMaxCriterionChars);
  if (!add_criteria) co_return fail(add_criteria.error());
  update.addCriteria = std::move(*add_criteria);
  auto link_tests = read_string_list_arg(args, "linkTests", kMaxLinkedTests, 128);
  if (!link_tests) co_return fail(link_tests.error());
  update.linkTests = std::move(*link_tests);
  if (update.env) {
    const std::string trimmed(util::trim_white_space(*update.env));
    // A blank env skips the check because it asks for removal, and there is no name to look up.
    // The text goes on to the rules untrimmed, and they do the cleaning.
    if (!trimmed.empty()) {
      auto checked = co_await task_env_check(call.context, task_root, trimmed);
      if (!checked) co_return fail(checked.error());
    }
  }
  if (!update.linkTests.empty()) {
    const auto known = co_await tools::known_projects(call.context);
    Result<void> linked;
    auto ran = co_await call.state().run_blocking(
        [&] { linked = check_linked_tests(update.linkTests, task_root, known); });
    if (!ran) co_return fail(ran.error());
    if (!linked) co_return fail(linked.error());
  }
  auto link_runs = read_run_list(args, "linkRuns", kMaxLinkedRuns);
  if (!link_runs) co_return fail(link_runs.error());
  update.linkRuns = std::move(*link_runs);
  auto set_criterion = read_set_criterion(args);
  if (!set_criterion) co_return fail(set_criterion.error());
  update.setCriterion = std::move(*set_criterion);
  auto add_links = read_add_links(args);
  if (!add_links) co_return fail(add_links.error());
  update.addLinks = std::move(*add_links);
  auto unlink = read_unlink(args);
  if (!unlink) co_return fail(unlink.error());
  update.unlink = std::move(*unlink);

  const OutcomeReader read_outcome = host_outcome_reader(call.context);
  // Gathers the runs that the call newly relies on, as links or as evidence. Runs to unlink are
  // left out on purpose, since they may be gone already.
  std::vector<std::string> cited = update.linkRuns;
  if (update.setCriterion) {
    cited.insert(cited.end(), update.setCriterion->evidence.begin(),
                 update.setCriterion->evidence.end());
  }
  if (!cited.empty()) {
    std::optional<std::string> missing;
    auto ran = co_await call.state().run_blocking([&] {
      for (const std::string& run : cited) {
        // The reader gives none for a run that cannot be read, and the first such run ends the
        // search and is named in the error. This happens before the update takes its locks, so
        // other changes do not wait for these reads.
        if (!read_outcome(run)) {
          missing = run;
          return;
        }
      }
    });
    if (!ran) co_return fail(ran.error());
    if (missing) {
      co_return fail(
          fmt::format("no test run {} (it may have been deleted to "
                      "keep the newest runs; test_runs_list lists "
                      "them)",
                      *missing));
    }
  }
  auto folder = call.state().host_session().tasks_dir();
  if (!folder) co_return fail(folder.error());
  Result<TaskSession> changed = fail("the task was not changed");
  auto ran = co_await call.state().run_blocking(
      [&] { changed = update_task_file(*folder, *id, update, read_outcome); });
  if (!ran) co_return fail(ran.error());
  if (!changed) co_return fail(changed.error());
  json::Value view = co_await task_view(call.context, *changed);
  co_return tools::LabelledValue{std::string(kUpdatedLabel), std::move(view)};
}

Async<tools::ToolResult> task_get_tool(const tools::ToolCall& call) {
  auto id = tools::required_str_arg(call.args, "id");
  if (!id) co_return fail(id.error());
  auto found = co_await find_task(call.context, *id);
  if (!found) co_return fail(found.error());
  json::Value view = co_await task_view(call.context, *found);
  co_return tools::LabelledValue{std::string(kTaskLabel), std::move(view)};
}

Async<tools::ToolResult> task_list_tool(const tools::ToolCall& call) {
  const json::Value& args = call.args;
  std::optional<std::string> project_filter;
  if (auto text = tools::project_arg(args)) {
    auto project = co_await tools::resolve_project(call.context, std::move(text));
    if (!project) co_return fail(project.error());
    // Filters by the project's id, the value task_create_tool stored in the task, so no paths are
    // compared for each row.
    if (*project) project_filter = util::project_root_id((*project)->path);
  }
  std::optional<TaskStatus> status_filter;
  if (auto text = tools::arg_str(args, "status")) {
    auto status = parse_task_status_arg(*text);
    if (!status) co_return fail(status.error());
    status_filter = *status;
  }
  auto folder = call.state().host_session().tasks_dir();
  if (!folder) co_return fail(folder.error());
  const auto known = co_await tools::known_projects(call.context);
  std::vector<std::string> usable;
  for (const auto& project : known) usable.push_back(util::project_root_id(project.path));

  const OutcomeReader read_outcome = host_outcome_reader(call.context);
  json::Value rows = json::Value::array();
  auto ran = co_await call.state().run_blocking([&] {
    // git runs once per project, however many of its tasks are listed.
    std::map<std::string, std::optional<model::GitState>> git_by_project;
    for (const TaskSession& task : list_tasks(*folder)) {
      // Leaves out tasks of projects this call does not know, even when no filter is given. The
      // filters after it narrow the list further, and a task must pass all of them.
      if (std::find(usable.begin(), usable.end(), task.projectRootId) == usable.end()) continue;
      if (project_filter && task.projectRootId != *project_filter) continue;
      if (status_filter && task.status != *status_filter) continue;
      auto git = git_by_project.find(task.projectRootId);
      if (git == git_by_project.end()) {
        // A project without a readable git state is stored as none, so the failed attempt is not
        // repeated for its other tasks either.
        git = git_by_project.emplace(task.projectRootId, project::read_git_state(task.projectRoot))
                  .first;
      }
      rows.push_back(task_list_row(task, read_outcome, git->second));
    }
  });
  if (!ran) co_return fail(ran.error());
  co_return tools::LabelledValue{std::string(kListLabel), json::Value{{"tasks", std::move(rows)}}};
}

Async<tools::ToolResult> task_delete_tool(const tools::ToolCall& call) {
  auto id = tools::required_str_arg(call.args, "id");
  if (!id) co_return fail(id.error());
  // Finding the task first means a file that does not parse, or one of an unknown project, is not
  // deleted through this tool.
  auto found = co_await find_task(call.context, *id);
  if (!found) co_return fail(found.error());
  auto folder = call.state().host_session().tasks_dir();
  if (!folder) co_return fail(folder.error());
  Result<void> removed;
  auto ran = co_await call.state().run_blocking([&] { removed = remove_task_file(*folder, *id); });
  if (!ran) co_return fail(ran.error());
  if (!removed) co_return fail(removed.error());
  // The answer holds only the id and a fixed note, none of the task's texts, so it goes out plain
  // and without a label.
  co_return tools::Plain{json::Value{{"deleted", *id}, {"note", kDeletedNote}}};
}

void register_task_tools(tools::ToolRegistry& registry) {
  registry.add("task_create", task_create_tool);
  registry.add("task_update", task_update_tool);
  registry.add("task_get", task_get_tool);
  registry.add("task_list", task_list_tool);
  registry.add("task_delete", task_delete_tool);
}

}  // namespace velkor::tasks
