/*
 * Checks the markup that render_report_html returns as plain text, with no browser involved. Tests
 * start from the passed_report or failed_report sample, change the fields they care about, render,
 * and look for exact fragments, so a changed space, attribute order or separator in the renderer
 * fails here. Several tests keep editing the same report and render it again, so a later
 * expectation rests on the earlier edits and the order of the statements matters. The rules for
 * escaping, file names and metric values are also tested by calling their functions directly.
 */
#include "runs/report_html.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report_samples.hpp"

using namespace velkor;
using runs::render_report_html;
using velkor::testing::failed_report;
using velkor::testing::passed_report;

namespace {

bool has(const std::string& page, std::string_view fragment) {
  return page.find(fragment) != std::string::npos;
}

// Counts how often a fragment occurs, for checks where presence alone is not enough, such as
// exactly one mark on a picture.
std::size_t count(const std::string& page, std::string_view fragment) {
  std::size_t n = 0;
  // The search resumes one character after the last hit, not after its end, so overlapping hits
  // count too: "aa" occurs twice in "aaa".
  for (auto pos = page.find(fragment); pos != std::string::npos; pos = page.find(fragment, pos + 1))
    ++n;
  return n;
}

}  // namespace

TEST(ReportHtml, EscapesEveryTextFromTheReport) {
  auto r = passed_report();
  // Besides the five characters that HTML escapes, the name carries a two-byte UTF-8 letter and a
  // control byte. Both must come through unchanged, which the expected text below repeats byte for
  // byte.
  r.name = "<img src=x onerror=alert(1)> & 'q' \"d\" \xC3\xA9\x01";
  r.steps[0].name = "<script>alert(2)</script>";
  r.steps[0].evidence.url = "javascript:\"><b>";
  r.notes = {"<i>note</i>"};
  std::string page = render_report_html(r);
  std::string escaped =
      "&lt;img src=x onerror=alert(1)&gt; &amp; &#39;q&#39; &quot;d&quot; \xC3\xA9\x01";
  // The same escaped name has to appear in the title and in the heading, since each is written
  // separately into the page. The byte escapes in these fragments are UTF-8: \xE2\x80\x94 is a
  // long dash and \xC2\xB7 a middle dot.
  EXPECT_TRUE(has(page, "<title>" + escaped + " \xE2\x80\x94 Passed \xC2\xB7 Velkor</title>"));
  EXPECT_TRUE(has(page, "<h1>" + escaped + " <span class=\"badge passed\">Passed</span></h1>"));
  // The page writes its own pictures with a quoted src, so this unquoted form can match only a
  // name that got through unescaped.
  EXPECT_FALSE(has(page, "<img src=x"));
  // The probe includes the start of the payload because a page with a frame player has a script
  // element of its own.
  EXPECT_FALSE(has(page, "<script>alert"));
  EXPECT_TRUE(has(page, "Step 1 \xC2\xB7 &lt;script&gt;alert(2)&lt;/script&gt;"));
  // The address of a step is shown as code text, and its quote and angle brackets are escaped like
  // any other text.
  EXPECT_TRUE(has(page, "<code>javascript:&quot;&gt;&lt;b&gt;</code>"));
  EXPECT_TRUE(has(page, "<p class=\"meta\">Note: &lt;i&gt;note&lt;/i&gt;</p>"));
  // The ampersand must not be replaced after the other characters: that would turn the &lt; made
  // from < into &amp;lt;.
  EXPECT_EQ(runs::html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
}

TEST(ReportHtml, HeadLinesAndSummaryBoxes) {
  auto r = passed_report();
  r.steps.clear();
  r.durationMs = 999;
  r.ticket = "T-1";
  r.client = "Velkor";
  std::string page = render_report_html(r);
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  // The title follows directly after style-src, which shows that the policy of a page without a
  // player has no script-src at all.
  EXPECT_TRUE(has(page, "style-src 'unsafe-inline'\"><title>"));
  EXPECT_TRUE(has(
      page,
      "<div class=\"meta\">Run <code>20261105-153012-login</code> \xC2\xB7 started "
      "2026-11-05 15:30:12 UTC \xC2\xB7 duration 999 ms \xC2\xB7 tab <code>tab-1</code></div>"));
  EXPECT_TRUE(has(page, "<div class=\"meta\"> \xC2\xB7 ticket <code>T-1</code></div>"));
  EXPECT_TRUE(has(page, "<div class=\"meta\">Commit unknown</div>"));
  // A zero count of failures gets an empty class, while a count above zero gets the class ko, as
  // the failed sample shows further down.
  EXPECT_TRUE(has(page, "<div class=\"stat\"><b class=\"\">0</b>Failed</div>"));
  // The steps were cleared above, yet the box still says 1: the number comes from the report's own
  // totals, not from the length of its step list.
  EXPECT_TRUE(has(page, "<div class=\"stat\"><b class=\"ok\">1</b>Passed</div>"));
  EXPECT_TRUE(has(
      page,
      "This test recorded no steps (use velkor.step(name, async () =&gt; {\xE2\x80\xA6})).</p>"));
  EXPECT_TRUE(page.ends_with(
      "run_script <code>run-7</code> \xC2\xB7 client Velkor \xC2\xB7 Page data is shown "
      "as captured, with credentials and passwords hidden.</footer></main></body></html>"));
  // This is the border between the two duration formats: 999 is written as "999 ms" and 1000 as
  // "1.0 s".
  r.durationMs = 1000;
  EXPECT_TRUE(has(render_report_html(r), "duration 1.0 s"));
}

TEST(ReportHtml, FailedStepWithActionsEvidenceAndNetwork) {
  auto r = failed_report();
  std::string page = render_report_html(r);
  EXPECT_TRUE(has(page,
                  "<div class=\"meta\">Saved test <code>checkout</code> \xC2\xB7 env "
                  "<code>staging</code></div>"));
  EXPECT_TRUE(has(page, "<div class=\"meta\">Commit aaaaaaa, 3 uncommitted changes</div>"));
  EXPECT_TRUE(has(page, "<div class=\"stat\"><b class=\"ko\">1</b>Failed</div>"));
  EXPECT_TRUE(has(page,
                  "<section class=\"card failed\" id=\"step-2\"><div class=\"head\"><h2>Step 2 "
                  "\xC2\xB7 Pay</h2>"
                  "<span><span class=\"muted\">1.2 s</span> <span class=\"badge "
                  "failed\">Failed</span></span></div>"));
  EXPECT_TRUE(has(page,
                  "<div class=\"err\"><b>Failed assertion</b> (<code>expect.text</code>): text "
                  "&quot;Paid&quot; "
                  "is visible<br>Expected: <code>Paid</code><br>Actual: "
                  "<code>Pending</code><br>waited 5000 ms</div>"));
  // The message of a failed assertion shows in its box only; a passed one shows it in the list.
  EXPECT_TRUE(has(page,
                  "<li><span class=\"ko\">\xE2\x9C\x97</span> <code>expect.text</code> text "
                  "&quot;Paid&quot; is visible</li>"));
  // The detail of a passed assertion is text as well, so the tag it names is escaped.
  EXPECT_TRUE(
      has(page, "is visible <span class=\"muted\">\xE2\x80\x94 found in &lt;h1&gt;</span></li>"));
  // Box and mark are placed in percent of the viewport, so they stay on target when the picture is
  // scaled. The point (412, 300) gives 412 / 800 = 51.50% and 300 / 600 = 50.00%. The box starts
  // at 362 / 800 = 45.25% and 280 / 600 = 46.67%, and is 100 by 40 pixels, or 12.50% by 6.67%.
  EXPECT_TRUE(has(
      page,
      "<a class=\"thumb\" href=\"02-step2-click.png\" target=\"_blank\"><img "
      "src=\"02-step2-click.png\" "
      "alt=\"\" loading=\"lazy\"><span class=\"bx\" style=\"left:45.25%;top:46.67%;width:12.50%;"
      "height:6.67%\"></span><span class=\"mk\" style=\"left:51.50%;top:50.00%\"></span></a>"));
  EXPECT_TRUE(
      has(page,
          "<b>click \xC2\xABPay\xC2\xBB</b> <code>role button name &quot;Pay&quot;</code> <span "
          "class=\"muted\">120 ms \xC2\xB7 (412, 300)</span></div></div>"));
  // An action without a caption is headed by its tool name in code, and its error stands in a
  // block of its own below the duration.
  EXPECT_TRUE(has(
      page,
      "<span class=\"ko\">\xE2\x9C\x97</span> <code>type</code> <span class=\"muted\">30 ms</span>"
      "<div class=\"ko\">no element matches css &quot;#card&quot;</div></div></div>"));
  EXPECT_TRUE(has(page,
                  "<h3>Network</h3><div>3 requests during the step \xC2\xB7 <span class=\"ko\">1 "
                  "failed</span></div>"));
  EXPECT_TRUE(
      has(page,
          "<tr><td>POST</td><td><code>http://127.0.0.1/api/pay</code></td><td class=\"ko\">502</td>"
          "<td>12.5 ms</td><td><details><summary>Response body</summary><pre>bad "
          "gateway</pre></details>"
          "<details><summary>Request body</summary><pre>{&quot;amount&quot;:5}</pre></details>"
          "<details><summary>Request headers</summary><pre>"));
  // The requests stand in a pre element, one per line, so the line break between them is part of
  // the expected text.
  EXPECT_TRUE(
      has(page,
          "<details><summary>All requests (3)</summary><pre>POST /api/pay 502 12ms\nGET /app.js"));
  EXPECT_TRUE(has(page,
                  "<li><span class=\"ko\">error/uncaught</span> TypeError: x is undefined <span "
                  "class=\"muted\">@http://127.0.0.1/app.js:3:7</span></li>"));
  // Levels are compared with their case: "error" above gets the class ko, while "Error" is shown
  // as it came, in the muted style.
  EXPECT_TRUE(has(page, "<li><span class=\"muted\">Error</span> odd level</li>"));
  // The literal is split after \xC3\x97, the times sign, because a hex escape takes every hex
  // digit that follows: joined up, the 2 would become part of the escape.
  EXPECT_TRUE(has(page,
                  "<li><code>e1</code> <b>http</b> \xC3\x97"
                  "2 POST /api/pay 502 <span class=\"muted\">| after "
                  "click &quot;Pay&quot;</span> <span class=\"muted\">| at "
                  "http://127.0.0.1/app.js:9:1</span></li>"));
  EXPECT_TRUE(
      has(page,
          "<a href=\"03-step2-failure.png\" target=\"_blank\"><img src=\"03-step2-failure.png\" "
          "alt=\"failure (automatic)\" loading=\"lazy\"><span>failure (automatic)</span></a>"));
}

// Walks one action through the cases that decide which marks its picture gets. The action is a
// reference into the report, so each edit stays in force for the renders after it.
TEST(ReportHtml, ActionMarksFollowThePointAndTheNavigation) {
  auto r = failed_report();
  auto& action = r.steps[1].actions[0];
  // A navigation removes the mark even though the action still has its point.
  action.navigated = true;
  std::string page = render_report_html(r);
  EXPECT_EQ(count(page, "class=\"mk\""), 0u);
  EXPECT_TRUE(has(page, " <span class=\"muted\">\xC2\xB7 navigated</span>"));

  action.navigated = false;
  // Without a box width the box goes, but the mark stays, because it needs just the point and the
  // viewport size.
  action.point->bw.reset();
  EXPECT_EQ(count(render_report_html(r), "class=\"bx\""), 0u);
  EXPECT_EQ(count(render_report_html(r), "class=\"mk\""), 1u);

  // The viewport width is the divisor of the percentage, so at zero there is no position to
  // compute and the mark is left out.
  action.point->vw = 0;
  EXPECT_EQ(count(render_report_html(r), "class=\"mk\""), 0u);

  // A shot may also be a DOM snapshot. Its name ending selects a text link in place of a picture.
  action.shot = "step-2.dom.txt";
  EXPECT_TRUE(has(render_report_html(r),
                  "<a class=\"thumb\" href=\"step-2.dom.txt\" target=\"_blank\">DOM snapshot</a>"));
  // The capital S breaks the name rule, and then not even the name is written on the page.
  action.shot = "Step-2.dom.txt";
  EXPECT_FALSE(has(render_report_html(r), "Step-2.dom.txt"));
}

TEST(ReportHtml, FileNameRules) {
  for (std::string_view ok : {"shot-01.png", "01-step2-login.png", "a.png"}) {
    EXPECT_TRUE(runs::safe_png_name(ok)) << ok;
  }
  // The limit counts the extension: 116 letters plus ".png" make 120 characters and pass, and one
  // letter more makes 121 and fails.
  std::string long_name(116, 'a');
  EXPECT_TRUE(runs::safe_png_name(long_name + ".png"));
  // The refused names cover an empty stem, an upper-case extension, a space, a double dot, a path,
  // a wrong ending and an empty name.
  for (std::string_view bad :
       {".png", "a.PNG", "a b.png", "a..png", "../x.png", "x/y.png", "x.png.txt", ""}) {
    EXPECT_FALSE(runs::safe_png_name(bad)) << bad;
  }
  EXPECT_FALSE(runs::safe_png_name(long_name + "a.png"));
  EXPECT_TRUE(runs::safe_dom_snapshot_name("step-2.dom.txt"));
  EXPECT_FALSE(runs::safe_dom_snapshot_name("Step-2.dom.txt"));

  auto r = passed_report();
  // A refused file name does not drop the screenshot from the page: its caption stays, without a
  // link or picture.
  r.steps[0].evidence.screenshots[0].file = "../../etc/passwd.png";
  std::string page = render_report_html(r);
  EXPECT_FALSE(has(page, "href=\"../"));
  EXPECT_TRUE(has(page, "<div class=\"shots\"><span>final (automatic)</span></div>"));
}

TEST(ReportHtml, RecordingCardAndPlayer) {
  auto r = passed_report();
  model::Video video;
  video.fps = 4;
  // Durations over a minute stay in seconds, so 61500 ms reads "61.5 s".
  video.durationMs = 61500;
  video.file = "recording.png";
  video.mp4 = "other.mp4";
  video.frames = {{"frames/000001.png", r.startedAt + 1500}};
  r.video = video;
  // A single frame gives nothing to play, so neither the script nor the policy entry that would
  // allow it is written.
  std::string one = render_report_html(r);
  EXPECT_FALSE(has(one, "script-src"));
  EXPECT_FALSE(has(one, "<script>"));
  EXPECT_TRUE(has(one, "<span class=\"muted\">1 frames \xC2\xB7 4 fps \xC2\xB7 61.5 s</span>"));
  EXPECT_TRUE(has(one, "<a href=\"recording.png\" target=\"_blank\"><img src=\"recording.png\""));

  // Frame times are offsets from the start of the run, in milliseconds. This frame was taken 250
  // ms before the start and gives -250, which is neither clamped to zero nor dropped.
  r.video->frames.push_back({"frames/000002.png", r.startedAt - 250});
  // Frame names go into the script as string literals, where HTML escaping would not be undone by
  // the browser. A name that does not fit the pattern is therefore left out of the list, and the
  // other two frames remain.
  r.video->frames.push_back({"frames/<x>.png", r.startedAt});
  r.video->mp4 = "recording.mp4";
  std::string two = render_report_html(r);
  // An inline script runs only if the policy allows it, so script-src has to appear together with
  // the player.
  EXPECT_TRUE(has(two, "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"));
  EXPECT_TRUE(has(
      two,
      "<script>(function(){var F=[[\"frames/000001.png\",1500],[\"frames/000002.png\",-250]];"));
  EXPECT_TRUE(has(two, "<video controls preload=\"metadata\" src=\"recording.mp4\""));
  EXPECT_FALSE(has(two, "<x>"));

  // Neither name fits: the first lacks the frames/ folder and the second climbs out of it. The
  // report still has two frames, so the script is written, with an empty list.
  r.video->frames = {{"a.png", 1}, {"frames/../x.png", 2}};
  EXPECT_TRUE(has(render_report_html(r), "var F=[];"));
  // A plain file name is not enough here: recording.mp4 got a video element above, while x.mp4
  // gets none.
  r.video->mp4 = "x.mp4";
  r.video->file = "x.png";
  std::string none = render_report_html(r);
  EXPECT_FALSE(has(none, "<video"));
  EXPECT_FALSE(has(none, "recording.png"));
}

// Evidence the run gathered outside its steps is part of the run's story even when the run
// passed: script screenshots taken outside a step would otherwise never be seen.
TEST(ReportHtml, RunLevelEvidenceIsShownWithoutAnError) {
  auto r = passed_report();
  model::Evidence ev;
  ev.screenshots.push_back({"00-test-overview.png", "overview", false, 10, 1});
  r.evidence = ev;
  std::string page = render_report_html(r);
  // With evidence but no error, the card takes the passed style.
  EXPECT_TRUE(has(page,
                  "<section class=\"card passed\"><div class=\"head\"><h2>Outside the "
                  "steps</h2></div><h3>Screenshots</h3>"));
  // With neither evidence nor an error, the whole card is left out.
  r.evidence.reset();
  EXPECT_FALSE(has(render_report_html(r), "Outside the steps"));
  // An error alone brings the card back, now in the failed style, although the sample is a passed
  // run.
  r.error = "stopped by the user";
  EXPECT_TRUE(
      has(render_report_html(r),
          "<section class=\"card failed\"><div class=\"head\"><h2>Outside the steps</h2></div>"
          "<div class=\"err\"><b>Error:</b> stopped by the user</div>"));
}

TEST(ReportHtml, PerformanceAndLayoutCards) {
  auto r = passed_report();
  model::PerfRecord perf;
  perf.navId = 2;
  perf.url = "http://127.0.0.1/a?b#c";
  // A value without a rating is shown in the muted style, with no rating in brackets.
  perf.vitals.ttfb = {model::VitalStatus::measured, 123.4, std::nullopt};
  perf.vitals.fcp = {model::VitalStatus::pending, std::nullopt, std::nullopt};
  perf.vitals.lcp = {model::VitalStatus::measured, 2500, model::VitalRating::needs_improvement};
  perf.vitals.cls = {model::VitalStatus::measured, 0.05, model::VitalRating::good};
  perf.vitals.inp = {model::VitalStatus::unsupported, std::nullopt, std::nullopt};
  perf.resources.count = 7;
  // One byte below the step to kB, so the size is still written in bytes. The edit to 1024 further
  // down gives "1.0 kB".
  perf.resources.transferBytes = 1023;
  r.performance.push_back(perf);
  model::LayoutCheck skipped;
  skipped.status = model::LayoutStatus::skipped;
  skipped.viewport = "mobile";
  skipped.reason = "no rendering";
  r.layout.push_back(skipped);
  model::LayoutCheck failed;
  failed.status = model::LayoutStatus::failed;
  failed.viewport = "desktop";
  failed.errors = 1;
  failed.step = 3;
  // The four numbers are x, y, width and height, written as "1,-2 30×40". A negative position is
  // kept, since an element can lie partly outside the viewport.
  failed.findings.push_back({"overlap",
                             model::FindingSeverity::error,
                             "#a",
                             {1, -2, 30, 40},
                             "desktop",
                             "covers <b>",
                             "z-index: 1",
                             std::nullopt,
                             std::nullopt});
  r.layout.push_back(failed);
  std::string page = render_report_html(r);
  // The two dashes after the n/a cell are the DOM content loaded and load times, which are absent
  // because this record has no navigation timing yet.
  EXPECT_TRUE(has(
      page,
      "<tr><td>2</td><td><code>http://127.0.0.1/a?b#c</code></td><td class=\"muted\">123 ms</td>"
      "<td class=\"muted\">\xE2\x80\x94</td><td class=\"warn\">2.50 s (needs improvement)</td>"
      "<td class=\"ok\">0.050 (good)</td><td class=\"muted\">n/a</td><td>\xE2\x80\x94</td>"
      "<td>\xE2\x80\x94</td><td>7 \xC2\xB7 1023 B</td></tr>"));
  EXPECT_TRUE(has(page,
                  "<details><summary>navId 2 \xC2\xB7 http://127.0.0.1/a?b#c</summary><pre>navId 2 "
                  "\xC2\xB7 seq 0"));
  EXPECT_TRUE(has(
      page,
      "<p><span class=\"badge running\">skipped</span> Layout at <b>mobile</b> \xC2\xB7 0 errors, "
      "0 warnings</p><p class=\"muted\">no rendering</p>"));
  EXPECT_TRUE(has(page, "Layout at <b>desktop</b> (step 3) \xC2\xB7 1 errors, 0 warnings</p>"));
  EXPECT_TRUE(has(page,
                  "<tr><td>error</td><td>overlap</td><td><code>#a</code></td><td>1,-2 30\xC3\x97"
                  "40</td>"
                  "<td>covers &lt;b&gt;</td><td><code>z-index: 1</code></td></tr>"));

  r.performance[0].resources.transferBytes = 1024;
  EXPECT_TRUE(has(render_report_html(r), "<td>7 \xC2\xB7 1.0 kB</td>"));
  r.performance[0].navigation = model::NavTiming{};
  // The size cell adds the document to its resources: 1048576 - 1024 from the navigation plus the
  // 1024 set above make 1048576 bytes, or "1.0 MB".
  r.performance[0].navigation->transferBytes = 1048576 - 1024;
  // The unit is chosen before rounding: 999.6 is below 1000 and so stays in milliseconds, where it
  // rounds to "1000 ms". The 1000 of the next field is written "1.00 s".
  r.performance[0].navigation->loadMs = 999.6;
  r.performance[0].navigation->domContentLoadedMs = 1000;
  EXPECT_TRUE(
      has(render_report_html(r), "<td>1.00 s</td><td>1000 ms</td><td>7 \xC2\xB7 1.0 MB</td>"));
}

TEST(ReportHtml, MetricText) {
  using runs::VitalKind;
  EXPECT_EQ(runs::metric_text(VitalKind::LCP, {model::VitalStatus::measured, 2500,
                                               model::VitalRating::needs_improvement}),
            "2.50 s (needs improvement)");
  // CLS has no unit, so it is written as a bare number with three decimals.
  EXPECT_EQ(runs::metric_text(VitalKind::CLS,
                              {model::VitalStatus::measured, 0.05, model::VitalRating::good}),
            "0.050 (good)");
  EXPECT_EQ(runs::metric_text(VitalKind::TTFB, {model::VitalStatus::measured, 123.4, std::nullopt}),
            "123 ms");
  // The status decides before the value does: the 5 given here and in the pending case below never
  // shows.
  EXPECT_EQ(runs::metric_text(VitalKind::INP, {model::VitalStatus::unsupported, 5, std::nullopt}),
            "n/a");
  EXPECT_EQ(runs::metric_text(VitalKind::INP, {model::VitalStatus::pending, 5, std::nullopt}),
            "\xE2\x80\x94");
  // A measured metric without a value falls back to the dash, and its rating is dropped too.
  EXPECT_EQ(runs::metric_text(VitalKind::FCP, {model::VitalStatus::measured, std::nullopt,
                                               model::VitalRating::poor}),
            "\xE2\x80\x94");
}

TEST(ReportHtml, GuideLinksOnlyToPlainFileNames) {
  auto r = passed_report();
  r.guide = model::GuideInfo{};
  r.guide->md = "guide.md";
  r.guide->html = "guide.html";
  r.guide->lang = "es";
  EXPECT_TRUE(has(render_report_html(r),
                  "<p class=\"meta\">User guide (es): <a href=\"guide.html\">guide.html</a> "
                  "\xC2\xB7 <a href=\"guide.md\">guide.md</a></p>"));
  // Unlike a refused screenshot name, a refused guide name is still shown, but as plain text with
  // no link around it.
  r.guide->html = "javascript:alert(1)";
  r.guide->md = "../../notes.md";
  std::string page = render_report_html(r);
  EXPECT_TRUE(has(page, "User guide (es): javascript:alert(1) \xC2\xB7 ../../notes.md</p>"));
  EXPECT_FALSE(has(page, "href=\"javascript"));
}

// Right-to-left words are isolated from the line they stand in, and each quoted text inside
// them again; a text that cannot reorder the line (the common case) is written as before.
TEST(ReportHtml, RightToLeftWordsAreIsolated) {
  const std::string name = "\u0627\u0644\u0627\u0633\u0645 \u0627\u0644\u0643\u0627\u0645\u0644";
  // The date has no right-to-left letters, only U+200F marks between its digits. These marks alone
  // are enough to reorder a line, so the date must be isolated as well.
  const std::string date = "10\u200f/5\u200f/2030";
  auto r = failed_report();
  r.name = "\u062d\u062c\u0632 " + date;
  r.steps[1].actions[0].target = "role textbox name \"" + name + "\"";
  r.steps[1].actions[0].caption = "type \"\u0633\u0627\u0631\u0629\" into \"" + name + "\"";
  r.steps[1].failedAssertion->description = "text \"" + date + "\" is visible";
  r.steps[1].failedAssertion->message = "found textbox \"" + name + "\" [ref=e2] with text \"\"";
  const std::string page = render_report_html(r);
  const std::vector<std::string> wanted = {
      "<h1><bdi>\u062d\u062c\u0632 " + date + "</bdi> <span",
      "<code><bdi>role textbox name &quot;<bdi>" + name + "</bdi>&quot;</bdi></code>",
      "<b><bdi>type &quot;<bdi>\u0633\u0627\u0631\u0629</bdi>&quot; into &quot;<bdi>" + name +
          "</bdi>&quot;</bdi></b>",
      "<bdi>text &quot;<bdi>" + date + "</bdi>&quot; is visible</bdi>",
      // An empty quote and the escaped quotes of a name are read as the page library writes
      // them.
      "<bdi>found textbox &quot;<bdi>" + name +
          "</bdi>&quot; [ref=e2] with text &quot;<bdi></bdi>&quot;</bdi>",
  };
  for (const auto& want : wanted) EXPECT_TRUE(has(page, want)) << want << "\n" << page;
  // The left-to-right words of the same report are written as they were.
  EXPECT_TRUE(has(page, "<h2>Step 1 \xC2\xB7 Open the page</h2>"));
  EXPECT_TRUE(has(page, "<div class=\"ko\">no element matches css &quot;#card&quot;</div>"));

  // The name itself contains quotes, each after a backslash. They must not end the quoted part, so
  // a single inner bdi spans the whole name, and the backslashes stay in the output.
  r.steps[1].failedAssertion->message = "found button \"\u05e9\u05de\u05d5\u05e8 \\\"\u05d0\\\"\"";
  EXPECT_TRUE(has(render_report_html(r),
                  "<bdi>found button &quot;<bdi>\u05e9\u05de\u05d5\u05e8 \\&quot;\u05d0\\&quot;"
                  "</bdi>&quot;</bdi>"));
}
