// Layout checks on Debian's Chromium through the command line's page host: the layout_check
// tool at a viewport (and the tab's own viewport put back afterwards), the project's settings,
// the outlined picture, an engine that does not render; and the test executor's layout
// assertion, inside and outside a test, and the step a replayed saved test adds for it.
#include <fmt/format.h>

#include "fixtures/chromium_tab.hpp"
#include "fixtures/executor_run.hpp"
#include "json/value_fwd.hpp"
#include "layout/findings.hpp"
#include "layout/viewport.hpp"
#include "runs/report_files.hpp"
#include "savedexec/replay.hpp"
#include "temp_dir.hpp"
#include "tool_call.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Broken on a phone only: a 480 px banner, and a 20 px button that is too small to tap. The page
// may not be zoomed out to fit its overflow, so a phone shows it at its own width.
constexpr const char* kShop = R"(<!doctype html><html><head><title>Shop</title>
<meta name="viewport" content="width=device-width, initial-scale=1, minimum-scale=1">
<style>body{margin:0;font:16px sans-serif}</style></head><body>
<canvas id="hero" width="480" height="10" style="display:block"></canvas>
<button id="tiny" aria-label="Close" style="width:20px;height:20px;padding:0;border:0"></button>
<p>Welcome to the shop</p></body></html>)";

// Broken at any size: a wide banner and two buttons on top of each other.
constexpr const char* kBroken = R"(<!doctype html><html><head><title>Broken</title>
<style>body{margin:0;font:16px sans-serif}</style></head><body>
<div id="wide" style="width:3000px;height:10px"></div>
<button id="a" style="position:absolute;left:10px;top:40px;width:100px;height:40px">A</button>
<button id="b" style="position:absolute;left:50px;top:50px;width:100px;height:40px">B</button>
</body></html>)";

// Serves the two pages and runs an ExecutorHost on the tab's host and runtime. The tool tests go
// through call() and value_of(), while the script and replay tests load the written reports back
// from runs_ and check those.
class LayoutCheckChromiumTest : public testing::ChromiumTabTest {
 protected:
  // The base set-up runs first because the lines below use its server, host and runtime. The shop
  // is served with and without the final slash: tabs open "/shop", while the replay test's base
  // URL is "/shop/".
  void SetUp() override {
    ChromiumTabTest::SetUp();
    server_.page("/shop", kShop);
    server_.page("/shop/", kShop);
    server_.page("/broken", kBroken);
    runs_ = dir_.path() / "state" / "test-runs";
    executor_ = std::make_unique<testing::ExecutorHost>(host_, rt_, runs_);
  }

  // Calls the tool directly, without a script around it. A refusal comes back as the result's
  // error, which the caller checks itself or leaves to value_of() to report.
  tools::ToolResult call(json::Value args) {
    return rt_.run(testing::direct_tool_call(executor_->state, 1, "layout_check", std::move(args)),
                   120s);
  }

  /// The tool's value; `png` receives the image when there is one.
  json::Value value_of(const tools::ToolResult& result, std::string* png = nullptr) {
    EXPECT_TRUE(result) << result.error();
    if (!result) return nullptr;
    // A result has one of two shapes, a value with an image or a value alone. Without an image
    // `png` is left as it was, so a caller that reuses the string must clear it first.
    if (const auto* image = std::get_if<tools::LabelledValueImage>(&result->shape)) {
      if (png) *png = image->png;
      return image->value;
    }
    const auto* labelled = std::get_if<tools::LabelledValue>(&result->shape);
    EXPECT_TRUE(labelled);
    return labelled ? labelled->value : json::Value(nullptr);
  }

  // Asks the page itself rather than the host's record of the viewport, so it shows the size
  // really in force. A failed call or an empty answer gives "?", which equals no real width.
  std::string inner_width(const std::string& tab) {
    auto width = rt_.run(host_->evaluate_in_page(tab, "return String(innerWidth);"));
    return width && *width ? **width : "?";
  }

  // Gives "rule selector" for each finding in the order reported, so comparing the list also
  // checks the order.
  static std::vector<std::string> rules_of(const json::Value& check) {
    std::vector<std::string> out;
    for (const json::Value& f : check["findings"])
      out.push_back(f["rule"].get<std::string>() + " " + f["selector"].get<std::string>());
    return out;
  }

  // The name must be a known preset, as the result is dereferenced unchecked.
  static model::ViewportSpec preset(const char* name) { return *project::viewport_preset(name); }

  // Members are destroyed in reverse order, so executor_ goes before the temporary folder that
  // holds its runs.
  testing::TempDir dir_;
  fs::path runs_;
  std::unique_ptr<testing::ExecutorHost> executor_;
};

TEST_F(LayoutCheckChromiumTest, TheToolChecksAtAViewportAndPutsBackTheOneInForce) {
  const std::string tab = open_loaded("/shop");
  // A test running at tablet size: the check at mobile must leave the tab at tablet size.
  ASSERT_TRUE(rt_.run(host_->emulate_viewport(tab, preset("tablet"))));

  std::string png;
  json::Value check =
      value_of(call({{"tabId", tab}, {"viewport", "mobile"}, {"screenshot", true}}), &png);
  EXPECT_EQ(check["status"], "failed") << check.dump(2);
  EXPECT_EQ(check["viewport"], "mobile");
  // At 390 px the 480 px canvas sticks out by 90 px, and the 20 px button is too small to tap.
  EXPECT_EQ(rules_of(check),
            (std::vector<std::string>{"horizontal-overflow #hero", "tap-target #tiny"}));
  for (const json::Value& f : check["findings"]) EXPECT_EQ(f["viewport"], "mobile");
  EXPECT_EQ(check["measured"], json::Value({{"width", 390}, {"height", 844}, {"dpr", 3.0}}));
  EXPECT_EQ(check["emulation"]["viewport"]["name"], "mobile");
  EXPECT_EQ(check["emulation"]["applied"]["touch"], "emulated");
  EXPECT_EQ(check["emulation"]["line"],
            "size emulated, dpr emulated, touch emulated, userAgent emulated (page: 390x844 @3x)");
  EXPECT_TRUE(check["summary"].get<std::string>().starts_with(
      "layout [mobile]: failed — 2 errors, 0 warnings\n- error horizontal-overflow #hero at 0,0 "
      "480x10 [mobile]: the page is 480 px wide in a 390 px viewport"))
      << check["summary"];
  EXPECT_FALSE(check.contains("note"));
  const auto size = testing::png_size(png);
  ASSERT_TRUE(size) << "the outlined picture does not decode";
  // The picture is in device pixels: 390 CSS px at a ratio of 3 make 1170. It is a lower bound
  // only, since the overflowing page may give a wider picture.
  EXPECT_GE(size->first, 390u * 3);
  // The outlines are drawn with elements added to the page, and none may stay behind after the
  // picture is taken.
  EXPECT_EQ(rt_.run(host_->evaluate_in_page(
                tab, "return String(document.querySelectorAll('velkor-layout-marks').length);")),
            Result<std::optional<std::string>>(std::optional<std::string>("0")));

  // Back at tablet size.
  EXPECT_EQ(host_->emulated_viewport(tab), preset("tablet"));
  EXPECT_EQ(inner_width(tab), "820");

  // Without a viewport the tab is checked as it is, and left as it is.
  check = value_of(call({{"tabId", tab}, {"viewport", nullptr}}));
  // A null viewport counts as none given, so the answer has no emulation block.
  EXPECT_FALSE(check.contains("emulation"));
  // Without a requested preset the label is the measured size, even though the tab is still
  // emulating the tablet preset.
  EXPECT_EQ(check["viewport"], "820x1180");
  // The 480 px canvas fits in 820 px, so only the button is left to report.
  EXPECT_EQ(rules_of(check), (std::vector<std::string>{"tap-target #tiny"}));
  EXPECT_EQ(inner_width(tab), "820");

  // A tab at its own size gets its own size back.
  ASSERT_TRUE(rt_.run(host_->emulate_viewport(tab, std::nullopt)));
  // Read after the emulation is cleared, so this is the tab's real width and not one left over
  // from the tablet preset.
  const std::string own = inner_width(tab);
  check = value_of(call({{"tabId", tab}, {"viewport", "desktop"}, {"screenshot", true}}), &png);
  // Neither problem is reported at desktop size: the canvas fits, and the small button is not held
  // against the page there.
  EXPECT_EQ(check["status"], "passed") << check.dump(2);
  EXPECT_EQ(check["summary"], "layout [desktop]: passed — 0 errors, 0 warnings");
  // The emulation must be gone altogether, not replaced by one that happens to have the tab's own
  // size.
  EXPECT_FALSE(host_->emulated_viewport(tab));
  EXPECT_EQ(inner_width(tab), own);

  // With the screenshot group off the answer says so and has no picture.
  catalog::ToolSwitches switches = executor_->session->switches();
  // Entry 5 is the screenshot group, as the note expected below shows. The change is made on a
  // local value, so it takes effect only once set_switches() hands it back.
  switches.switches[5] = 0;
  executor_->session->set_switches(switches);
  // value_of() does not touch the string when there is no image, so the desktop picture would
  // otherwise still be in it and fail the check for an empty one.
  png.clear();
  check = value_of(call({{"tabId", tab}, {"viewport", "mobile"}, {"screenshot", true}}), &png);
  EXPECT_EQ(check["note"], "no screenshot: the screenshot tool group is off");
  EXPECT_TRUE(png.empty());
  EXPECT_FALSE(host_->emulated_viewport(tab));
}

TEST_F(LayoutCheckChromiumTest, TheToolReadsItsArgumentsAndTheProjectsSettings) {
  const std::string tab = open_loaded("/shop");
  // Each pair holds the arguments and the exact error. The text for the unknown viewport comes
  // from the parser itself, so this test follows its wording. The ignore list holds one empty
  // string, which is under the minimum of one character and is named by its index.
  const std::pair<json::Value, std::string> refusals[] = {
      {{{"tabId", tab}, {"rules", "overlap"}}, "rules must be an array of rule names"},
      {{{"tabId", tab}, {"viewport", "phone"}},
       project::parse_viewport_spec("phone", "viewport").error()},
      {{{"tabId", tab}, {"ignore", {""}}},
       "ignore[0] must be a CSS selector string (1-300 characters)"},
  };
  for (const auto& [args, message] : refusals) {
    auto result = call(args);
    ASSERT_FALSE(result) << args.dump();
    EXPECT_EQ(result.error(), message);
  }
  // A refused call must not leave an emulated viewport behind.
  EXPECT_FALSE(host_->emulated_viewport(tab));

  // The project's ignore list and thresholds apply; a broken configuration fails the call.
  const fs::path project = dir_.path() / "shop";
  // The folder is set before its configuration exists, and the file is rewritten further down
  // without setting it again: each call has to read the configuration afresh.
  executor_->session->set_project_folder(project);
  dir_.write("shop/.velkor/config.json",
             R"({"layout": {"ignore": ["#hero"], "thresholds": {"tapTargetMinPx": 10}}})");
  json::Value check = value_of(call({{"tabId", tab}, {"viewport", "mobile"}}));
  // The page still overflows without the banner: the whole page is named.
  EXPECT_EQ(rules_of(check),
            (std::vector<std::string>{"horizontal-overflow html", "tap-target #tiny"}));
  // With the default thresholds both findings are errors. A limit of 10 px lets the 20 px button
  // off as an error, but it stays in the list as a warning.
  EXPECT_EQ(check["errors"], 1);
  EXPECT_EQ(check["warnings"], 1);
  // A project named in the arguments must exist. The session's own folder is not used in its
  // place.
  EXPECT_FALSE(call({{"tabId", tab}, {"project", "no-such-project"}}));
  // The layout section is valid here and only "envs" has the wrong type, yet the call fails with
  // the loader's own error instead of checking with half a configuration.
  dir_.write("shop/.velkor/config.json", R"({"layout": {"ignore": ["#hero"]}, "envs": 3})");
  auto broken = call({{"tabId", tab}, {"viewport", "mobile"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), project::load_project_config(project).error());
}

TEST_F(LayoutCheckChromiumTest, AnEngineThatDoesNotRenderSkipsTheCheck) {
  // A second session on the same browser connection. It needs a test context of its own before it
  // can open a tab, and gives it up at the end of the test.
  auto blind = headless::new_cli_session(engine_.connection, "/tmp/out", "/tmp/project", false,
                                         headless::carried_page_scripts());
  rt_.run(blind->create_test_context());
  auto tab = rt_.run(blind->open_new_tab(server_.url("/broken"), std::nullopt, std::nullopt));
  ASSERT_TRUE(tab) << tab.error();
  // call() is tied to executor_, so this session gets its own executor and the tool is called
  // through that one.
  testing::ExecutorHost blind_executor(blind, rt_, runs_);
  auto result = rt_.run(testing::direct_tool_call(blind_executor.state, 1, "layout_check",
                                                  {{"tabId", *tab}, {"viewport", "mobile"}}),
                        120s);
  const json::Value check = value_of(result);
  // The page overflows at any size, so a check that ran would have findings. The skipped status
  // with an empty list shows that it was not run, and that this is not passed off as a success.
  EXPECT_EQ(check["status"], "skipped");
  EXPECT_EQ(check["viewport"], "mobile");
  EXPECT_EQ(check["reason"], layout::kNoRenderingReason);
  EXPECT_EQ(check["findings"], json::Value::array());
  EXPECT_TRUE(check.contains("emulation"));
  EXPECT_EQ(check["summary"],
            std::string("layout [mobile]: skipped — ") + layout::kNoRenderingReason);
  rt_.run(blind->dispose_test_context());
}

TEST_F(LayoutCheckChromiumTest, ATestAssertsLayoutAndKeepsTheOutlinedCheck) {
  const std::string tab = open_loaded("/broken");
  // The script names no tab, so its layout assertions apply to default_tab.
  auto state = std::make_shared<testexec::ScriptRunState>();
  state->script_run_id = "r-layout";
  state->default_tab = tab;
  auto out = executor_->run(rt_, R"(
    const outside = await velkor.assertLayout({rules: ['overlap']})
        .then((check) => ({check}), (e) => ({error: e.message, assertion: e.assertion}));
    const clean = await velkor.expect.layout({rules: ['small-text']});
    const brief = await velkor.test('layout', async () => {
      await velkor.step('the page', async () => {
        await velkor.expect.layout({maxFindings: 1});
      });
    }, {continueOnFailure: true});
    return {outside, clean, brief};
  )",
                            state);
  ASSERT_TRUE(out) << out.error();
  // The script as a whole succeeds although two assertions fail in it: the first rejection is
  // turned into a value by the second handler of then(), and continueOnFailure keeps the failed
  // test from ending the script.
  ASSERT_EQ(out->result["ok"], true) << out->result.dump(2);
  const json::Value& r = out->result["result"];

  // Outside a test the check is answered and nothing is kept.
  const std::string outside = r["outside"]["error"];
  // Only the start and the end are compared, as the tab's own size stands between them. Limiting
  // the rules to overlap leaves out the wide banner, hence 1 error.
  EXPECT_TRUE(outside.starts_with("expect.layout failed: layout at ")) << outside;
  EXPECT_TRUE(outside.ends_with(" has no errors (1 error, 0 warnings) — got overlap #a"))
      << outside;
  EXPECT_EQ(r["outside"]["assertion"]["kind"], "layout");
  EXPECT_EQ(r["outside"]["assertion"]["pass"], false);
  EXPECT_EQ(r["clean"]["status"], "passed");
  // Steps in a report count from 1, so 0 means the check belongs to none.
  EXPECT_EQ(r["clean"]["step"], 0);

  auto loaded = runs::load_run_report(runs_, r["brief"]["id"].get<std::string>());
  ASSERT_TRUE(loaded) << loaded.error();
  const model::Report& report = loaded->report;
  ASSERT_EQ(report.layout.size(), 1u);
  const model::LayoutCheck& check = report.layout[0];
  EXPECT_EQ(check.status, model::LayoutStatus::failed);
  EXPECT_EQ(check.step, 1u);
  // The page has two findings, the overflow and the overlap. maxFindings cuts the stored list to
  // one, while the total still counts both and truncated records the cut.
  EXPECT_EQ(check.total, 2u);
  EXPECT_TRUE(check.truncated);
  ASSERT_EQ(check.findings.size(), 1u);
  ASSERT_TRUE(check.screenshot);
  // The stored name is relative to the report's folder.
  EXPECT_TRUE(fs::exists(loaded->folder / *check.screenshot)) << *check.screenshot;
  ASSERT_EQ(report.steps.size(), 1u);
  const model::Step& step = report.steps[0];
  EXPECT_EQ(step.status, model::RunStatus::failed);
  // The picture must be filed twice under one file name: in the layout check and among the step's
  // screenshots, there labelled with the viewport.
  bool filed = false;
  for (const model::Shot& shot : step.evidence.screenshots)
    filed |= shot.file == *check.screenshot && shot.name == "layout " + check.viewport;
  EXPECT_TRUE(filed);
  ASSERT_FALSE(step.assertions.empty());
  // The description counts all findings (2 errors), but the actual value names only the one kept
  // after the cut.
  const model::Assertion& assertion = step.assertions.back();
  EXPECT_EQ(assertion.kind, "layout");
  EXPECT_EQ(assertion.description,
            "layout at " + check.viewport + " has no errors (2 errors, 0 warnings)");
  EXPECT_EQ(assertion.actual, "horizontal-overflow #wide");
}

TEST_F(LayoutCheckChromiumTest, AReplayedSavedTestEndsWithItsLayoutStep) {
  const fs::path project = dir_.path() / "shop";
  executor_->session->set_project_folder(project);
  dir_.write("shop/.velkor/config.json",
             fmt::format(R"({{"envs": {{"local": {{"baseUrl": "{}"}}}}}})", server_.url("/shop/")));
  // Every "ID" is a placeholder for the test's id. layoutCheck asks for the extra step at the end,
  // and the viewports list makes the replay run at mobile size, where the shop page is broken.
  const std::string header =
      R"(/* velkor-test {"version":1,"id":"ID","name":"ID","env":"local","createdAt":1,)"
      R"("viewports":["mobile"],"layoutCheck":true} */)";
  auto write_test = [&](const std::string& id, const std::string& body) {
    std::string text = header;
    // Each search starts again from the beginning, so the loop ends only because the ids used
    // contain no "ID". The body is added afterwards and is never rewritten.
    for (std::size_t at; (at = text.find("ID")) != std::string::npos;) text.replace(at, 2, id);
    dir_.write("shop/.velkor/tests/" + id + ".velkor.js", text + "\n" + body);
  };
  write_test("clean",
             "await velkor.step('open', async () => { await velkor.expect.url('/shop'); });");
  // Differs from the clean test only in the expected URL, which the shop page does not have, so it
  // fails in its own step.
  write_test("failing",
             "await velkor.step('open', async () => { await velkor.expect.url('/cart'); });");

  // Takes a saved test through the whole path: prepare, run, then load the first run's report from
  // disk. A failure on the way is recorded and gives an empty report, whose missing steps then
  // stop the caller at its ASSERT on their number.
  auto replay = [&](const std::string& id) -> model::Report {
    savedexec::ReplayRequest request;
    request.id = id;
    auto control = savedexec::new_replay_control(savedexec::new_replay_id(), request.id, 0);
    auto prepared = rt_.run(savedexec::prepare_saved_test_run(
        savedexec::replay_time_limit(std::nullopt), tools::ToolContext{executor_->state, 1},
        std::move(request), control));
    EXPECT_TRUE(prepared) << prepared.error();
    if (!prepared) return {};
    auto out = rt_.run(savedexec::run_prepared_test(std::move(*prepared),
                                                    tools::ToolContext{executor_->state, 1}, {}),
                       180s);
    EXPECT_TRUE(out) << out.error();
    if (!out || out->result["testRuns"].empty()) return {};
    auto loaded = runs::load_run_report(runs_, out->result["testRuns"][0]["id"].get<std::string>());
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? loaded->report : model::Report{};
  };

  const model::Report clean = replay("clean");
  // The test has one step of its own, and the second is the one added for the layout check.
  ASSERT_EQ(clean.steps.size(), 2u);
  EXPECT_EQ(clean.steps[0].status, model::RunStatus::passed);
  EXPECT_EQ(clean.steps[1].name, "Layout check [mobile]");
  EXPECT_EQ(clean.steps[1].status, model::RunStatus::failed);
  ASSERT_EQ(clean.layout.size(), 1u);
  EXPECT_EQ(clean.layout[0].viewport, "mobile");
  // The check points at the added step by its index, not at the step that opened the page.
  EXPECT_EQ(clean.layout[0].step, clean.steps[1].index);
  EXPECT_TRUE(clean.layout[0].screenshot);
  // The test's own step passed, so the failed layout step alone turns the whole run to failed.
  EXPECT_EQ(clean.status, model::RunStatus::failed);

  const model::Report failing = replay("failing");
  // A test that fails in its own steps gets no layout step and no check.
  ASSERT_EQ(failing.steps.size(), 1u);
  EXPECT_TRUE(failing.layout.empty());
}

}  // namespace
}  // namespace velkor
