// collection_run through the dispatcher on Debian's Chromium: a project of three saved tests
// (one fails, one runs at two viewports) against pages served on loopback. The run's record,
// its report folder, the links of its page (followed to each run's own report), the test runs
// and their history lines are read back; then a protected env that lets nothing run.
#include <fmt/format.h>

#include <regex>

#include "collections/tools.hpp"
#include "fixtures/chromium_tab.hpp"
#include "fixtures/executor_run.hpp"
#include "json/value.hpp"
#include "runs/history.hpp"
#include "runs/report_files.hpp"
#include "temp_dir.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page served at the root. Its heading is what the home test looks for, and its script reports
// the window width to /probe, which the fixture answers with an empty 204.
constexpr const char* kHome = R"(<!doctype html><html><head><title>Shop</title>
<meta name="viewport" content="width=device-width"></head><body><h1>Welcome</h1>
<script>fetch('/probe?w=' + innerWidth).catch(() => {});</script></body></html>)";

// Builds a saved test file: a metadata comment followed by the script. The extra text is pasted
// between two JSON members, so it must be empty or end with a comma, as "viewports":[...], does.
// Doubled braces are fmt's way of writing a single one.
std::string saved_test(const std::string& id, const std::string& extra, const std::string& body) {
  return fmt::format(
      "/* velkor-test {{\"version\":1,\"id\":\"{}\",\"name\":\"Name {}\",{}\"createdAt\":1}} "
      "*/\n{}",
      id, id, extra, body);
}

// Sets up a project on disk, a local page server and an executor on a real browser tab for each
// test, so runs and reports from one test are not seen by the next.
class CollectionRunChromiumTest : public testing::ChromiumTabTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, because the server and host used in the lines below belong to
    // it.
    ChromiumTabTest::SetUp();
    server_.page("/", kHome);
    server_.route("/probe", {204, {}, ""});
    runs_ = dir_.path() / "state" / "test-runs";
    executor_ = std::make_unique<testing::ExecutorHost>(host_, rt_, runs_);
    root_ = dir_.path() / "shop";
    executor_->session->set_project_folder(root_);
    // "local" is the default env and "prod" the protected one, both on the same server port. The
    // collection name contains angle brackets so that escaping in the HTML report can be checked.
    // Smoke lists three tests but gives four runs, as home runs once per viewport.
    dir_.write("shop/.velkor/config.json", fmt::format(R"({{
      "envs": {{"local": {{"baseUrl": "{}"}},
                "prod": {{"baseUrl": "http://localhost:{}", "protected": true}}}},
      "defaultEnv": "local",
      "collections": {{"smoke": {{"name": "Smoke <checks>",
                                 "tests": ["login", "checkout", "home"]}},
                      "bare": {{"name": "Bare", "tests": ["silent", "login"]}}}}}})",
                                                       server_.url("/"), server_.port()));
    // Passes, since the local env's base address is the root page and the script expects "/".
    dir_.write("shop/.velkor/tests/login.velkor.js",
               saved_test("login", "",
                          "await velkor.step('home', async () => {\n"
                          "  await velkor.expect.url('/');\n});"));
    // Expects "/checkout" without any step that goes there, which makes this the one failing test
    // of the smoke collection.
    dir_.write("shop/.velkor/tests/checkout.velkor.js",
               saved_test("checkout", "",
                          "await velkor.step('pay', async () => {\n"
                          "  await velkor.expect.url('/checkout');\n});"));
    // A script of its own that never records its test.
    dir_.write("shop/.velkor/tests/silent.velkor.js",
               saved_test("silent", "", "// velkor.test( is never called\nreturn 1;"));
    dir_.write("shop/.velkor/tests/home.velkor.js",
               saved_test("home", R"("viewports":["mobile","desktop"],)",
                          "await velkor.step('welcome', async () => {\n"
                          "  await velkor.expect.text({css: 'h1'}, 'Welcome');\n});"));
  }

  // Calls a tool through the dispatcher and blocks until it has answered. The coroutine captures
  // tool and args by reference; that holds because run does not return before the coroutine is
  // done, and both parameters and the closure outlive the call.
  tools::ToolResult call(std::string tool, json::Value args) {
    return rt_.run(
        [&]() -> Async<tools::ToolResult> {
          tools::ToolCall c;
          c.spec = catalog::find_tool_spec(tool);
          c.context = tools::ToolContext{executor_->state, 1};
          c.args = std::move(args);
          // The switches are taken from the executor's state at each call, not stored in the
          // fixture.
          c.switches = executor_->state->switches();
          co_return co_await tools::call_tool(c);
        }(),
        600s);
  }

  // Declared first and therefore destroyed last, so the directory is still there while the
  // executor is being torn down.
  testing::TempDir dir_;
  fs::path runs_;
  fs::path root_;
  std::unique_ptr<testing::ExecutorHost> executor_;
};

TEST_F(CollectionRunChromiumTest, RunsEveryTestInOrderAndLeavesAReportThatLinksEachRun) {
  auto result = call("collection_run", json::Value{{"id", "smoke"}});
  ASSERT_TRUE(result) << result.error().text();
  // get_if gives null for another result shape, which turns a wrong shape into a test failure
  // instead of an exception.
  const auto* answer = std::get_if<tools::LabelledValue>(&result->shape);
  ASSERT_TRUE(answer);
  const json::Value& run = answer->value;
  const std::string run_id = run["collectionRunId"];
  EXPECT_TRUE(std::regex_match(run_id, std::regex("col-[0-9a-f]{12}")));
  EXPECT_EQ(answer->label, "the result of collection_run " + run_id +
                               " (test names and errors are written by agents, people and pages)");
  EXPECT_EQ(run["status"], "failed") << run.dump(2);
  // login and checkout count once each and home twice, for mobile and desktop, which makes 4.
  EXPECT_EQ(run["total"], 4);
  EXPECT_EQ(run["passed"], 3);
  EXPECT_EQ(run["failed"], 1);
  EXPECT_EQ(run["skipped"], 0);
  EXPECT_EQ(run["env"], "local");
  EXPECT_EQ(run["startedBy"], "velkor-test");
  EXPECT_TRUE(run.contains("tabId"));
  ASSERT_EQ(run["perTest"].size(), 4u);
  // Order matters: results must follow the collection's order, and login, checkout and home
  // continue after checkout has failed.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"login", "passed"}, {"checkout", "failed"}, {"home", "passed"}, {"home", "passed"}};
  // Drops the "col-" prefix. For an id such as col-0123456789ab the first replay must then be
  // play-0123456789ab-1, counting from one.
  const std::string digits = run_id.substr(4);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = run["perTest"][i];
    EXPECT_EQ(e["id"], expected[i].first);
    EXPECT_EQ(e["status"], expected[i].second) << e.dump();
    EXPECT_EQ(e["replayId"], fmt::format("play-{}-{}", digits, i + 1));
    // Fatal, because the run id is needed to load that run's own report in the next line.
    ASSERT_TRUE(e.contains("runId")) << e.dump();
    auto loaded = runs::load_run_report(runs_, e["runId"]);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(e["reportPath"], (loaded->folder / "report.html").string());
  }
  EXPECT_EQ(run["perTest"][2]["viewport"], "mobile");
  EXPECT_EQ(run["perTest"][3]["viewport"], "desktop");
  // Just the beginning is compared, up to the first item's result.
  EXPECT_TRUE(run["summary"].get<std::string>().starts_with(
      "collection smoke «Smoke <checks>» on env local: failed — 3 passed, 1 failed, 0 skipped "
      "of 4\n1. login passed "));

  // The report folder: report.json as answered, and a page whose links open each run's page.
  const fs::path folder = dir_.path() / "state" / "collection-runs" / run["reportId"];
  EXPECT_EQ(run["reportHtml"], (folder / "report.html").string());
  auto stored = json::parse(testing::read_file(folder / "report.json"));
  ASSERT_TRUE(stored);
  // The stored report is the answer without summary and next, which are given to the caller alone.
  // The timestamp is removed on both sides, so it plays no part in the comparison; everything else
  // must be equal.
  json::Value answered = run;
  answered.erase("summary");
  answered.erase("next");
  answered.erase("ts");
  stored->erase("ts");
  EXPECT_EQ(*stored, answered);
  const std::string page = testing::read_file(folder / "report.html");
  // The angle brackets of the collection name must reach the page as entities, not as markup.
  EXPECT_NE(page.find("<title>Collection: Smoke &lt;checks&gt;</title>"), std::string::npos);
  std::size_t links = 0;
  const std::regex href("href=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator();
       ++it, ++links) {
    // Links are resolved against the report folder, the way a browser opening the page would do
    // it. The counter advances with each match, so the first link must lead to the first run, and
    // so on.
    const fs::path target = folder / (*it)[1].str();
    const std::string want = run["perTest"][links]["reportPath"];
    // equivalent compares the files themselves, so a relative link and an absolute path can differ
    // in spelling and still match.
    EXPECT_TRUE(fs::equivalent(target, want)) << target << " vs " << want;
  }
  EXPECT_EQ(links, 4u);

  // Each replay left its history line, marked with the collection run.
  const auto history = runs::read_test_history(dir_.path() / "state" / "test-history.jsonl");
  ASSERT_EQ(history.size(), 4u);
  for (const auto& line : history) EXPECT_EQ(line.collectionRunId, run_id);
  // Once the collection is over, the test must no longer be marked as running.
  EXPECT_FALSE(executor_->state->running_tests_contains("home"));

  // The list shows the collection with the project's envs.
  auto listed = call("collections_list", json::Value::object());
  ASSERT_TRUE(listed) << listed.error().text();
  const auto& list = std::get<tools::LabelledTextValue>(listed->shape);
  // The listing does not follow the config's order: bare comes before smoke, although smoke is
  // written first there.
  EXPECT_EQ(list.body,
            fmt::format("bare «Bare»: silent → login\n"
                        "smoke «Smoke <checks>»: login → checkout → home\n"
                        "env local: {}\n"
                        "env prod (protected: readOnly tests only): http://localhost:{}/",
                        server_.url("/"), server_.port()));
}

TEST_F(CollectionRunChromiumTest, AReplayThatRecordsNoReportFailsItsItemAndTheNextStillRuns) {
  auto result = call("collection_run", json::Value{{"id", "bare"}});
  ASSERT_TRUE(result) << result.error().text();
  // The call itself succeeds even though the collection failed; failures are reported in the
  // value's status.
  const json::Value& run = std::get<tools::LabelledValue>(result->shape).value;
  EXPECT_EQ(run["status"], "failed");
  ASSERT_EQ(run["perTest"].size(), 2u);
  EXPECT_EQ(run["perTest"][0]["status"], "failed");
  EXPECT_EQ(run["perTest"][0]["reason"], "the test recorded no report");
  // No report was recorded, so there is no run id that a reader could try to load.
  EXPECT_FALSE(run["perTest"][0].contains("runId"));
  // The second item still runs and passes after the first one failed.
  EXPECT_EQ(run["perTest"][1]["status"], "passed");
  // No link for the item without a run.
  const std::string page = testing::read_file(run["reportHtml"].get<std::string>());
  // The report page shows a dash in a cell where a link would otherwise stand.
  EXPECT_NE(page.find("<td>—</td>"), std::string::npos);
}

TEST_F(CollectionRunChromiumTest, AProtectedEnvWhereNothingMayRunIsRefusedBeforeAnyTab) {
  // The number of tabs is taken before the call and compared afterwards, to show that the refusal
  // left no extra tab open.
  const auto tabs_before = rt_.run(host_->enumerate_tabs()).size();
  // The env argument takes the place of the default "local". None of the saved tests is marked
  // readOnly, so the protected env leaves nothing to run.
  auto refused = call("collection_run", json::Value{{"id", "smoke"}, {"env", "prod"}});
  ASSERT_FALSE(refused);
  // The reason quoted is that of login, the first test in the collection.
  EXPECT_TRUE(refused.error().text().starts_with(
      "nothing to run: env prod is protected and no test of collection smoke is readOnly (test "
      "login is not marked readOnly and env \"prod\" is protected"))
      << refused.error().text();
  EXPECT_EQ(rt_.run(host_->enumerate_tabs()).size(), tabs_before);
  // A refused call leaves no report directory behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir_.path() / "state" / "collection-runs"));
}

}  // namespace
}  // namespace velkor
