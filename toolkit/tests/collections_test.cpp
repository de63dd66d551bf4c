// A collection run's record: the units of work a plan is cut into, the starting record, the
// counters, report.json and report.html in their report folder (with links that reach the test
// runs wherever they are), the summary text and the value collection_run answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "collections/outcome.hpp"
#include "collections/run.hpp"
#include "json/value.hpp"
#include "runs/report_files.hpp"
#include "runs/run_folders.hpp"
#include "temp_dir.hpp"

namespace velkor::collections {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// The size is the same for each name; the tests tell viewports apart by name.
model::ViewportSpec viewport(std::string name) {
  model::ViewportSpec v;
  v.name = std::move(name);
  v.width = 390;
  v.height = 844;
  return v;
}

// tests, approvals and viewport_lists are parallel: entry i of each belongs to the same test, so
// they must be changed together.
CollectionPlan two_test_plan() {
  CollectionPlan plan;
  plan.collection_id = "smoke";
  plan.collection_name = "Smoke";
  plan.env = "staging";
  plan.base_url = "https://staging.example/";
  // The last member is the reason to skip the test; login has none and will run.
  plan.tests = {{"login", "Log in", true, std::nullopt},
                {"checkout", "Checkout", false, "test checkout is not marked readOnly"}};
  plan.approvals = {true, false};
  // login gets two viewports with a layout check. checkout has an empty list, which still means
  // one run, without a viewport.
  plan.viewport_lists = {{{viewport("mobile"), viewport("desktop")}, true}, {{}, false}};
  return plan;
}

// Fields not set here keep their defaults, so an entry starts with no run id, no reason, no
// viewport, a duration of 0 and readOnly false.
CollectionTestEntry collection_entry(std::string id, std::string status) {
  CollectionTestEntry e;
  e.id = id;
  e.name = "Name " + id;
  e.status = std::move(status);
  return e;
}

// A run with one entry of each shape the reports must handle: home with a run id, cart skipped
// with a reason, login with a viewport and a duration. It has no env, so texts say "(test
// default)".
CollectionRun finished_run() {
  CollectionRun run;
  run.collectionRunId = "col-3fa09c11b2e4";
  run.collectionId = "smoke";
  run.name = "Smoke";
  run.projectRoot = "/work/shop";
  run.status = "passed";
  run.startedAt = 1793806212000;  // 2026-11-04 15:30:12 UTC
  run.ts = run.startedAt;
  run.perTest = {collection_entry("home", "passed"), collection_entry("cart", "skipped"),
                 collection_entry("login", "passed")};
  run.perTest[0].runId = "20261104-153012-home";
  run.perTest[1].reason = "test cart is not marked readOnly";
  run.perTest[2].viewport = "mobile";
  run.perTest[2].durationMs = 1834;
  run.perTest[2].runId = "20261104-153012-login";
  // The total is set by hand. The tally then derives the counters from the status words, here 2
  // passed, 0 failed and 1 skipped.
  run.total = 3;
  tally_collection_counts(run);
  return run;
}

TEST(CollectionRecord, APlanBecomesOneItemPerViewportAndItsStartingRecord) {
  const CollectionPlan plan = two_test_plan();
  const auto items = collection_run_items(plan);
  // Two viewports of login and one plain item for checkout make 3 items from 2 tests.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].viewport->name, "mobile");
  EXPECT_EQ(items[1].viewport->name, "desktop");
  EXPECT_TRUE(items[1].layout_check);
  // The index leads back to the plan's test, since an item's own position no longer matches it:
  // item 2 is test 1.
  EXPECT_EQ(items[2].test_index, 1u);
  EXPECT_FALSE(items[2].viewport);

  const CollectionRun run =
      initial_collection_entries(plan, "col-0a1b2c3d4e5f", "/work/shop", "velkor-test");
  // The total counts items, not tests, so it agrees with the length of perTest.
  EXPECT_EQ(run.total, 3u);
  EXPECT_EQ(run.status, "running");
  EXPECT_EQ(run.projectRoot, "/work/shop");
  EXPECT_EQ(run.baseUrl, "https://staging.example/");
  EXPECT_EQ(run.ts, run.startedAt);
  // A test the plan already rules out is counted as skipped in the starting record, before
  // anything has run; the others wait as pending.
  EXPECT_EQ(run.skipped, 1u);
  EXPECT_EQ(run.perTest[0].viewport, "mobile");
  EXPECT_TRUE(run.perTest[0].readOnly);
  EXPECT_EQ(run.perTest[1].status, "pending");
  EXPECT_EQ(run.perTest[2].status, "skipped");
  EXPECT_EQ(run.perTest[2].reason, "test checkout is not marked readOnly");
  // Replay ids count items, not tests.
  EXPECT_EQ(run_item_replay_id(run.collectionRunId, 2), "play-0a1b2c3d4e5f-3");

  CollectionPlan empty = plan;
  // The three parallel lists are emptied together to keep them the same length.
  empty.tests.clear();
  empty.approvals.clear();
  empty.viewport_lists.clear();
  empty.env.reset();
  const CollectionRun none = initial_collection_entries(empty, "col-0", "/r", std::nullopt);
  EXPECT_EQ(none.total, 0u);
  EXPECT_TRUE(none.perTest.empty());
  // The plan still carries a base URL, but the record takes it only along with an env.
  EXPECT_FALSE(none.baseUrl);
  // regex_match must cover the whole id: "col-" and exactly 12 lowercase hex digits, the part that
  // replay ids are built from.
  EXPECT_TRUE(std::regex_match(new_collection_run_id(), std::regex("col-[0-9a-f]{12}")));
}

// For an item that ended without reporting a status. A pause does not change the outcome; without
// a stop request the item counts as failed, so it cannot pass unnoticed.
TEST(CollectionRecord, OnlyAStopMarksAnUnreportedItemStopped) {
  const struct {
    bool paused;
    bool stop;
    std::string_view status;
  } cases[] = {{false, false, "failed"},
               {true, false, "failed"},
               {false, true, "stopped"},
               {true, true, "stopped"}};
  for (const auto& c : cases) {
    server::ReplayFlags flags;
    flags.paused = c.paused;
    flags.stop = c.stop;
    EXPECT_EQ(unreported_item_status(flags), c.status) << c.paused << c.stop;
  }
}

// Case and spaces count, so "Passed" and "passed " are in no counter, and neither is "stopped".
// The three counters add up to 3 for 6 entries, so they need not reach the total.
TEST(CollectionRecord, CountsOnlyTheExactStatusWords) {
  CollectionRun run;
  run.perTest = {collection_entry("a", "passed"),  collection_entry("b", "Passed"),
                 collection_entry("c", "passed "), collection_entry("d", "failed"),
                 collection_entry("e", "stopped"), collection_entry("f", "skipped")};
  tally_collection_counts(run);
  EXPECT_EQ(run.passed, 1u);
  EXPECT_EQ(run.failed, 1u);
  EXPECT_EQ(run.skipped, 1u);
}

TEST(CollectionRecord, ReportJsonKeepsDeclaredOrderAndLeavesAbsentMembersOut) {
  CollectionRun run = finished_run();
  // Leaves home, which has no reason, and cart, which has no run id, so that each lacks an
  // optional member.
  run.perTest.resize(2);
  const std::string text = collection_run_json(run);
  EXPECT_TRUE(
      text.starts_with("{\n  \"version\": 1,\n  \"collectionRunId\": \"col-3fa09c11b2e4\",\n"
                       "  \"collectionId\": \"smoke\",\n"))
      << text;
  EXPECT_NE(text.back(), '\n');
  // An optional member without a value is left out altogether; the search for "null" makes sure it
  // is not written as null either.
  for (const char* absent : {"\"env\"", "\"endedAt\"", "\"reportId\"", "\"tabId\"", "null"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  const auto value = json::parse(text);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["perTest"][1],
            json::Value::parse(R"({"id":"cart","name":"Name cart","readOnly":false,
              "status":"skipped","durationMs":0,"reason":"test cart is not marked readOnly"})"));
  EXPECT_EQ((*value)["perTest"][0].size(), 6u);  // id, name, readOnly, status, runId, durationMs
  run.perTest.clear();
  // The counters are not updated when perTest changes, so they are worked out again after it is
  // emptied.
  tally_collection_counts(run);
  // An empty list is still written, unlike an empty optional member, so a reader can count on
  // perTest being there.
  EXPECT_NE(collection_run_json(run).find("\"perTest\": []"), std::string::npos);
}

TEST(CollectionReportPage, ShowsTheRunEscapedWithItsCountersAndLinks) {
  CollectionRun run = finished_run();
  // Holds characters with a meaning in HTML. The title and the heading must both show them
  // escaped.
  run.name = "Smoke <'s>";
  // Not in the form of a run id, so its row must show a dash in place of a link.
  run.perTest[1].runId = "../etc/passwd";
  run.durationMs = 61234;
  run.startedBy = "velkor-test";
  // The second argument is the path from the page to the folder of test runs; each link adds the
  // run id and report.html to it.
  const std::string page = render_collection_report_html(run, "../../test-runs");
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_NE(page.find("<title>Collection: Smoke &lt;&#39;s&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Smoke &lt;&#39;s&gt; <span class=\"badge passed\">Passed</span></h1>"),
            std::string::npos);
  // 61234 ms appears as 61.2 s, and the start time is given in UTC, so the page does not depend on
  // the machine's time zone.
  EXPECT_NE(page.find("<div class=\"meta\">Collection <code>smoke</code> · env (test default) · "
                      "2026-11-04 15:30:12 UTC · 61.2 s</div>"),
            std::string::npos);
  // Without a base URL the whole line is left out, not shown with an empty value.
  EXPECT_EQ(page.find("Base URL"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"meta\">Started by velkor-test</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"stat\"><b>3</b>Tests</div><div class=\"stat\"><b>2</b>Passed"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>1</td><td>Name home<div class=\"why\"><code>home</code></div></td>"
                      "<td><span class=\"badge passed\">Passed</span></td><td>0 ms</td><td><a "
                      "href=\"../../test-runs/20261104-153012-home/report.html\">"
                      "20261104-153012-home</a></td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<td><span class=\"badge skipped\">Skipped</span></td><td>0 ms</td><td>—"),
            std::string::npos);
  // The viewport is part of the label, since one test can have several rows that differ in nothing
  // else.
  EXPECT_NE(page.find("<code>login [mobile]</code></div></td>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"why\">test cart is not marked readOnly</div>"),
            std::string::npos);
  EXPECT_TRUE(
      page.ends_with("</tbody></table><footer>Written by Velkor. Each test links to its own "
                     "report (steps, screenshots, failing requests).</footer></main></body>"
                     "</html>"));

  run.env = "prod";
  run.isProtected = true;
  run.baseUrl = "https://shop.example/";
  run.perTest.clear();
  // The path argument does not matter here, because a run without entries has no links.
  const std::string protected_page = render_collection_report_html(run, "x");
  EXPECT_NE(protected_page.find("env prod (protected: readOnly tests only) · "), std::string::npos);
  EXPECT_NE(protected_page.find("<div class=\"meta\">Base URL https://shop.example/</div>"),
            std::string::npos);
  EXPECT_NE(protected_page.find("<tbody></tbody>"), std::string::npos);

  // Below 1000 the text is in milliseconds, from there in seconds with one decimal, halves rounded
  // up: 1149 gives 1.1, 1150 gives 1.2 and 9950 gives 10.0. The largest 64-bit value must round
  // without overflowing, and a double could not hold its tenths.
  const struct {
    std::uint64_t ms;
    const char* text;
  } durations[] = {
      {0, "0 ms"},     {999, "999 ms"},   {1000, "1.0 s"},
      {1500, "1.5 s"}, {61234, "61.2 s"}, {1150, "1.2 s"},
      {1149, "1.1 s"}, {9950, "10.0 s"},  {std::uint64_t(-1), "18446744073709551.6 s"}};
  for (const auto& d : durations) EXPECT_EQ(collection_duration_text(d.ms), d.text);
  // The first letter takes two bytes in UTF-8, so changing the case of the first byte alone would
  // not work.
  EXPECT_EQ(capitalize_first("éclair"), "Éclair");
  EXPECT_EQ(capitalize_first(""), "");
}

TEST(CollectionReportFolder, WritesBothFilesLinksTheRealRunsFolderAndKeepsTheNewest) {
  TempDir dir;
  const fs::path collections = dir.path() / "state" / "collection-runs";
  // Lies outside the state folder and has a space in its name, so the link must climb out of the
  // state folder and be percent-encoded.
  const fs::path runs_dir = dir.path() / "elsewhere" / "my runs";
  fs::create_directories(runs_dir / "20261104-153012-home");
  dir.write("elsewhere/my runs/20261104-153012-home/report.html", "run page");
  CollectionRun run = finished_run();
  // The run is changed as well as written: the call fills in reportId, reportHtml and reportJson.
  // The id joins the UTC start time and the collection id.
  auto folder = write_collection_report(collections, runs_dir, run);
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(run.reportId, "20261104-153012-smoke");
  EXPECT_EQ(*folder, collections / "20261104-153012-smoke");
  EXPECT_EQ(run.reportHtml, (*folder / "report.html").string());
  EXPECT_EQ(run.reportJson, (*folder / "report.json").string());
  const auto stored = json::parse(testing::read_file(*folder / "report.json"));
  ASSERT_TRUE(stored);
  // The stored record contains its own id and path, so these must be set before report.json is
  // written.
  EXPECT_EQ((*stored)["reportId"], "20261104-153012-smoke");
  EXPECT_EQ((*stored)["reportHtml"], run.reportHtml);

  // The page's link, followed from the page's own folder, opens the run's own page.
  const std::string page = testing::read_file(*folder / "report.html");
  std::smatch href;
  // Takes the first link on the page, which belongs to home, the first entry with a run id.
  ASSERT_TRUE(std::regex_search(page, href, std::regex("href=\"([^\"]+)\"")));
  // The page lies in state/collection-runs/<report id>, so three steps up reach the folder that
  // holds both state and elsewhere. On disk the folder has a plain space, which the link writes as
  // %20.
  EXPECT_EQ(href[1].str(), "../../../elsewhere/my%20runs/20261104-153012-home/report.html");
  EXPECT_EQ(
      testing::read_file(*folder / "../../../elsewhere/my runs/20261104-153012-home/report.html"),
      "run page");

  // The same collection in the same second gets its own folder.
  CollectionRun again = finished_run();
  ASSERT_TRUE(write_collection_report(collections, runs_dir, again));
  // The name is already taken, so a number is added and the first report is not overwritten.
  EXPECT_EQ(again.reportId, "20261104-153012-smoke-2");

  // Past 50 folders the oldest goes; the one just written stays whatever its time says.
  for (int i = 0; i < 50; ++i) {
    CollectionRun later = finished_run();
    // One second more each time gives each report its own id. With the two above that makes 52
    // folders, already past the limit.
    later.startedAt += (i + 1) * 1000;
    ASSERT_TRUE(write_collection_report(collections, runs_dir, later));
  }
  CollectionRun oldest = finished_run();
  // A day earlier than the rest, so by its time this report would be the first to go.
  oldest.startedAt -= 86400000;
  ASSERT_TRUE(write_collection_report(collections, runs_dir, oldest));
  // The caller has just been given this path, so the clean-up must spare it.
  EXPECT_TRUE(fs::exists(collections / *oldest.reportId));
  EXPECT_FALSE(fs::exists(collections / "20261104-153012-smoke"));

  // A plain file has the name of the wanted folder, so the folder cannot be created and the call
  // returns an error.
  dir.write("taken", "a file where the folder should be");
  CollectionRun refused = finished_run();
  auto failed = write_collection_report(dir.path() / "taken", runs_dir, refused);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("could not create")) << failed.error().text();
}

TEST(CollectionRunText, HeadlineOneLinePerEntryAndTheReport) {
  CollectionRun run = finished_run();
  // Without a report path the text ends after the last entry. The viewport and the reason appear
  // just in the rows that have them.
  EXPECT_EQ(collection_run_text(run),
            "collection smoke «Smoke» on env (test default): passed — 2 passed, 0 failed, 1 "
            "skipped of 3\n"
            "1. home passed 0ms run 20261104-153012-home\n"
            "2. cart skipped 0ms — test cart is not marked readOnly\n"
            "3. login [mobile] passed 1834ms run 20261104-153012-login");
  run.env = "prod";
  run.isProtected = true;
  run.reportHtml = "/s/collection-runs/x/report.html";
  // The text shows the first 300 characters of a reason without a marker, which keeps one long
  // failure from filling the summary. The line break and "3." right after them prove the cut.
  run.perTest[1].reason = std::string(1000, 'r');
  const std::string text = collection_run_text(run);
  EXPECT_TRUE(text.starts_with("collection smoke «Smoke» on env prod (protected): passed — "));
  EXPECT_NE(text.find("— " + std::string(300, 'r') + "\n3."), std::string::npos);
  EXPECT_TRUE(text.ends_with("\nreport: /s/collection-runs/x/report.html"));

  // The answer holds the same text as its summary, but the entries keep the full data, such as the
  // 1000-character reason.
  const json::Value value = collection_run_result(run);
  EXPECT_EQ(value["summary"], text);
  EXPECT_EQ(value["perTest"][1]["reason"].get<std::string>().size(), 1000u);
  EXPECT_EQ(value["next"],
            "test_run_get(perTest[i].runId) shows a test's steps and evidence; "
            "test_history({id, env}) its earlier runs.");
  EXPECT_EQ(value["protected"], true);
  // Members without a value are absent here too, as in report.json.
  EXPECT_FALSE(value.contains("endedAt"));
  run.perTest.clear();
  run.reportHtml.clear();
  // With no entries and no report path the headline stands alone, without a trailing line break.
  EXPECT_EQ(collection_run_text(run).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace velkor::collections

namespace velkor::collections {
namespace {

// Writes a real report.json and reads it back through its run id. The outcome is a short form of
// the report, and whatever cannot be read gives no outcome instead of an error.
TEST(RunOutcome, ReducesAStoredRunAndCountsEveryUnreadableOneAsMissing) {
  TempDir dir;
  const fs::path runs = dir.path() / "test-runs";
  model::Report report;
  report.version = 1;
  report.id = "20261104-153012-login";
  report.name = "login";
  report.status = model::RunStatus::passed;
  // Set together with a passed status to show that the stop wins: the outcome says stopped and
  // does not count as passed.
  report.stopped = true;
  report.startedAt = 1793806212000;
  report.testId = "login";
  report.projectRootId = "0123456789abcdef";
  // A git state without a head is still a git state: the outcome keeps it and leaves the head
  // empty, unlike a report with no git at all.
  report.git = model::GitState{std::nullopt, true, std::nullopt};
  fs::create_directories(runs / report.id);
  ASSERT_TRUE(runs::write_report_json_file(runs / report.id, report, {}));
  auto stopped = read_run_outcome(runs, report.id);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "stopped");
  EXPECT_FALSE(stopped->passed);
  EXPECT_EQ(stopped->testId, "login");
  ASSERT_TRUE(stopped->git);
  EXPECT_FALSE(stopped->git->head);
  EXPECT_EQ(stopped->startedAt, 1793806212000);

  report.stopped = false;
  report.status = model::RunStatus::running;
  // Worked out from the report in memory, without a file. A run that has not ended keeps its own
  // status word.
  EXPECT_EQ(run_outcome_from_report(report).status, "running");
  report.status = model::RunStatus::passed;
  report.git.reset();
  // Passed needs both: the passed status and no stop.
  EXPECT_TRUE(run_outcome_from_report(report).passed);
  EXPECT_FALSE(run_outcome_from_report(report).git);

  // JSON that breaks off in the middle, as after an interrupted write.
  dir.write("test-runs/20261104-153013-broken/report.json", "{\"version\":1,");
  // Here report.json is itself a folder, so the path exists but cannot be read as a file.
  fs::create_directories(runs / "20261104-153014-folder" / "report.json");
  for (const char* id : {"not-a-run", "20261104-153015-pruned", "20261104-153013-broken",
                         "20261104-153014-folder", "../test-runs/20261104-153012-login"}) {
    // The last id would lead to the valid report written above, but it is not in the form of a run
    // id, so it is refused before the path matters.
    EXPECT_FALSE(read_run_outcome(runs, id)) << id;
  }
  // Without a runs folder even a valid id has no outcome.
  EXPECT_FALSE(read_run_outcome(std::nullopt, report.id));
}

}  // namespace
}  // namespace velkor::collections
