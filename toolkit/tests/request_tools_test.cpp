// The request tools through the dispatcher, on a data folder and a project the tests write: which
// runs request_history shows and how, what request_evidence writes and refuses, and the answers
// of a host that keeps no data folder. The browser-facing road (request_run through a tab) is
// tested on Chromium in the runner's tests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "json/value.hpp"
#include "requests/history.hpp"
#include "requests/tools.hpp"
#include "tool_layer_support.hpp"

namespace velkor::requests {
namespace {
namespace fs = std::filesystem;
using testing::js;
using testing::read_file;

constexpr std::string_view kDot = "\xC2\xB7";

class RequestTools : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = t_.dir.path() / "state";
    fs::create_directories(data_);
    t_.session->set_state_dir(data_);
    root_ = t_.dir.path() / "shop";
    fs::create_directories(root_);
    t_.session->set_project_folder(root_);
  }

  fs::path runs_root() const { return data_ / "request-runs"; }

  // A run folder with its run.json and its history line, as the store leaves them.
  void store(model::StoredRun run, bool with_folder = true) {
    if (with_folder) {
      const fs::path folder = runs_root() / run.runId;
      fs::create_directories(folder);
      std::ofstream(folder / "run.json")
          << model::value_to_pretty_json(model::stored_run_to_value(run));
    }
    ASSERT_TRUE(append_request_history_entry(data_ / "request-history.jsonl",
                                             model::request_history_entry_for_run(run)));
  }

  model::StoredRun run(std::string id, std::int64_t at, bool passed = true) const {
    model::StoredRun r;
    r.runId = std::move(id);
    r.requestId = "orders/create";
    r.project = path_text(root_);
    r.name = "Create order";
    r.at = at;
    r.velkorVersion = "0.2.13";
    r.passed = passed;
    r.headline = "POST /api/orders [local] 201";
    r.outcome = json::Value{{"env", "local"},
                            {"response", json::Value{{"status", 201}}},
                            {"stats", json::Value{{"stats", json::Value{{"median", 12.5}}}}},
                            {"samples", json::Value::array({1, 2})}};
    return r;
  }

  tools::LabelledTextValue answer(std::string_view tool, nlohmann::json args) {
    auto result = t_.call(tool, std::move(args));
    EXPECT_TRUE(result) << (result ? "" : result.error());
    if (!result) return {};
    return std::get<tools::LabelledTextValue>(result->shape);
  }

  testing::ToolLayerFixture t_;
  fs::path data_;
  fs::path root_;
};

TEST_F(RequestTools, HistoryListsTheProjectsKeptRunsNewestFirst) {
  store(run("20260115-093000-orders-create", 1768469400000));
  store(run("20260115-093100-orders-create", 1768469460000, false));
  auto same_time = run("20260115-093100-orders-create-2", 1768469460000);
  same_time.requestId.reset();
  same_time.name = "adhoc call";
  same_time.outcome = json::Value::object();
  store(same_time);
  auto elsewhere = run("20260115-093200-orders-create", 1768469520000);
  elsewhere.project = path_text(t_.dir.path() / "other");
  store(elsewhere);
  auto unowned = run("20260115-093300-orders-create", 1768469580000);
  unowned.project.reset();
  store(unowned);
  store(run("20260115-093400-orders-create", 1768469640000), false);  // pruned: no run.json
  // A history line naming a path out of the runs folder is never followed, even to a run.json.
  fs::create_directories(t_.dir.path() / "outside");
  std::ofstream(t_.dir.path() / "outside" / "run.json") << "{}";
  store(run("../../outside", 1768469700000), false);

  auto shown = answer("request_history", js("{}"));
  EXPECT_EQ(shown.label, "the recent runs of saved requests (names come from files)");
  EXPECT_EQ(shown.body,
            "20260115-093100-orders-create-2  PASS  ---  -  -  adhoc call\n"
            "20260115-093100-orders-create  FAIL  201  12 ms  local  orders/create\n"
            "20260115-093000-orders-create  PASS  201  12 ms  local  orders/create");
  EXPECT_EQ(shown.note,
            fmt::format("3 shown {} request_evidence({{runId}}) writes one for a ticket.", kDot));
  const auto& runs = shown.value["runs"];
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1], (nlohmann::json{{"at", 1768469460000},
                                     {"env", "local"},
                                     {"ms", 12.5},
                                     {"name", "Create order"},
                                     {"passed", false},
                                     {"project", path_text(root_)},
                                     {"repeats", 2},
                                     {"requestId", "orders/create"},
                                     {"runId", "20260115-093100-orders-create"},
                                     {"status", 201}}));
  EXPECT_TRUE(runs[1]["ms"].is_number_float());
  EXPECT_FALSE(runs[0].contains("requestId"));

  struct LimitCase {
    const char* args;
    std::size_t shown;
  };
  for (const auto& c : std::vector<LimitCase>{{R"({"limit":0})", 1},
                                              {R"({"limit":2})", 2},
                                              {R"({"limit":500})", 3},
                                              {R"({"limit":-5})", 3},
                                              {R"({"limit":2.5})", 3},
                                              {R"({"limit":"1"})", 3},
                                              {R"({"id":"orders/create"})", 2},
                                              {R"({"id":""})", 0},
                                              {R"({"id":7})", 3}}) {
    EXPECT_EQ(answer("request_history", js(c.args)).value["runs"].size(), c.shown) << c.args;
  }
}

TEST_F(RequestTools, HistoryWithoutDataFolderOrProjectsIsEmpty) {
  store(run("20260115-093000-orders-create", 1768469400000));
  const std::string empty_note =
      fmt::format("0 shown {} request_evidence({{runId}}) writes one for a ticket.", kDot);
  t_.session->set_project_folder(std::nullopt);
  auto no_project = answer("request_history", js("{}"));
  EXPECT_EQ(no_project.body, "(no runs yet: request_run records them)");
  EXPECT_EQ(no_project.note, empty_note);

  testing::ToolLayerFixture bare;
  auto result = bare.call("request_history", js("{}"));
  ASSERT_TRUE(result) << result.error();
  const auto& shown = std::get<tools::LabelledTextValue>(result->shape);
  EXPECT_EQ(shown.body, "(no runs yet: request_run records them)");
  EXPECT_EQ(shown.value, (nlohmann::json{{"runs", nlohmann::json::array()}}));
}

TEST_F(RequestTools, EvidenceWritesTheBundleIntoTheRunsProject) {
  auto stored = run("20260115-093000-orders-create", 1768469400000);
  stored.ticket = "ABC-1";
  store(stored);
  auto shown = answer("request_evidence", js(R"({"runId":"20260115-093000-orders-create"})"));
  const fs::path folder =
      root_ / ".velkor" / "exports" / "requests" / "20260115-093000-orders-create";
  const std::string md = read_file(folder / "evidence.md");
  const std::string record = read_file(folder / "evidence.json");
  EXPECT_TRUE(md.starts_with("# Request run: Create order\n")) << md;
  EXPECT_EQ(shown.label,
            "the evidence summary of a request run (the request and response text come from "
            "files and servers)");
  EXPECT_EQ(shown.body, fmt::format("POST /api/orders [local] 201\nevidence: {}\npaste "
                                    "evidence.md into ABC-1",
                                    (folder / "evidence.md").string()));
  EXPECT_EQ(shown.note, fmt::format("2 files, {} bytes written to {}", md.size() + record.size(),
                                    folder.string()));
  EXPECT_EQ(shown.value, (nlohmann::json{{"bytes", md.size() + record.size()},
                                         {"dir", folder.string()},
                                         {"files", {"evidence.md", "evidence.json"}},
                                         {"jsonPath", (folder / "evidence.json").string()},
                                         {"markdownPath", (folder / "evidence.md").string()},
                                         {"runId", "20260115-093000-orders-create"}}));
}

TEST_F(RequestTools, EvidenceRefusals) {
  auto foreign = run("20260115-093000-orders-create", 1768469400000);
  foreign.project = path_text(t_.dir.path() / "other");
  store(foreign);
  struct Case {
    const char* args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"runId":7})", "missing string argument `runId`"},
      {R"({"runId":"../../outside"})", "not a request run id"},
      {R"({"runId":"20260115-093000-missing"})", "no request run 20260115-093000-missing"},
      {R"({"runId":"20260115-093000-orders-create"})",
       "this run was made in another project (or before runs recorded theirs): export it into "
       "the project it ran in"},
  };
  for (const auto& c : cases) {
    auto got = t_.call("request_evidence", js(c.args));
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(root_ / ".velkor"));

  t_.session->set_project_folder(std::nullopt);
  EXPECT_EQ(t_.call("request_evidence", js(R"({"runId":"20260115-093000-orders-create"})")).error(),
            "no project: the client advertised no roots with .velkor/ or a git repo and the user "
            "added none in Velkor \xE2\x86\x92 Settings \xE2\x86\x92 Developer \xE2\x86\x92 "
            "Projects");
  testing::ToolLayerFixture bare;
  bare.session->set_project_folder(root_);
  EXPECT_EQ(
      bare.call("request_evidence", js(R"({"runId":"20260115-093000-orders-create"})")).error(),
      "this host keeps no request runs");
}

// Everything request_run refuses before anything is sent, in the order it looks.
TEST_F(RequestTools, RunRefusesWhatItCannotSendBeforeSending) {
  t_.dir.write("shop/.velkor/config.json",
               R"({"envs":{"local":{"baseUrl":"http://127.0.0.1:9"}}})");
  t_.dir.write("shop/.velkor/requests/orders/tabbed.json",
               R"({"version":1,"name":"Tabbed","method":"GET","url":"{{baseUrl}}/x",
                   "transport":"tab"})");
  const std::string exactly_one =
      "give exactly one of id (a saved request, see request_list) or from (a curl command, HAR "
      "entry or request object to run without saving)";
  const std::string repeat = "repeat must be 1 to 50";
  struct Case {
    const char* args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({})", exactly_one},
      {R"({"id":7})", exactly_one},
      {R"({"id":"a","from":"curl http://127.0.0.1:9/"})", exactly_one},
      {R"({"id":"a","vars":[1]})", "vars must be an object of name: value"},
      {R"({"id":"a","transport":"Tab"})", "transport must be auto, direct or tab"},
      {R"({"id":"a","repeat":0})", repeat},
      {R"({"id":"a","repeat":51})", repeat},
      {R"({"id":"a","repeat":"5"})", repeat},
      {R"({"id":"a","repeat":2.5})", repeat},
      {R"({"id":"a","repeat":5.0})", repeat},
      {R"({"id":"a","repeat":-1})", repeat},
      {R"({"id":"orders/missing","repeat":null,"transport":2})",
       "no saved request \"orders/missing\" in this project (request_list shows them)"},
      {R"({"id":"orders/tabbed"})",
       "transport tab needs a tabId: a tab shared with agents on the site the request goes to"},
      {R"({"from":"curl -H 'x: y'"})",
       "the pasted text does not say the url: paste a curl command or a {method, url, headers, "
       "body} object"},
      {R"({"from":"{\"a\":1}"})",
       "the pasted text does not say the method or url: paste a curl command or a {method, url, "
       "headers, body} object"},
      {R"({"from":"curl http://127.0.0.1:9/x","transport":"tab"})",
       "transport tab needs a tabId: a tab shared with agents on the site the request goes to"},
  };
  for (const auto& c : cases) {
    auto got = t_.call("request_run", js(c.args));
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error(), c.error) << c.args;
  }
  auto expect = t_.call("request_run", js(R"({"id":"a","expect":{"status":"abc","nope":1}})"));
  ASSERT_FALSE(expect);
  EXPECT_TRUE(expect.error().starts_with("expect is not valid: ")) << expect.error();
  auto project = t_.call("request_run", js(R"({"from":"curl http://x/","project":"elsewhere"})"));
  ASSERT_FALSE(project);
  EXPECT_TRUE(project.error().starts_with("no project \"elsewhere\". Known: ")) << project.error();

  // The tab must pass the checks page_fetch would make: first its group, then the tab itself
  // (an empty id names no tab).
  auto group_off = t_.call("request_run", js(R"({"id":"orders/tabbed","tabId":""})"));
  ASSERT_FALSE(group_off);
  EXPECT_TRUE(
      group_off.error().starts_with("transport tab: the page_fetch tool is turned off by the user"))
      << group_off.error();
  auto switches = t_.session->switches();
  switches.switches[7] = 1;
  t_.session->set_switches(switches);
  auto no_tab = t_.call("request_run", js(R"({"id":"orders/tabbed","tabId":""})"));
  ASSERT_FALSE(no_tab);
  EXPECT_EQ(no_tab.error(), "transport tab: tab  does not exist or is not shared with AI");

  // Nothing was sent, so nothing was kept.
  EXPECT_FALSE(fs::exists(data_ / "request-runs"));
  EXPECT_FALSE(fs::exists(data_ / "request-history.jsonl"));
}

TEST_F(RequestTools, RunLooksASavedRequestUpInTheKnownProjects) {
  t_.session->set_project_folder(std::nullopt);
  auto none = t_.call("request_run", js(R"({"id":"orders/list"})"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "no project: the client advertised no roots with .velkor/ or a git repo and the user "
            "added none in Velkor");

  // Searched in order; when none holds it, the first project's failure is the one told.
  const fs::path first = t_.dir.path() / "first";
  const fs::path second = t_.dir.path() / "second";
  t_.dir.write("first/.velkor/requests/orders/broken.json", "{");
  t_.dir.write("second/.velkor/requests/orders/list.json",
               R"({"version":1,"name":"List","method":"GET","url":"http://127.0.0.1:9/"})");
  auto found = find_saved_request("orders/list", std::nullopt, {first, second});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->second, second);
  EXPECT_EQ(found->first.name, "List");
  auto broken = find_saved_request("orders/broken", std::nullopt, {first, second});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("orders/broken is not valid JSON")) << broken.error();
  auto chosen = find_saved_request("orders/list", first, {first, second});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(),
            "no saved request \"orders/list\" in this project (request_list shows them)");
}

}  // namespace
}  // namespace velkor::requests
