// The task tools through the dispatcher, on a host that names a tasks folder:
// real project folders in real git repositories, real stored test runs, the
// refusals of bad arguments, and two changes of one task at the same time. The
// command line names no tasks folder, and every task tool says so once its
// arguments are read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <regex>

#include "git_repo.hpp"
#include "json/value_fwd.hpp"
#include "model/report.hpp"
#include "runs/report_files.hpp"
#include "tasks/store.hpp"
#include "tool_layer_support.hpp"
#include "util/fs.hpp"

namespace velkor::tasks {
namespace {
namespace fs = std::filesystem;
using testing::js;

// The exact refusal is spelled out once for the rows of the last test that expect it. Those rows
// wrap it in std::string, since a string_view does not turn into one by itself.
constexpr std::string_view kUnavailable =
    "task sessions are not available here: this host keeps no folder for them";

// gtest builds a new object of this class for each TEST_F, so every test starts from its own
// folder, repository and empty task store. Tests speak to the tools through `value` and `error`,
// or through `t_.call` where they need the raw result, and look at the disk directly to check what
// was or wasn't written.
class TaskTools : public ::testing::Test {
 protected:
  // The project must be complete before the commit, and the commit must exist before a task is
  // created, because a new task records the repository's head as its base. The session learns the
  // three folders last.
  void SetUp() override {
    root_ = t_.dir.path() / "shop";
    testing::git_init(root_);
    save_test(root_, "login");
    save_test(root_, "checkout");
    // The two envs are written with staging first, while the refusals expect "local, staging", so
    // the listing follows the names and not the order in the file.
    t_.dir.write("shop/.velkor/config.json",
                 R"({"envs": {"staging": {"baseUrl": "https://staging.example"},
                              "local": {"baseUrl": "http://127.0.0.1:3000"}}})");
    // Staging the saved tests and the configuration lets the commit below take them in. Left
    // untracked, they would count as changes, and the tests that expect a tree with `dirty` false
    // and `changed` 0 would fail.
    testing::git(root_, {"add", "-A"});
    head_ = testing::git_commit(root_, "app.txt", "v1\n");
    t_.session->set_project_folder(root_);
    t_.session->set_test_runs_dir(runs_dir());
    t_.session->set_tasks_dir(tasks_dir());
  }

  // Only the path is formed here. The folder does not exist until a first task is stored, which
  // the test of refused creations relies on.
  fs::path tasks_dir() const { return t_.dir.path() / "state" / "tasks"; }
  fs::path runs_dir() const { return t_.dir.path() / "state" / "test-runs"; }

  // The path handed to `write` is relative to the temporary folder, so this works for any project
  // below it: root `<tmp>/other` with id `elsewhere` gives
  // `other/.velkor/tests/elsewhere.velkor.js`. The id appears both in the file name and in the
  // header comment.
  void save_test(const fs::path& root, const std::string& id) {
    t_.dir.write(fs::relative(root, t_.dir.path()) / ".velkor" / "tests" / (id + ".velkor.js"),
                 "/* velkor-test {\"version\":1,\"id\":\"" + id + "\",\"name\":\"" + id +
                     "\",\"createdAt\":1} */\nawait velkor.step('a', async () => {});");
  }

  // A stored test run of a saved test of the project, made at the repository's
  // state now.
  std::string store_run(const std::string& id, model::RunStatus status, const std::string& test,
                        std::optional<model::GitState> git = std::nullopt) {
    // The report ties the run to a saved test through `testId` and to the project through
    // `projectRootId`. A criterion accepts the run as evidence only while that test is linked to
    // the task.
    model::Report report;
    report.id = id;
    report.name = test;
    report.status = status;
    // A fixed time, so that the run's `at` in a task view can be compared with an exact number.
    report.startedAt = 1793806212000;
    report.testId = test;
    report.projectRootId = util::project_root_id(root_);
    // Without a `git` argument the run claims a clean tree at `head_`. That is the commit made in
    // SetUp, and it does not move when a test commits again, so a run meant for a later commit has
    // to pass its own state.
    report.git = git ? git : model::GitState{head_, false, 0};
    fs::create_directories(runs_dir() / id);
    EXPECT_TRUE(runs::write_report_json_file(runs_dir() / id, report, {}));
    return id;
  }

  // Calls a tool that must succeed with a labelled value, and checks the label on the way, so each
  // use also pins the warning about who wrote the texts. ASSERT macros need a void function, hence
  // EXPECT followed by an early return of JSON null.
  json::Value value(std::string_view tool, std::string_view args, std::string_view label) {
    auto result = t_.call(tool, js(args));
    EXPECT_TRUE(result) << tool << " " << args << ": " << (result ? "" : result.error().text());
    if (!result) return nullptr;
    // std::get throws if the result has another shape, which gtest reports as a failure. Deletion
    // answers with a plain value and therefore cannot go through this helper.
    const auto& shown = std::get<tools::LabelledValue>(result->shape);
    EXPECT_EQ(shown.label, label);
    return shown.value;
  }
  // The counterpart of `value`, for calls that must be refused. If the tool answers after all, the
  // placeholder text is returned, so the caller's comparison fails with something readable instead
  // of reading an error that isn't there.
  std::string error(std::string_view tool, const json::Value& args) {
    auto result = t_.call(tool, args);
    EXPECT_FALSE(result) << tool << " " << args.dump();
    return result ? "(answered)" : result.error().text();
  }

  json::Value create(std::string_view args) {
    return value("task_create", args, "the new task (its texts were written by agents or people)");
  }
  json::Value update(const json::Value& args) {
    return value("task_update", args.dump(),
                 "the updated task (its texts were written by agents or people)");
  }
  json::Value get(const std::string& id) {
    return value("task_get", json::Value{{"id", id}}.dump(),
                 "a task (its texts were written by agents or people)");
  }

  // Members are built in this order and destroyed in reverse, so `git_` is in place before the
  // fixture below exists and until after it is gone.
  testing::IsolatedGit git_;
  testing::ToolLayerFixture t_;
  fs::path root_;
  // The full hash of the SetUp commit. Views show its first seven characters, while the stored
  // task keeps all of it.
  std::string head_;
};

TEST_F(TaskTools, CreateGetListAndDelete) {
  // The blanks around the title and the env are deliberate: the stored values must come back
  // trimmed.
  const auto made = create(R"({"title": " Fix login redirect ", "ticket": "SHOP-12",
      "env": "  staging ", "criteria": ["the user lands on the cart", "no loop"]})");
  const std::string id = made["id"];
  // The id is made from the trimmed title, in lower case with dashes, plus four hex digits that
  // the test cannot foresee.
  EXPECT_TRUE(std::regex_match(id, std::regex("fix-login-redirect-[0-9a-f]{4}"))) << id;
  EXPECT_EQ(made["title"], "Fix login redirect");
  EXPECT_EQ(made["status"], "pending");
  EXPECT_EQ(made["ticket"], "SHOP-12");
  EXPECT_EQ(made["env"], "staging");
  EXPECT_EQ(made["baseCommit"], head_.substr(0, 7));
  // Comparing whole objects also catches a field too many, not just a wrong one.
  EXPECT_EQ(made["git"],
            (json::Value{{"head", head_.substr(0, 7)}, {"dirty", false}, {"changed", 0}}));
  EXPECT_EQ(made["project"]["rootId"], util::project_root_id(root_));
  ASSERT_EQ(made["criteria"].size(), 2u);
  EXPECT_EQ(made["criteria"][1], js(R"({"id": "c2", "text": "no loop", "state": "unverified",
                                       "verified": "none", "evidence": []})"));
  // Both criteria are still unverified, so both are reported as missing.
  EXPECT_EQ(made["missing"].size(), 2u);
  EXPECT_EQ(made["createdAt"], made["updatedAt"]);
  // Reading the file itself shows what the view shortens: the project's full path and the
  // unshortened base commit.
  auto stored = read_task_file(tasks_dir(), id);
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->projectRoot, root_.string());
  EXPECT_EQ(stored->baseCommit, head_);

  EXPECT_EQ(get(id), made);
  // An emoji leaves no letters or digits to build an id from, so the prefix falls back to `task`.
  // An env of blanks only counts as none and is not looked up in the configuration.
  const auto other = create(R"({"title": "🚀", "env": "   "})");
  EXPECT_TRUE(std::regex_match(other["id"].get<std::string>(), std::regex("task-[0-9a-f]{4}")))
      << other["id"];
  EXPECT_TRUE(other["env"].is_null());
  // This serves two checks below: the second task becomes the one changed last, and it is the only
  // one the `done` filter may find.
  update({{"id", other["id"]}, {"status", "done"}});

  const std::string list_label = "the task list (titles were written by agents or people)";
  const auto listed = value("task_list", "{}", list_label);
  ASSERT_EQ(listed["tasks"].size(), 2u);
  EXPECT_EQ(listed["tasks"][0]["id"],
            other["id"]);  // changed last, listed first
  // The complete row is compared, so a list entry holds these six fields and nothing else.
  // Criteria are reduced to counts here, 0 passed of 2.
  EXPECT_EQ(listed["tasks"][1], (json::Value{{"criteria", {{"passed", 0}, {"total", 2}}},
                                             {"id", id},
                                             {"projectRootId", util::project_root_id(root_)},
                                             {"status", "pending"},
                                             {"title", "Fix login redirect"},
                                             {"updatedAt", made["updatedAt"]}}));
  EXPECT_EQ(value("task_list", R"({"status": "done"})", list_label)["tasks"].size(), 1u);
  // A status that is not a string is ignored, so both tasks come back. An unknown string such as
  // "Done" is refused instead, as the last test shows.
  EXPECT_EQ(value("task_list", R"({"status": 7})", list_label)["tasks"].size(), 2u);
  // A filter that matches nothing gives an empty list, not an error. The project is named here by
  // its folder name.
  EXPECT_EQ(value("task_list", R"({"status": "validating", "project": "shop"})", list_label),
            js(R"({"tasks": []})"));

  // Deleting removes the task file and nothing the task linked.
  const std::string run = store_run("20261104-153012-login", model::RunStatus::passed, "login");
  // The run has to be linked first, otherwise its survival after the deletion would prove nothing.
  update({{"id", id}, {"linkRuns", {run}}});
  auto deleted = t_.call("task_delete", json::Value{{"id", id}});
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(std::get<tools::Plain>(deleted->shape).value,
            (json::Value{{"deleted", id},
                         {"note",
                          "Only the task was removed; its test runs and saved tests are "
                          "untouched."}}));
  EXPECT_EQ(error("task_get", {{"id", id}}), fmt::format("no task {} (task_list lists them)", id));
  EXPECT_TRUE(fs::exists(runs_dir() / run / "report.json"));
}

TEST_F(TaskTools, CreateRefusesBadArgumentsInOrder) {
  // One entry over the limit of 50, and below it one character over the limit of 500. The braces
  // around the string make a JSON array with a single entry.
  const std::string criteria51 = json::Value(std::vector<std::string>(51, "c")).dump();
  const std::string long_criterion = json::Value({std::string(501, 'x')}).dump();
  // Rows with two faults pin the order of the checks. `{"criteria": 5}` has no title either and is
  // told about the title; env "prod" with criteria 5 is told about the env. The last title holds
  // only blanks and a zero-width space, and still counts as empty.
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"criteria": 5})", "missing string argument `title`"},
      {R"({"title": 3})", "missing string argument `title`"},
      {R"({"title": "t", "project": "elsewhere"})", "no project \"elsewhere\". Known: "},
      {R"({"title": "t", "env": "prod", "criteria": 5})",
       "no env \"prod\" in .velkor/config.json (envs: local, staging)"},
      {R"({"title": "t", "criteria": "one"})", "`criteria` must be an array of strings"},
      {R"({"title": "t", "criteria": )" + criteria51 + "}", "`criteria` has at most 50 entries"},
      {R"({"title": "t", "criteria": )" + long_criterion + "}",
       "an entry of `criteria` is longer than 500 characters"},
      {R"({"title": " \u200b "})", "title must not be empty"},
  };
  // Only the start is compared, because the message about an unknown project goes on with a list
  // of the known ones.
  for (const auto& c : cases) {
    EXPECT_TRUE(error("task_create", js(c.args)).starts_with(c.error)) << c.args;
  }
  // Not even the folder may appear: a refused creation stops before anything is written.
  EXPECT_FALSE(fs::exists(tasks_dir()));

  // A project without a configuration has no env at all.
  const fs::path bare = t_.dir.path() / "bare";
  fs::create_directories(bare);
  t_.session->set_project_folder(bare);
  // The name is trimmed before it is quoted, and the quote inside it is escaped: ` lo"cal ` is
  // shown as `"lo\"cal"`.
  EXPECT_EQ(error("task_create", js(R"({"title": "t", "env": " lo\"cal "})")),
            R"(the project has no .velkor/config.json, so there is no env "lo\"cal")");
  t_.session->set_project_folder(std::nullopt);
  EXPECT_EQ(error("task_create", js(R"({"title": "t"})")),
            "no project: a task belongs to one. Velkor uses your MCP client's "
            "roots that hold "
            ".velkor/ or a git repo, and folders the user added in Velkor → "
            "Settings → Developer "
            "→ Projects");
}

// A criterion passes only on a run that really backs it, and the view then
// follows the repository: a new commit makes the evidence stale, uncommitted
// changes make it uncommitted, a pruned run leaves it deleted.
TEST_F(TaskTools, EvidenceFollowsTheRepository) {
  const std::string id =
      create(R"({"title": "Checkout total", "criteria": ["VAT included"]})")["id"];
  // Both runs belong to the same saved test and the same commit, so their status is the only thing
  // that can make them differ as evidence.
  const std::string passed = store_run("20261104-153012-login", model::RunStatus::passed, "login");
  const std::string failed = store_run("20261104-153013-login", model::RunStatus::failed, "login");

  // The run passed at the current commit, yet it is refused, because being linked is a condition
  // of its own.
  const std::string no_evidence = error(
      "task_update",
      {{"id", id}, {"setCriterion", {{"id", "c1"}, {"state", "passed"}, {"evidence", {passed}}}}});
  EXPECT_TRUE(no_evidence.starts_with("criterion c1 cannot be marked passed without evidence"))
      << no_evidence;  // the test is not linked yet
  // Now the test is linked in the same call, but the only evidence is a failed run, which cannot
  // carry a pass.
  EXPECT_TRUE(error("task_update",
                    {{"id", id},
                     {"linkTests", {"login"}},
                     {"setCriterion", {{"id", "c1"}, {"state", "passed"}, {"evidence", {failed}}}}})
                  .starts_with("criterion c1 cannot be marked passed without evidence"));

  // One passing run is enough, and the failed one beside it does no harm. The runs were never
  // given as `linkRuns`: naming them as evidence puts them in the task's list, in the order given,
  // so the failed run is at index 0 and the passed one at index 1.
  auto view = update(
      {{"id", id},
       {"linkTests", {"login"}},
       {"setCriterion", {{"id", "c1"}, {"state", "passed"}, {"evidence", {failed, passed}}}}});
  EXPECT_EQ(view["criteria"][0]["verified"], "current");
  EXPECT_EQ(view["missing"], json::Value::array());
  EXPECT_EQ(view["runs"][1], (json::Value{{"id", passed},
                                          {"status", "passed"},
                                          {"at", 1793806212000},
                                          {"gitHead", head_.substr(0, 7)},
                                          {"evidence", "current"}}));
  EXPECT_EQ(view["runs"][0]["evidence"], "current");  // failing plays no part
  EXPECT_EQ(
      value("task_list", "{}",
            "the task list (titles were written by agents or people)")["tasks"][0]["criteria"],
      js(R"({"passed": 1, "total": 1})"));

  // The stream is a temporary, closed at the end of this statement, so the change is on disk
  // before the next call looks at the repository. `app.txt` is already committed, which makes this
  // an uncommitted change.
  std::ofstream(root_ / "app.txt") << "v2 in progress\n";
  view = get(id);
  EXPECT_EQ(view["git"]["dirty"], true);
  EXPECT_EQ(view["runs"][1]["evidence"], "uncommitted");
  // The criterion's own state is not rewritten; only the computed `verified` drops from current to
  // outdated.
  EXPECT_EQ(view["criteria"][0]["verified"], "outdated");
  EXPECT_EQ(view["missing"][0]["reason"], "evidence not current");

  // The tree has no pending change again, but the head is no longer the commit the run was made
  // at, so the evidence turns from uncommitted to stale.
  testing::git_commit(root_, "app.txt", "v2\n");
  view = get(id);
  EXPECT_EQ(view["runs"][1]["evidence"], "stale");
  EXPECT_EQ(view["missing"][0]["reason"], "evidence not current");

  fs::remove_all(runs_dir() / passed);
  view = get(id);
  // The task still remembers the run's id. What came from the report, the time and the commit, can
  // no longer be known and is null.
  EXPECT_EQ(view["runs"][1], (json::Value{{"id", passed},
                                          {"status", "deleted"},
                                          {"at", nullptr},
                                          {"gitHead", nullptr},
                                          {"evidence", "deleted"}}));
  // With the run gone there is nothing left to be outdated, so the result is none.
  EXPECT_EQ(view["criteria"][0]["verified"], "none");
  EXPECT_EQ(view["criteria"][0]["state"], "passed");  // the stored state stays

  // Unlinking the test takes the pass away in the same call.
  view = update({{"id", id}, {"unlink", {{"tests", {"login"}}}}});
  // Unlike the changes in the repository, this one does touch the stored state: without the linked
  // test the pass has no ground.
  EXPECT_EQ(view["criteria"][0]["state"], "unverified");
}

TEST_F(TaskTools, UpdateRefusesBadArgumentsAndWritesNothing) {
  const std::string id = create(R"({"title": "Refusals", "criteria": ["one"]})")["id"];
  const fs::path file = tasks_dir() / (id + ".json");
  // Taken before the refused calls, to be compared byte for byte after them.
  const std::string before = testing::read_file(file);
  // The id has the right form but was never stored, so it fails on the lookup. "bogus" in the
  // table fails earlier, on its form.
  const std::string pruned = "20261104-153099-gone";
  // A second project with a saved test of its own. Its test `elsewhere` can be found but belongs
  // to the wrong project, which gives a different refusal from `nowhere`, which is in no project.
  const fs::path other = t_.dir.path() / "other";
  fs::create_directories(other);
  save_test(other, "elsewhere");
  server::ClientSession client;
  client.roots = std::vector<fs::path>{other};
  t_.state->add_session(1, std::move(client));

  // Mind the braces: `{{"label", "a"}, {"url", "…"}}` is one JSON object, and one more pair around
  // it makes an array holding that object. The first form tests "must be an array", the second
  // gets as far as the link's fields. Sizes are one over their limit: 129 characters for 128, 11
  // entries for 10, 21 links for 20.
  const struct {
    json::Value args;
    std::string error;
  } cases[] = {
      {{{"status", "Done"}},
       "status must be one of pending, investigating, validating, "
       "ready_for_review, done"},
      {{{"env", "prod"}}, "no env \"prod\" in .velkor/config.json (envs: local, staging)"},
      {{{"linkTests", "login"}}, "`linkTests` must be an array of strings"},
      {{{"linkTests", {"login", 3}}}, "`linkTests` must be an array of strings"},
      {{{"linkTests", {"elsewhere"}}},
       fmt::format("saved test elsewhere does not belong to this task's "
                   "project ({}): only tests "
                   "saved in it can be linked",
                   root_.string())},
      {{{"linkTests", {"nowhere"}}}, "no saved test nowhere (test_list lists them)"},
      {{{"linkRuns", {"bogus"}}},
       "not a test run id: use an id from test_runs_list (like "
       "20261104-153012-login) or the runId "
       "test_run returned"},
      {{{"linkRuns", {std::string(129, 'r')}}},
       "an entry of `linkRuns` is longer than 128 characters"},
      {{{"linkRuns", {" " + pruned + " "}}},
       "no test run 20261104-153099-gone (it may have been deleted to keep the "
       "newest runs; "
       "test_runs_list lists them)"},
      {{{"setCriterion", {1}}}, "`setCriterion` must be an object"},
      {{{"setCriterion", {{"state", "passed"}}}},
       "setCriterion needs an id (c1, c2, … from task_get)"},
      {{{"setCriterion", {{"id", "c1"}}}}, "setCriterion needs a state"},
      {{{"setCriterion", {{"id", "c1"}, {"state", "done"}}}},
       "state must be one of unverified, passed, failed, not_run, unsupported, "
       "accepted_exception"},
      {{{"setCriterion", {{"id", "1"}, {"state", "failed"}}}},
       "a criterion id looks like c1, c2, … (task_get lists them)"},
      {{{"setCriterion", {{"id", "c1000"}, {"state", "failed"}}}},
       "a criterion id looks like c1, c2, … (task_get lists them)"},
      {{{"setCriterion",
         {{"id", "c1"}, {"state", "failed"}, {"evidence", std::vector<std::string>(11, pruned)}}}},
       "`evidence` has at most 10 entries"},
      {{{"setCriterion", {{"id", "c1"}, {"state", "failed"}, {"evidence", {pruned}}}}},
       "no test run 20261104-153099-gone (it may have been deleted to keep the "
       "newest runs; "
       "test_runs_list lists them)"},
      {{{"addLinks", {{"label", "a"}, {"url", "https://a.example/"}}}},
       "`addLinks` must be an array of at most 20 {label, url}"},
      {{{"addLinks",
         std::vector<json::Value>(21, {{"label", "a"}, {"url", "https://a.example/"}})}},
       "`addLinks` must be an array of at most 20 {label, url}"},
      {{{"addLinks", {{{"url", "https://a.example/"}}}}}, "each link needs a label"},
      {{{"addLinks", {"https://a.example/"}}}, "each link needs a label"},
      {{{"addLinks", {{{"label", "a"}}}}}, "each link needs a url"},
      {{{"addLinks", {{{"label", "a"}, {"url", "https://a.example/?token=abc"}}}}},
       "a link must not carry a credential in its query string or fragment"},
      {{{"addLinks", {{{"label", "a"}, {"url", "ftp://a.example/"}}}}},
       "only http and https URLs can be opened, not ftp:"},
      {{{"unlink", {{"criteria", {"c1", "first"}}}}},
       "\"first\" is not a criterion id: they look like c1, c2, …"},
      {{{"unlink", "c1"}}, "`unlink` must be an object"},
      {{{"title", ""}}, "title must not be empty"},
      // A bad status is seen before a bad link.
      {{{"status", "DONE"}, {"addLinks", {{{"url", "x"}}}}},
       "status must be one of pending, investigating, validating, "
       "ready_for_review, done"},
  };
  for (const auto& c : cases) {
    // The table is const, so the id is added to a copy. It is known only at run time and is the
    // same for every row.
    json::Value args = c.args;
    args["id"] = id;
    EXPECT_EQ(error("task_update", args), c.error) << args.dump();
  }
  // Equal bytes mean that no refused call stored a part of its changes or touched `updatedAt`.
  EXPECT_EQ(testing::read_file(file), before);

  // Values of another type count as not given; unlinking what is not linked
  // changes nothing.
  const auto view = update({{"id", id},
                            {"status", 5},
                            {"title", 7},
                            {"setCriterion", nullptr},
                            {"unlink", {{"runs", {"not-a-run"}}}}});
  // Ignoring a wrong type is not the rule for every argument: null for `setCriterion` counts as
  // not given, while the array `[1]` was refused above, as was a plain string for `linkTests`.
  EXPECT_EQ(view["title"], "Refusals");
  EXPECT_EQ(view["status"], "pending");
}

TEST_F(TaskTools, UpdateChangesFieldsLinksAndCriteria) {
  const std::string id = create(R"({"title": "Fields", "ticket": "SHOP-1"})")["id"];
  const std::string run =
      store_run("20261104-153012-checkout", model::RunStatus::passed, "checkout");
  auto view = update({{"id", id},
                      {"status", "validating"},
                      {"title", "Fields renamed"},
                      {"ticket", ""},
                      {"env", " local "},
                      {"notes", "first line\nsecond line"},
                      {"addCriteria", {"a", "b"}},
                      {"linkTests", {"checkout", "checkout"}},
                      {"linkRuns", {run}},
                      {"addLinks", {{{"label", " board "}, {"url", "tracker.example/SHOP-1"}}}}});
  EXPECT_EQ(view["status"], "validating");
  EXPECT_EQ(view["title"], "Fields renamed");
  EXPECT_TRUE(view["ticket"].is_null());
  EXPECT_EQ(view["env"], "local");
  EXPECT_EQ(view["notes"], "first line\nsecond line");
  EXPECT_EQ(view["tests"], js(R"(["checkout"])"));
  EXPECT_EQ(view["links"], js(R"([{"label": "board", "url": "https://tracker.example/SHOP-1"}])"));
  EXPECT_EQ(view["criteria"][1]["id"], "c2");
  EXPECT_EQ(view["runs"][0]["id"], run);

  // The link is removed by its address as stored, with the scheme added. Criterion c1 goes in the
  // same call that sets c2, and c2 keeps its id: ids are not renumbered, so a caller can hold on
  // to them.
  view =
      update({{"id", id},
              {"env", ""},
              {"setCriterion",
               {{"id", "c2"}, {"state", "accepted_exception"}, {"reason", "PM accepted on call"}}},
              {"unlink", {{"links", {"https://tracker.example/SHOP-1"}}, {"criteria", {"c1"}}}}});
  EXPECT_TRUE(view["env"].is_null());
  EXPECT_EQ(view["links"], json::Value::array());
  EXPECT_EQ(view["criteria"], js(R"([{"id": "c2", "text": "b", "state": "accepted_exception",
      "reason": "PM accepted on call", "verified": "none", "evidence": []}])"));
  // An accepted exception needs no evidence: `verified` is none, yet nothing is missing.
  EXPECT_EQ(view["missing"], json::Value::array());
}

TEST_F(TaskTools, TasksOfUnknownProjectsAreNotThere) {
  const std::string id = create(R"({"title": "Mine"})")["id"];
  // Spelled another way, the project is still known.
  auto task = read_task_file(tasks_dir(), id);
  ASSERT_TRUE(task);
  // This gives a path ending in `shop/./`, another text for the same folder. Finding the task
  // shows that the roots are not compared as plain strings.
  task->projectRoot = (root_ / "." / "").string();
  ASSERT_TRUE(write_task_file(tasks_dir(), *task, false));
  EXPECT_EQ(get(id)["id"], id);

  // From here on the task's project is not among the known ones. Each tool must answer just as it
  // does for an id that never existed, so the existence of the task is not given away.
  t_.session->set_project_folder(t_.dir.path() / "somewhere-else");
  const std::string before = testing::read_file(tasks_dir() / (id + ".json"));
  const std::string gone = fmt::format("no task {} (task_list lists them)", id);
  EXPECT_EQ(error("task_get", {{"id", id}}), gone);
  EXPECT_EQ(error("task_update", {{"id", id}, {"title", "x"}}), gone);
  EXPECT_EQ(error("task_delete", {{"id", id}}), gone);
  EXPECT_EQ(value("task_list", "{}", "the task list (titles were written by agents or people)"),
            js(R"({"tasks": []})"));
  // The file must still be there with the same content, which covers the refused update as well as
  // the refused deletion.
  EXPECT_EQ(testing::read_file(tasks_dir() / (id + ".json")), before);

  // A broken or linked file is the store's refusal, and never listed.
  t_.session->set_project_folder(root_);
  t_.dir.write("state/tasks/broken.json", "{");
  // The link points at a valid task file, so the refusal can only come from its being a link and
  // not from its content.
  fs::create_symlink(tasks_dir() / (id + ".json"), tasks_dir() / "linked.json");
  EXPECT_TRUE(error("task_get", {{"id", "broken"}}).starts_with("task broken could not be read: "));
  EXPECT_EQ(error("task_delete", {{"id", "linked"}}),
            "task linked is not a regular file; Velkor does not follow links");
  // The form of the id is checked before any file is looked for, so this is not reported as a
  // missing task.
  EXPECT_EQ(error("task_get", {{"id", "Not An Id"}}),
            "not a task id: ids are lowercase letters, digits and dashes "
            "(task_list lists them)");
  const auto listed =
      value("task_list", "{}", "the task list (titles were written by agents or people)");
  // Three names ending in `.json` are in the folder now, and just the regular, readable one is
  // listed.
  ASSERT_EQ(listed["tasks"].size(), 1u);
  EXPECT_EQ(listed["tasks"][0]["id"], id);
}

// Every change reads the task as the previous change left it.
TEST_F(TaskTools, ConcurrentUpdatesAllLand) {
  const std::string id = create(R"({"title": "Busy"})")["id"];
  boost::asio::thread_pool pool(4);
  // With a pool of four threads as the state's second executor, work of several calls can run at
  // the same time.
  t_.state->set_runtime(t_.rt.executor(), pool.get_executor());
  constexpr int kCalls = 8;
  std::vector<std::future<tools::ToolResult>> calls;
  for (int i = 0; i < kCalls; ++i) {
    // use_future starts each call without waiting for it. All eight are started before the first
    // result is fetched; waiting inside this loop would run them one after the other and test
    // nothing.
    calls.push_back(boost::asio::co_spawn(
        t_.rt.io(),
        testing::direct_tool_call(t_.state, 1, "task_update",
                                  {{"id", id}, {"addCriteria", {fmt::format("criterion {}", i)}}}),
        boost::asio::use_future));
  }
  for (auto& call : calls) {
    auto result = call.get();
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
  }
  auto task = read_task_file(tasks_dir(), id);
  ASSERT_TRUE(task);
  // A change that overwrote another would leave fewer than eight criteria. This must be an ASSERT,
  // because the loop below indexes up to the expected count.
  ASSERT_EQ(task->criteria.size(), static_cast<std::size_t>(kCalls));
  // Ids are given in the order the changes land, c1 to c8, but which text lands first is open. A
  // set therefore checks the texts: eight different ones mean none was lost or stored twice.
  std::set<std::string> texts;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(task->criteria[i].id, fmt::format("c{}", i + 1));
    texts.insert(task->criteria[i].text);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kCalls));
  // The state must let go of the pool's executor before the pool is joined and destroyed at the
  // end of this scope, since that executor is not usable without its pool.
  t_.state->set_runtime(t_.rt.executor(), t_.rt.executor());
  pool.join();
}

// Uses the bare fixture, since TaskTools would name a tasks folder. Here `set_tasks_dir` is never
// called.
TEST(TaskToolsOnTheCommandLine, AnswerThatTheHostKeepsNoTasks) {
  testing::ToolLayerFixture t;
  const fs::path root = t.dir.path() / "shop";
  // A known project is in place, so a refusal cannot be put down to a missing one.
  fs::create_directories(root);
  t.session->set_project_folder(root);
  // The rows show where the check for the folder sits. A missing `id` or `title` and a bad list
  // filter are reported first. An id of the wrong form, or an update with a bad status and bad
  // links, already gets the answer that tasks are unavailable.
  const struct {
    std::string tool;
    std::string args;
    std::string error;
  } cases[] = {
      {"task_create", R"({"title": "Fix login", "criteria": ["a"]})", std::string(kUnavailable)},
      {"task_get", R"({"id": "fix-login-3fa9"})", std::string(kUnavailable)},
      {"task_get", R"({"id": "Not An Id"})", std::string(kUnavailable)},
      {"task_update", R"({"id": "x", "status": "Done", "addLinks": 5})", std::string(kUnavailable)},
      {"task_delete", R"({"id": "x"})", std::string(kUnavailable)},
      {"task_list", R"({"status": "done"})", std::string(kUnavailable)},
      {"task_get", R"({})", "missing string argument `id`"},
      {"task_delete", R"({"id": 5})", "missing string argument `id`"},
      {"task_create", R"({"criteria": []})", "missing string argument `title`"},
      {"task_list", R"({"status": "Done"})",
       "status must be one of pending, investigating, validating, "
       "ready_for_review, done"},
  };
  for (const auto& c : cases) {
    auto got = t.call(c.tool, js(c.args));
    // Fatal on purpose, because the next line reads the error, which exists only if the call was
    // refused.
    ASSERT_FALSE(got) << c.tool << " " << c.args;
    EXPECT_EQ(got.error().text(), c.error) << c.tool << " " << c.args;
  }
}

}  // namespace
}  // namespace velkor::tasks
