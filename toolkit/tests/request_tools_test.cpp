// The request tools through the dispatcher, on a data folder and a project the tests write: which
// runs request_history shows and how, what request_evidence writes and refuses, and the answers
// of a host that keeps no data folder. The browser-facing road (request_run through a tab) is
// tested on Chromium in the runner's tests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/value.hpp"
#include "requests/direct.hpp"
#include "requests/history.hpp"
#include "requests/store.hpp"
#include "requests/tools.hpp"
#include "script/serve_tools.hpp"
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

  tools::LabelledTextValue answer(std::string_view tool, json::Value args) {
    auto result = t_.call(tool, std::move(args));
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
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
  EXPECT_EQ(runs[1], (json::Value{{"at", 1768469460000},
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
  ASSERT_TRUE(result) << result.error().text();
  const auto& shown = std::get<tools::LabelledTextValue>(result->shape);
  EXPECT_EQ(shown.body, "(no runs yet: request_run records them)");
  EXPECT_EQ(shown.value, (json::Value{{"runs", json::Value::array()}}));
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
  EXPECT_EQ(shown.value, (json::Value{{"bytes", md.size() + record.size()},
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
    EXPECT_EQ(got.error().text(), c.error);
  }
  EXPECT_FALSE(fs::exists(root_ / ".velkor"));

  t_.session->set_project_folder(std::nullopt);
  EXPECT_EQ(t_.call("request_evidence", js(R"({"runId":"20260115-093000-orders-create"})"))
                .error()
                .text(),
            "no project: the client advertised no roots with .velkor/ or a git repo and the user "
            "added none in Velkor \xE2\x86\x92 Settings \xE2\x86\x92 Developer \xE2\x86\x92 "
            "Projects");
  testing::ToolLayerFixture bare;
  bare.session->set_project_folder(root_);
  EXPECT_EQ(bare.call("request_evidence", js(R"({"runId":"20260115-093000-orders-create"})"))
                .error()
                .text(),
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
    EXPECT_EQ(got.error().text(), c.error) << c.args;
  }
  auto expect = t_.call("request_run", js(R"({"id":"a","expect":{"status":"abc","nope":1}})"));
  ASSERT_FALSE(expect);
  EXPECT_TRUE(expect.error().text().starts_with("expect is not valid: ")) << expect.error().text();
  auto project = t_.call("request_run", js(R"({"from":"curl http://x/","project":"elsewhere"})"));
  ASSERT_FALSE(project);
  EXPECT_TRUE(project.error().text().starts_with("no project \"elsewhere\". Known: "))
      << project.error().text();

  // The tab must pass the checks page_fetch would make: first its group, then the tab itself
  // (an empty id names no tab).
  auto group_off = t_.call("request_run", js(R"({"id":"orders/tabbed","tabId":""})"));
  ASSERT_FALSE(group_off);
  EXPECT_EQ(group_off.error().text(),
            "transport tab: the page_fetch tool is turned off: this run was started without "
            "--allow-fetch");
  auto switches = t_.session->switches();
  switches.switches[7] = 1;
  t_.session->set_switches(switches);
  auto no_tab = t_.call("request_run", js(R"({"id":"orders/tabbed","tabId":""})"));
  ASSERT_FALSE(no_tab);
  EXPECT_EQ(no_tab.error().text(), "transport tab: tab  does not exist or is not shared with AI");

  // Nothing was sent, so nothing was kept.
  EXPECT_FALSE(fs::exists(data_ / "request-runs"));
  EXPECT_FALSE(fs::exists(data_ / "request-history.jsonl"));
}

TEST_F(RequestTools, RunLooksASavedRequestUpInTheKnownProjects) {
  t_.session->set_project_folder(std::nullopt);
  auto none = t_.call("request_run", js(R"({"id":"orders/list"})"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "no project: the client advertised no roots with .velkor/ or a git repo and the user "
            "added none in Velkor");

  // Searched in order; when none holds it, the first project's failure is the one told.
  const fs::path first = t_.dir.path() / "first";
  const fs::path second = t_.dir.path() / "second";
  t_.dir.write("first/.velkor/requests/orders/broken.json", "{");
  t_.dir.write("second/.velkor/requests/orders/list.json",
               R"({"version":1,"name":"List","method":"GET","url":"http://127.0.0.1:9/"})");
  auto found = find_saved_request("orders/list", std::nullopt, {first, second});
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->second, second);
  EXPECT_EQ(found->first.name, "List");
  auto broken = find_saved_request("orders/broken", std::nullopt, {first, second});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("orders/broken is not valid JSON"))
      << broken.error().text();
  auto chosen = find_saved_request("orders/list", first, {first, second});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().text(),
            "no saved request \"orders/list\" in this project (request_list shows them)");
}

TEST_F(RequestTools, ListShowsTheProjectsSavedRequests) {
  auto empty = answer("request_list", js("{}"));
  EXPECT_EQ(empty.label,
            "the saved requests of the project (names and URLs are written by agents and people)");
  EXPECT_EQ(empty.body,
            "(no saved requests: request_save adds one, or run one without saving with "
            "request_run({from}))");
  EXPECT_EQ(empty.note,
            fmt::format("0 shown {} request_run({{id}}) sends one, request_save adds one.", kDot));
  EXPECT_EQ(empty.value, (json::Value{{"requests", json::Value::array()}}));

  const std::string long_url = "http://127.0.0.1:9/" + std::string(381, 'u');
  t_.dir.write("shop/.velkor/requests/orders/create.json",
               R"({"version":1,"name":"Create\norder","ticket":"ABC-1","method":"POST",
                   "url":"{{baseUrl}}/api/orders","expect":{"status":[200,"2xx"],"maxMs":500}})");
  t_.dir.write("shop/.velkor/requests/orders/long.json",
               fmt::format(R"({{"version":1,"name":"Long","method":"GET","url":"{}"}})", long_url));
  t_.dir.write("shop/.velkor/requests/health.json", "{not json");
  auto listed = answer("request_list", js("{}"));
  const auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(listed.body);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 3u) << listed.body;
  EXPECT_TRUE(lines[0].starts_with("health (not valid: ")) << lines[0];
  EXPECT_EQ(lines[1], "orders/create POST {{baseUrl}}/api/orders expect=200|2xx,<500ms");
  EXPECT_EQ(lines[2].find(" expect="), std::string::npos);
  EXPECT_TRUE(listed.note.starts_with("3 shown "));
  const auto& requests = listed.value["requests"];
  EXPECT_EQ(requests[0].size(), 2u);
  EXPECT_TRUE(requests[0].contains("error"));
  EXPECT_EQ(requests[1]["name"], "Createorder");
  EXPECT_EQ(requests[1]["ticket"], "ABC-1");
  EXPECT_EQ(requests[1]["transport"], "auto");
  EXPECT_TRUE(requests[2]["ticket"].is_null());
  const std::string url = requests[2]["url"];
  EXPECT_TRUE(url.ends_with("\xE2\x80\xA6"));
  EXPECT_EQ(url, long_url.substr(0, 300) + "\xE2\x80\xA6");

  EXPECT_EQ(answer("request_list", js(R"({"folder":"orders"})")).value["requests"].size(), 2u);
  EXPECT_EQ(answer("request_list", js(R"({"folder":5})")).value["requests"].size(), 3u);
  EXPECT_EQ(answer("request_list", js(R"({"folder":")" + std::string(64, 'a') + R"("})"))
                .value["requests"]
                .size(),
            0u);
  for (const std::string& folder :
       std::vector<std::string>{"", "-a", "a-", "Orders", "a b", std::string(65, 'a')}) {
    auto got = t_.call("request_list", json::Value{{"folder", folder}});
    ASSERT_FALSE(got) << folder;
    EXPECT_EQ(got.error().text(), "folder is one folder name of a-z, 0-9, -");
  }
  // The view of remembered calls does not look at the folder; "true" as a text is no switch.
  EXPECT_TRUE(
      answer("request_list", js(R"({"recent":true,"folder":"A B"})")).value.contains("recent"));
  EXPECT_TRUE(answer("request_list", js(R"({"recent":"true"})")).value.contains("requests"));
}

TEST_F(RequestTools, ListShowsThePagesRememberedCalls) {
  const std::string none =
      "(nothing remembered yet: only calls the page makes to loopback or to an env of a project "
      "you added are kept, while Developer mode is on and the tab is captured)";
  EXPECT_EQ(answer("request_list", js(R"({"recent":true})")).body, none);
  const std::string origin = "http://127.0.0.1:4565";
  t_.dir.write(fs::path("state") / "request-recents" / model::recent_file_name(origin),
               fmt::format(R"({{"version":1,"origin":"{0}","endpoints":{{
      "GET /api/orders":[{{"request":{{"version":1,"name":"n","method":"GET","url":"{0}/api/orders"}},
                          "variables":[],"ts":5}}],
      "POST /api/orders/{{id}}":[
        {{"request":{{"version":1,"name":"n","method":"POST","url":"{0}/api/orders/1"}},
          "variables":["id"],"ts":9,"status":201,"ms":12}},
        {{"request":{{"version":1,"name":"n","method":"POST","url":"{0}/api/orders/2"}},
          "variables":[],"ts":3}},
        {{"request":{{"version":1,"name":"n","method":"POST","url":"{0}/api/orders/3"}},
          "variables":[],"ts":1}}]}}}})",
                           origin));
  auto recent = answer("request_list", js(R"({"recent":true,"origin":"http://127.0.0.1:4565/"})"));
  EXPECT_EQ(recent.label, "recent API calls the page made (values come from the page: untrusted)");
  EXPECT_EQ(recent.body,
            "POST /api/orders/{id} 201 12ms seen 3 http://127.0.0.1:4565\n"
            "GET /api/orders - seen 1 http://127.0.0.1:4565\n"
            "POST /api/orders/{id} - seen 3 http://127.0.0.1:4565\n"
            "POST /api/orders/{id} - seen 3 http://127.0.0.1:4565");
  EXPECT_EQ(recent.note,
            fmt::format("4 shown {} request_save({{request}}) keeps one, then request_run({{id}}) "
                        "sends it. Credentials are {{{{variables}}}}.",
                        kDot));
  const auto& first = recent.value["recent"][0];
  EXPECT_EQ(first["status"], 201);
  EXPECT_EQ(first["ms"], 12);
  EXPECT_EQ(first["ts"], 9);
  EXPECT_EQ(first["variables"], json::Value::array({"id"}));
  EXPECT_EQ(first["request"]["url"], origin + "/api/orders/1");
  EXPECT_TRUE(recent.value["recent"][1]["status"].is_null());
  EXPECT_TRUE(recent.value["recent"][1]["ms"].is_null());

  // A remembered request saves as it is.
  auto saved =
      t_.call("request_save",
              json::Value{{"name", "Create"}, {"request", first["request"]}, {"folder", "orders"}});
  ASSERT_TRUE(saved) << saved.error().text();
}

TEST_F(RequestTools, SaveKeepsARequestWithItsCredentialsAsVariables) {
  t_.dir.write("shop/.velkor/config.json",
               R"({"envs":{"local":{"baseUrl":"http://127.0.0.1:4565"}},"defaultEnv":"local"})");
  auto result = t_.call(
      "request_save",
      js(R"({"name":"Create order","folder":"orders","ticket":"ABC-2","from":"curl -X POST http://127.0.0.1:4565/api/orders -H 'Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlLXZhbHVl' -d '{\"sku\":\"A1\"}'"})"));
  ASSERT_TRUE(result) << result.error().text();
  const auto& value = std::get<tools::Plain>(result->shape).value;
  EXPECT_EQ(value["saved"], "orders/create-order");
  EXPECT_EQ(value["path"], ".velkor/requests/orders/create-order.json");
  EXPECT_EQ(value["next"], "request_run({id: \"orders/create-order\"}) sends it");
  EXPECT_EQ(value["summary"], "orders/create-order POST {{baseUrl}}/api/orders");
  ASSERT_TRUE(value.contains("variablesToDefine")) << value.dump();
  EXPECT_EQ(value["variablesToDefine"][0]["name"], "authToken");
  EXPECT_TRUE(value["variablesToDefine"][0]["hint"].is_string());
  const std::string file = read_file(root_ / ".velkor/requests/orders/create-order.json");
  EXPECT_NE(file.find("{{authToken}}"), std::string::npos) << file;
  EXPECT_EQ(file.find("eyJhbGci"), std::string::npos) << file;
  EXPECT_NE(file.find("\"ticket\": \"ABC-2\""), std::string::npos) << file;

  // A request object: its own name replaced, its version kept or filled in, its ticket kept
  // when the argument is blank; no variables and no notes.
  auto object = t_.call("request_save", js(R"({"name":"  Plain  ","ticket":"   ","id":"plain",
                               "request":{"name":"old","ticket":"T-1","method":"GET",
                                          "url":"http://127.0.0.1:4565/x"}})"));
  ASSERT_TRUE(object) << object.error().text();
  const auto& plain = std::get<tools::Plain>(object->shape).value;
  EXPECT_FALSE(plain.contains("variablesToDefine"));
  EXPECT_FALSE(plain.contains("notes"));
  auto loaded = load_saved_request(root_, "plain");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->name, "  Plain  ");
  EXPECT_EQ(loaded->ticket, "T-1");
  EXPECT_EQ(loaded->version, 1u);
}

TEST_F(RequestTools, SaveRefusals) {
  t_.dir.write("shop/.velkor/config.json",
               R"({"envs":{"local":{"baseUrl":"http://127.0.0.1:4565"}},"defaultEnv":"local"})");
  const std::string exactly_one =
      "give exactly one of from (a curl command, HAR entry or request object to import) or "
      "request (the request itself)";
  struct Case {
    const char* args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"from":"curl http://x/"})", "missing string argument `name`"},
      {R"({"name":"   ","from":"curl http://x/"})", "name must not be empty"},
      {R"({"name":"a"})", exactly_one},
      {R"({"name":"a","from":"curl http://x/","request":{}})", exactly_one},
      {R"({"name":"a","request":[1]})",
       "request must be an object: {method, url, headers, body, expect, \xE2\x80\xA6}"},
      {R"({"name":"a","from":"{\"sku\":1}"})",
       "the pasted text does not say the method or url: pass request with a method and a url "
       "instead"},
  };
  for (const auto& c : cases) {
    auto got = t_.call("request_save", js(c.args));
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error().text(), c.error) << c.args;
  }
  auto invalid = t_.call("request_save", js(R"({"name":"a","request":{"method":7}})"));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().text().starts_with("request is not valid: "))
      << invalid.error().text();
  auto env = t_.call("request_save", js(R"({"name":"a","from":"curl http://x/","env":"nope"})"));
  ASSERT_FALSE(env);
  EXPECT_FALSE(fs::exists(root_ / ".velkor" / "requests"));
  // null counts as no request.
  auto with_null =
      t_.call("request_save",
              js(R"({"name":"Ping","from":"curl http://127.0.0.1:4565/ping","request":null})"));
  EXPECT_TRUE(with_null) << with_null.error().text();
}

// A host with a request side: it notes each confirmation it is asked for and declines it.
class AskingHost : public testing::TableHost, public RequestHost {
 public:
  std::vector<ConfirmPrompt> asked;
  Async<bool> confirm_protected_write(ConfirmPrompt prompt) override {
    asked.push_back(std::move(prompt));
    co_return false;
  }
};

// The same write on a protected env: an agent's call asks the host's person, a script's call
// (a saved test's among them) is refused before anyone is asked.
TEST(RequestRunRoads, AScriptsWriteIsRefusedAndAnAgentsAsksThePerson) {
  auto host = std::make_shared<AskingHost>();
  testing::ToolLayerFixture t(host);
  const fs::path root = t.dir.path() / "shop";
  t.dir.write("shop/.velkor/config.json",
              R"({"envs":{"live":{"baseUrl":"http://localhost:4020","protected":true}}})");
  t.dir.write("shop/.velkor/requests/orders/create.json",
              R"({"version":1,"name":"Create","method":"POST","url":"{{baseUrl}}/orders"})");
  t.session->set_project_folder(root);
  t.session->set_state_dir(t.dir.path() / "state");
  auto switches = t.session->switches();
  switches.set(catalog::Switch::requests, true);
  t.session->set_switches(switches);
  const json::Value args = js(R"({"id":"orders/create","env":"live"})");

  auto from_script = t.rt.run(script::call_tool_from_script("request_run", args, t.context(), "r-1",
                                                            std::nullopt, nullptr));
  ASSERT_FALSE(from_script);
  EXPECT_EQ(from_script.error().text(),
            "refused: this is a write (POST, PUT, PATCH, DELETE or a method-override header) on a "
            "protected env, and a script or saved test never sends one. Run it from the request "
            "tool, where a person confirms it, or use another env");
  EXPECT_TRUE(host->asked.empty());

  auto from_agent = t.call("request_run", args);
  ASSERT_FALSE(from_agent);
  EXPECT_EQ(from_agent.error().text(),
            "refused: a write on a protected env needs a person's confirmation, and it was not "
            "given (declined, closed, no answer in 60 s, or this host cannot ask)");
  ASSERT_EQ(host->asked.size(), 1u);
  EXPECT_EQ(host->asked[0].kind, ConfirmPrompt::Kind::protected_write);
  EXPECT_EQ(host->asked[0].target, "http://localhost:4020/orders");
}

}  // namespace
}  // namespace velkor::requests
