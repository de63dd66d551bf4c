// report.html as a person sees it: opened from its run folder in Debian's Chromium.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cdp_client.hpp"
#include "chromium.hpp"
#include "json/value.hpp"
#include "report_samples.hpp"
#include "runs/report_html.hpp"
#include "temp_dir.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;
using namespace velkor;

namespace {

// An 8x8 opaque PNG: enough for the browser to decode and lay out a picture.
constexpr std::string_view kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR42mPQqDiBFTEMLQkAAtVaAbl+"
    "5LMAAAAASUVORK5CYII=";

model::Report sample_run() {
  model::Report r = velkor::testing::failed_report();
  r.name = "Checkout <img src=x onerror=alert(1)>";
  model::Video video;
  video.fps = 4;
  video.durationMs = 750;
  video.frames = {{"frames/000001.png", r.startedAt + 250},
                  {"frames/000002.png", r.startedAt + 500}};
  video.notes = {"1 frames skipped (different size)"};
  r.video = video;
  model::Evidence run_evidence;
  run_evidence.screenshots.push_back({"00-test-overview.png", "overview", false, 70, r.startedAt});
  r.evidence = run_evidence;
  return r;
}

}  // namespace

TEST(ReportHtmlBrowser, RendersOfflineWithoutScriptErrors) {
  if (!velkor::testing::chromium_program()) GTEST_SKIP() << "no Chromium on this machine";

  velkor::testing::TempDir run_folder("velkor-report-html");
  std::string png = *util::base64_decode(kPngBase64);
  for (auto name : {"01-step1.png", "02-step2-click.png", "03-step2-failure.png",
                    "00-test-overview.png", "frames/000001.png", "frames/000002.png"}) {
    run_folder.write(name, png);
  }
  fs::path page = run_folder.path() / "report.html";
  ASSERT_FALSE(util::write_file_atomic(page, runs::render_report_html(sample_run())));

  // The page's own events say what went wrong, whatever the machine's load: a log line or a
  // one-shot picture would depend on when the browser chose to write or to take it.
  velkor::testing::TestChromium chromium;
  velkor::testing::CdpClient client(chromium.ws_url());
  velkor::testing::CdpTab tab(client, "", /*own_context=*/true);
  client.send("Page.addScriptToEvaluateOnNewDocument",
              {{"source",
                "window.__seen = []; const note = t => window.__seen.push(t);"
                "addEventListener('error', e => note('error: ' + e.message));"
                "addEventListener('unhandledrejection', e => note('rejection: ' + e.reason));"
                "document.addEventListener('securitypolicyviolation', e => note('csp: ' + "
                "e.violatedDirective + ' ' + e.blockedURI));"
                "for (const f of ['alert', 'confirm', 'prompt']) window[f] = () => note(f);"}},
              tab.session());
  client.send("Emulation.setDeviceMetricsOverride",
              {{"width", 1200}, {"height", 2400}, {"deviceScaleFactor", 1}, {"mobile", false}},
              tab.session());
  tab.navigate("file://" + page.string());

  EXPECT_EQ(tab.eval_page("window.__seen"), json::Value::array());
  // The four pictures of the steps and the run, and the frame player's.
  EXPECT_EQ(tab.eval_page("document.images.length"), 5);
  EXPECT_EQ(tab.eval_page("Promise.all([...document.images].map(i => i.decode().then(() => "
                          "i.naturalWidth > 0, () => false))).then(r => r.filter(ok => "
                          "!ok).length)"),
            0);
  // The frame player's script ran: it wrote where it stands.
  EXPECT_EQ(tab.eval_page("document.getElementById('pt').textContent.endsWith('1/2')"), true);
  EXPECT_EQ(tab.eval_page("window.__seen"), json::Value::array()) << "after the pictures loaded";

  const json::Value shot =
      client.send("Page.captureScreenshot", {{"format", "png"}}, tab.session());
  std::string bytes = *util::base64_decode(shot["data"].get<std::string>());
  EXPECT_GT(bytes.size(), 5000u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");

  // One rendered page is kept beside the test binary for a person to look at.
  (void)util::write_file_atomic(fs::current_path() / "report_html_sample.png", bytes);
}

// A right-to-left name keeps the line around it in order as the browser draws it: the action's
// duration stays after its target, and the count after the quoted name of a failure, where
// without isolation the browser pulls the number before the name.
TEST(ReportHtmlBrowser, RightToLeftNamesKeepTheirLineInOrder) {
  if (!velkor::testing::chromium_program()) GTEST_SKIP() << "no Chromium on this machine";

  const std::string name = "\u0627\u0644\u0627\u0633\u0645 \u0627\u0644\u0643\u0627\u0645\u0644";
  model::Report r = velkor::testing::failed_report();
  model::Action& typed = r.steps[1].actions[0];
  typed.tool = "type";
  typed.caption.reset();
  typed.shot.reset();
  typed.point.reset();
  typed.target = "textbox \"" + name + "\"";
  typed.ms = 46;
  r.steps[1].actions[1].error = "no visible element matches role=textbox name~\"" + name +
                                "\". 1 element(s) match but are hidden from the page";
  velkor::testing::TempDir run_folder("velkor-report-rtl");
  const fs::path page = run_folder.path() / "report.html";
  ASSERT_FALSE(util::write_file_atomic(page, runs::render_report_html(r)));

  velkor::testing::TestChromium chromium;
  velkor::testing::CdpClient client(chromium.ws_url());
  velkor::testing::CdpTab tab(client, "", /*own_context=*/true);
  tab.navigate("file://" + page.string());
  // Where the browser drew a piece of a text inside `root`: its leftmost and rightmost edge.
  const std::string boxes = R"(
const span = (root, piece) => {
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const at = n.data.indexOf(piece);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(n, at);
    range.setEnd(n, at + piece.length);
    const rects = [...range.getClientRects()];
    return {left: Math.min(...rects.map((b) => b.left)), right: Math.max(...rects.map((b) => b.right))};
  }
  return null;
};
const acts = document.querySelectorAll('.act');
const name = )" + json::dump(json::Value(name)) +
                            R"(;
const target = span(acts[0], name), took = span(acts[0], '46 ms');
const quoted = span(acts[1], name), count = span(acts[1], '1 element(s)');
)";
  const json::Value order = tab.eval_page(
      "(() => {" + boxes +
      "return target && took && quoted && count ? [target.right <= took.left, quoted.right <= "
      "count.left] : 'missing'; })()");
  EXPECT_EQ(order, json::Value::parse("[true, true]"));
}
