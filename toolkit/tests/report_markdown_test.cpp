/*
 * Checks the Markdown summary that render_markdown_summary writes for a run. One test compares the
 * complete text of a failed run, which fixes the order of the sections, and the others look for
 * fragments after changing a sample report. They cover what the summary cuts, escapes or leaves
 * out: long cells, table separators, repeated screenshots and lists that are shown in part. Limits
 * are tested with just enough entries to pass them, so a changed limit in the renderer needs new
 * numbers here.
 */
#include "runs/report_markdown.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report_samples.hpp"

using namespace velkor;
using runs::escape_table_cell;
using runs::render_markdown_summary;
using velkor::testing::failed_report;
using velkor::testing::passed_report;

namespace {
bool md_has(const std::string& text, std::string_view fragment) {
  return text.find(fragment) != std::string::npos;
}
}  // namespace

TEST(ReportMarkdown, FailedRunWholeText) {
  auto r = failed_report();
  r.ticket = "T|1";
  r.stopped = true;
  // The run's 1.5 s is its own duration, not the sum of its steps (1.0 s and 1.2 s). Screenshots
  // start with the failure picture, then the failed step's action, then the earlier step. The
  // literals are split where a hex digit, such as the C of Checkout, would otherwise join the
  // escape before it.
  EXPECT_EQ(
      render_markdown_summary(r),
      "### Test \xC2\xAB"
      "Checkout\xC2\xBB: FAILED (1/2 steps, 1.5 s)\n\n"
      "| # | Step | Status | Duration | Detail |\n"
      "|---|---|---|---|---|\n"
      "| 1 | Open the page | ok | 1.0 s |  |\n"
      "| 2 | Pay | **failed** | 1.2 s | expect.text: text \"Paid\" is visible (actual: Pending) |\n"
      "\n"
      "**First failure:** step 2 \xC2\xABPay\xC2\xBB at `http://127.0.0.1/pay?x=1`\n"
      "- failed request: `POST /api/pay 502 12ms`\n"
      "- error `e1` http \xC3\x97"
      "2: POST /api/pay 502\n"
      "\n"
      "- Report: `report.html` (in the run folder)\n"
      "- Screenshots (in the run folder, attach them to the ticket):\n"
      "  - `03-step2-failure.png`\n"
      "  - `02-step2-click.png`\n"
      "  - `01-step1.png`\n"
      "- Saved test: `checkout` (env `staging`)\n"
      "- Ticket: T\\|1\n"
      "- Stopped by the user\n"
      "- Id: `20261105-153012-checkout` (test_run_get)\n");
}

TEST(ReportMarkdown, NoStepsStillTitlesTheRun) {
  auto r = passed_report();
  r.steps.clear();
  // The summary writes durations in seconds even below one second, so 40 ms reads "0.0 s", where
  // the HTML report would give milliseconds.
  r.durationMs = 40;
  // An environment without a saved test id adds no line of its own.
  r.env = "staging";
  r.error = "";
  std::string text = render_markdown_summary(r);
  EXPECT_TRUE(
      text.starts_with("### Test \xC2\xABLogin\xC2\xBB: PASSED (1/1 steps, 0.0 s)\n\n**Error "
                       "outside the steps:** \n\n"));
  EXPECT_FALSE(md_has(text, "| # |"));
  EXPECT_FALSE(md_has(text, "Saved test"));
  EXPECT_TRUE(
      text.ends_with("- Report: `report.html` (in the run folder)\n- Id: `20261105-153012-login` "
                     "(test_run_get)\n"));
}

TEST(ReportMarkdown, CellsAreEscapedAndCut) {
  // Carriage return and line feed each become one space, hence the two spaces. A raw line break
  // would end the table row.
  EXPECT_EQ(escape_table_cell("a|b\r\nc"), "a\\|b  c");
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";
  // The 320 bytes are 160 letters of two bytes each, so the cut falls between letters and leaves
  // valid UTF-8.
  EXPECT_EQ(escape_table_cell(long_name), long_name.substr(0, 320));
  auto r = passed_report();
  r.steps[0].status = model::RunStatus::failed;
  r.steps[0].error = "line one\nline two";
  EXPECT_TRUE(md_has(render_markdown_summary(r),
                     "| 1 | Open the page | **failed** | 1.0 s | line one line two |\n"));
}

TEST(ReportMarkdown, FirstFailureListsAtMostThreeOfEach) {
  auto r = failed_report();
  auto& ev = r.steps[1].evidence;
  ev.network->failed = 5;
  ev.network->lines = {"a", "b"};
  // With e1 from the sample there are seven errors. The first three are listed, e1, x0 and x1, and
  // x2 must be missing.
  for (int i = 0; i < 6; ++i)
    ev.errors.push_back({"x" + std::to_string(i), "console", 1, "m", std::nullopt, std::nullopt});
  std::string text = render_markdown_summary(r);
  EXPECT_TRUE(md_has(text, "- failed request: `a`\n- failed request: `b`\n- error `e1`"));
  EXPECT_TRUE(md_has(text,
                     "- error `x1` console \xC3\x97"
                     "1: m\n\n"));
  EXPECT_FALSE(md_has(text, "`x2`"));
  // The request lines are still in the report, but with a failed count of zero they are not listed
  // as failures.
  ev.network->failed = 0;
  EXPECT_FALSE(md_has(render_markdown_summary(r), "failed request"));
}

TEST(ReportMarkdown, PerformanceViewportLayoutRecordingAndShots) {
  auto r = passed_report();
  model::PerfRecord perf;
  perf.navId = 1;
  // The table shows just the path, /a/b, without host, query or fragment.
  perf.url = "https://example.test/a/b?q=1#frag";
  perf.vitals.ttfb = {model::VitalStatus::measured, 123.4, std::nullopt};
  perf.navigation = model::NavTiming{};
  perf.navigation->loadMs = 999.6;
  r.performance.push_back(perf);
  // Text that does not parse as a URL is shown itself, escaped and cut: nine characters, the two
  // of the escaped bar and 69 x make 80. The record is copied on each push_back, so it can be
  // changed and added again.
  perf.url = "not a url|" + std::string(100, 'x');
  perf.navigation->loadMs = 1000;
  r.performance.push_back(perf);
  perf.navigation.reset();
  r.performance.push_back(perf);
  r.viewport = model::ViewportRun{{"mobile", 390, 844, 3, true, std::nullopt}, {}};
  r.viewport->emulation.measured = model::Measured{390, 844, 3};
  model::LayoutCheck check;
  check.status = model::LayoutStatus::failed;
  check.viewport = "mobile";
  check.errors = 8;
  check.total = 8;
  // Five of the eight findings are listed, #e0 to #e4, and the heading line gives the total.
  for (int i = 0; i < 8; ++i) {
    check.findings.push_back({"offscreen",
                              model::FindingSeverity::error,
                              "#e" + std::to_string(i),
                              {0, 0, 10, 10},
                              "mobile",
                              "off",
                              "fix",
                              std::nullopt,
                              std::nullopt});
  }
  r.layout.push_back(check);
  r.video = model::Video{};
  r.video->file = "recording.png";
  r.video->mp4 = "recording.mp4";
  for (int i = 0; i < 12; ++i)
    r.steps[0].evidence.screenshots.push_back({"s" + std::to_string(i) + ".png", "n", false, 1, 1});
  // A file already listed is not repeated. The sample's own picture and s0 to s11 make 13 names,
  // of which ten are shown, up to s8, leaving "and 3 more".
  r.steps[0].evidence.screenshots.push_back({"s0.png", "again", false, 1, 1});
  r.testId = "login";

  std::string text = render_markdown_summary(r);
  EXPECT_TRUE(md_has(
      text,
      "#### Performance per navigation\n\n| navId | Page | TTFB | FCP | LCP | CLS | INP | Load |\n"
      "|---|---|---|---|---|---|---|---|\n"
      "| 1 | `/a/b` | 123 ms | \xE2\x80\x94 | \xE2\x80\x94 | \xE2\x80\x94 | \xE2\x80\x94 | 1000 ms "
      "|\n"
      "| 1 | `not a url\\|" +
          std::string(69, 'x') + "` |"));
  EXPECT_TRUE(md_has(text, "| 1.00 s |\n| 1 | `not a url"));
  EXPECT_TRUE(md_has(text,
                     "\xE2\x80\x94 | \xE2\x80\x94 |\n\n_n/a: not measured by WebKit; \xE2\x80\x94: "
                     "not observed yet "
                     "(INP needs an interaction)._\n\n"));
  EXPECT_TRUE(md_has(text,
                     "- Viewport: mobile 390x844 @3x touch (size emulated, dpr emulated, touch "
                     "emulated (page: 390x844 @3x))\n"));
  EXPECT_TRUE(md_has(
      text,
      "- layout [mobile]: failed \xE2\x80\x94 8 errors, 0 warnings \xE2\x80\xA6 8 findings in all\n"
      "  - error offscreen #e0 at 0,0 10x10 [mobile]: off \xE2\x80\x94 fix: fix\n"));
  EXPECT_TRUE(md_has(text, "#e4 at"));
  EXPECT_FALSE(md_has(text, "#e5 at"));
  EXPECT_TRUE(md_has(text, "- Recording: `recording.mp4` (in the run folder)\n"));
  EXPECT_TRUE(md_has(text, "  - `01-step1.png`\n  - `s0.png`\n"));
  EXPECT_TRUE(md_has(text, "  - `s8.png`\n  - and 3 more\n- Saved test: `login`\n"));
}
