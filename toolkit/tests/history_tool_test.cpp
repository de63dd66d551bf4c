// test_history through the dispatcher: the lines and the value it shows of a real history file,
// the filters by env, project and limit, and the refusals of its arguments and of a host that
// keeps no history.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "collections/tools.hpp"
#include "json/value_fwd.hpp"
#include "tool_layer_support.hpp"

namespace velkor::collections {
namespace {
namespace fs = std::filesystem;
using testing::js;

// The run id is built from the time, so an entry at 1000 carries play-1000 and an expected text
// can name it. Env, project root, report id, collection and git members stay unset; a test fills
// in those it checks.
runs::HistoryEntry tool_history_entry(std::string test, std::int64_t at,
                                      std::string status = "passed") {
  runs::HistoryEntry e;
  e.testId = std::move(test);
  e.status = std::move(status);
  e.runId = fmt::format("play-{}", at);
  e.at = at;
  e.durationMs = 1834;
  return e;
}

class HistoryTool : public ::testing::Test {
 protected:
  // The session is told the runs folder alone. history_ is spelled out by hand as the sibling the
  // tool must reach from it, so both paths have to change together. No project folder is set,
  // which keeps queries unfiltered by root until a test sets one.
  void SetUp() override {
    t_.session->set_test_runs_dir(t_.dir.path() / "state" / "test-runs");
    history_ = t_.dir.path() / "state" / "test-history.jsonl";
    root_ = t_.dir.path() / "shop";
    fs::create_directories(root_);
  }

  void add(const runs::HistoryEntry& e) {
    ASSERT_TRUE(runs::append_test_history_line(history_, e));
  }

  // EXPECT stands here because ASSERT needs a void function. A refused call is recorded as a
  // failure and yields an empty value, so the missing result is not dereferenced.
  tools::LabelledTextValue shown(json::Value args) {
    auto result = t_.call("test_history", std::move(args));
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    if (!result) return {};
    return std::get<tools::LabelledTextValue>(result->shape);
  }

  testing::ToolLayerFixture t_;
  fs::path history_;
  fs::path root_;
};

TEST_F(HistoryTool, ShowsOneTestsRunsNewestFirstAsLinesAndValues) {
  runs::HistoryEntry collected =
      tool_history_entry("login", 1793806212000);  // 2026-11-04 15:30:12 UTC
  collected.env = "staging";
  collected.reportId = "20261104-153012-login";
  collected.collectionRunId = "col-3fa09c11b2e4";
  collected.gitHead = "abc";
  collected.gitDirty = true;
  // The older run comes first in the file and the checkout run has the latest time of the three,
  // so the expected output needs both the reordering and the filter by id.
  add(tool_history_entry("login", 1793805600000, "failed"));
  add(collected);
  add(tool_history_entry("checkout", 1793809999999));
  // A broken line and a foreign one do not hide the rest.
  {
    // Written with raw stdio because the append helper writes whole entries. The fragment names
    // login, so a match on the id alone must not make it a run. fclose flushes both lines before
    // the tool reads.
    std::FILE* f = std::fopen(history_.c_str(), "a");
    std::fputs("{\"testId\":\"login\",\"status\"\n\xff\xfe\n", f);
    std::fclose(f);
  }

  const auto all = shown(js(R"({"id":"login"})"));
  EXPECT_EQ(all.label, "the saved test's run history (kept on this machine only)");
  // Times are in milliseconds: the two differ by 612000, the 10 minutes 12 seconds between
  // 15:30:12 and 15:20:00. A run without a report id shows its run id, and an absent env shows as
  // a dash.
  EXPECT_EQ(all.body,
            "2026-11-04 15:30:12 UTC passed env staging 1834ms 20261104-153012-login "
            "(collection col-3fa09c11b2e4)\n"
            "2026-11-04 15:20:00 UTC failed env - 1834ms play-1793805600000");
  EXPECT_EQ(all.note, "2 runs shown, 1 passed, newest first. test_run_get(<run>) opens one.");
  EXPECT_EQ(all.value["runs"][0], js(R"({"at":1793806212000,"collectionRunId":"col-3fa09c11b2e4",
    "durationMs":1834,"env":"staging","gitDirty":true,"gitHead":"abc",
    "reportId":"20261104-153012-login","runId":"play-1793806212000","status":"passed",
    "testId":"login"})"));
  EXPECT_EQ(all.value["runs"][1].dump(),
            R"({"at":1793805600000,"durationMs":1834,"runId":"play-1793805600000",)"
            R"("status":"failed","testId":"login"})");

  // With an env, runs recorded without one drop out.
  EXPECT_EQ(shown(js(R"({"id":"login","env":"staging"})")).value["runs"].size(), 1u);
  // An env that is no string counts as no filter, unlike an id of the wrong type, which is
  // refused.
  EXPECT_EQ(shown(js(R"({"id":"login","env":3})")).value["runs"].size(), 2u);
  const auto none = shown(js(R"({"id":"never-ran"})"));
  EXPECT_EQ(none.body, "(no runs recorded yet)");
  EXPECT_EQ(none.note, "0 runs shown, 0 passed, newest first. test_run_get(<run>) opens one.");
  EXPECT_EQ(none.value, js(R"({"runs":[]})"));
}

TEST_F(HistoryTool, LimitIsClampedAndOddValuesGiveTheDefault) {
  for (int i = 0; i < 250; ++i) add(tool_history_entry("login", 1000 + i));
  // Each limit is pasted in as raw JSON, which lets the table hold a string and null. With 250
  // runs on file, 0 rises to 1 and 1000 falls to 200, while a negative, a fraction or a non-number
  // gives 20.
  const struct {
    const char* limit;
    std::size_t shown;
  } cases[] = {{"0", 1},    {"1", 1},      {"7", 7},     {"1000", 200}, {"-5", 20},
               {"2.5", 20}, {"\"9\"", 20}, {"null", 20}, {"200", 200}};
  for (const auto& c : cases) {
    const auto got = shown(js(fmt::format(R"({{"id":"login","limit":{}}})", c.limit)));
    EXPECT_EQ(got.value["runs"].size(), c.shown) << c.limit;
  }
  EXPECT_EQ(shown(js(R"({"id":"login"})")).value["runs"][0]["at"], 1249);
}

// One run matches the project, one has another root and one has none; once a project is known, the
// last two drop out.
TEST_F(HistoryTool, AKnownProjectNarrowsToItsRuns) {
  runs::HistoryEntry here = tool_history_entry("login", 3);
  here.projectRoot = (root_ / "." / "").string();  // spelled differently, the same folder
  runs::HistoryEntry there = tool_history_entry("login", 2);
  there.projectRoot = (t_.dir.path() / "other").string();
  add(here);
  add(there);
  add(tool_history_entry("login", 1));
  // No project known: every run.
  EXPECT_EQ(shown(js(R"({"id":"login"})")).value["runs"].size(), 3u);
  t_.session->set_project_folder(root_);
  const auto mine = shown(js(R"({"id":"login"})"));
  ASSERT_EQ(mine.value["runs"].size(), 1u);
  EXPECT_EQ(mine.value["runs"][0]["at"], 3);
  EXPECT_TRUE(t_.call("test_history", js(R"({"id":"login","project":"elsewhere"})"))
                  .error()
                  .text()
                  .starts_with("no project \"elsewhere\". Known: "));
}

TEST_F(HistoryTool, RefusesBadArgumentsAndAHostWithoutHistory) {
  const std::string not_an_id =
      "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)";
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({})", "missing string argument `id`"},
      {R"({"id":7})", "missing string argument `id`"},
      {R"({"id":"Login"})", not_an_id},
      {R"({"id":"-login"})", not_an_id},
      {R"({"id":""})", not_an_id},
      {fmt::format(R"({{"id":"{}"}})", std::string(49, 'a')), not_an_id},
  };
  for (const auto& c : cases) {
    auto got = t_.call("test_history", js(c.args));
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error().text(), c.error) << c.args;
  }
  // 48 characters is an id, and need not exist.
  EXPECT_TRUE(t_.call("test_history", js(fmt::format(R"({{"id":"{}"}})", std::string(48, 'a')))));

  // The order matters: with the runs folder already cleared, the second refusal shows that the
  // state folder's own failure is reported ahead of the general text.
  t_.session->set_test_runs_dir({});
  EXPECT_EQ(t_.call("test_history", js(R"({"id":"login"})")).error().text(),
            "this Velkor keeps no run history");
  t_.session->set_state_dir(fail("/x/velkor-test belongs to another user"));
  EXPECT_EQ(t_.call("test_history", js(R"({"id":"login"})")).error().text(),
            "/x/velkor-test belongs to another user");
}

}  // namespace
}  // namespace velkor::collections
