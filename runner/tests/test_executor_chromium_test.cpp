// A recorded test run end to end on Debian's Chromium: a script in the sandbox opens a page
// served on loopback and records a test with steps, passing and failing expectations,
// continueOnFailure, a masked screenshot, a typed credential and a video, and steps whose
// evidence keeps to what the page did in each; a guarded replay is stopped before a protected
// host. The run folder is then read back: report.json field by field with the model's reader,
// the screenshots decoded, the animation played by Chromium itself, and every file searched for
// the secret. A script that types outside a test makes secrets of what it types as one all the
// same.
#include <fmt/format.h>

#include <csignal>
#include <cstdlib>

#include "chromium.hpp"
#include "fixtures/chromium_tab.hpp"
#include "fixtures/executor_run.hpp"
#include "json/value_fwd.hpp"
#include "model/report_json.hpp"
#include "png/compact.hpp"
#include "png_image.hpp"
#include "project/masking.hpp"
#include "runs/history.hpp"
#include "runs/report_files.hpp"
#include "temp_dir.hpp"
#include "testexec/guard.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shop config names only the environment variable that holds this value, and no script text
// contains it. It is both what the variable is set to and what the run folder is searched for, so
// the two cannot drift apart.
constexpr const char* kShopPassword = "Pa55-w0rd-never-stored";

// A shop page that keeps asking for its orders, keeps failing one request and keeps logging
// an error, so that every step sees them.
constexpr const char* kShopPage = R"(<!doctype html><html><head><title>Shop</title></head>
<body style="margin:0;background:#fff">
<input id="pw" type="password" aria-label="Password" style="position:absolute;left:10px;top:10px;width:100px;height:20px">
<div id="card" style="position:absolute;left:10px;top:60px;width:120px;height:40px;background:#f00">4111</div>
<p style="position:absolute;top:120px">Welcome</p>
<script>
setInterval(() => {
  fetch('/api/orders').catch(() => {});
  fetch('/api/missing').catch(() => {});
  console.error('widget failed to load');
}, 250);
</script></body></html>)";

// Shared ground for the tests that run in this process. SetUp stages the shop and the project
// config, `run_state` makes the state for one script run, and the tests read the results back from
// `runs_`.
class TestExecutorChromiumTest : public testing::ChromiumTabTest {
 protected:
  // The base class comes first, because its server, host and runtime are used by the lines after
  // it. The two API routes give the shop page one request that succeeds and one that always
  // answers 404.
  void SetUp() override {
    ChromiumTabTest::SetUp();
    ::setenv("VELKOR_TEST_SHOP_PASSWORD", kShopPassword, 1);
    server_.page("/shop", kShopPage);
    server_.route("/api/orders", {200, {{"Content-Type", "application/json"}}, R"({"orders":[]})"});
    server_.route("/api/missing", {404, {}, "nope"});
    runs_ = dir_.path() / "state" / "test-runs";
    // The executor writes below the same path the tests later load from; the replay test also
    // finds its history file in the parent of this folder.
    executor_ = std::make_unique<testing::ExecutorHost>(host_, rt_, runs_);
    // Both envs lead to the same server port. Only `prod` is written with the host name localhost
    // and marked protected, which the guarded replay runs into. Doubled braces are fmt's escape
    // for literal ones.
    auto config = project::parse_project_config(fmt::format(R"({{
      "envs": {{"local": {{"baseUrl": "{}"}},
                "prod": {{"baseUrl": "http://localhost:{}", "protected": true}}}},
      "credentials": {{"shop": {{"username": "alice",
                                 "password": {{"env": "VELKOR_TEST_SHOP_PASSWORD"}}}}}}}})",
                                                            server_.origin(), server_.port()));
    // A fatal failure in SetUp keeps googletest from running the test body, so no test works with
    // an empty config.
    ASSERT_TRUE(config) << config.error().text();
    config_ = *config;
  }

  // Each call builds a new state, so nothing one run collects is carried into the next, even when
  // a test runs several scripts in a loop. The env is always `local`; `at` throws if the config
  // lacks it.
  std::shared_ptr<testexec::ScriptRunState> run_state(std::string id) {
    auto state = std::make_shared<testexec::ScriptRunState>();
    state->script_run_id = std::move(id);
    state->project.config = config_;
    state->project.root = dir_.path();
    state->project.env = config_.envs.at("local");
    return state;
  }

  // Reads every regular file below the folder as raw bytes, subfolders such as `frames` included.
  // Texts are joined without a separator, which can at worst create a match across a file border,
  // never hide one. Throws if the folder does not exist.
  std::string all_files_text(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) text += testing::read_file(entry.path());
    }
    return text;
  }

  // Declared first so that it is destroyed last among these members: the executor is gone before
  // the folder it writes to is removed.
  testing::TempDir dir_;
  fs::path runs_;
  std::unique_ptr<testing::ExecutorHost> executor_;
  project::ProjectConfig config_;
};

// The second step is bound to fail, since the page logs an error every 250 ms. The third step
// therefore runs only because of `continueOnFailure`, and the run as a whole must end as failed.
TEST_F(TestExecutorChromiumTest, AScriptRecordsACompleteRunFolder) {
  auto state = run_state("r-shop");
  auto out = executor_->run(rt_,
                            fmt::format(R"(
    const opened = await velkor.openTab({{url: '{}'}});
    return await velkor.test('checkout', async () => {{
      await velkor.step('open the shop', async () => {{
        await velkor.expect.url('/shop');
        await velkor.expect.request({{urlContains: '/api/orders', method: 'GET', status: 200}});
        await velkor.screenshot({{name: 'Login page', mask: ['#card']}});
      }});
      await velkor.step('no errors', async () => {{
        await velkor.expect.noErrors({{kinds: ['console']}});
      }});
      await velkor.step('sign in', async () => {{
        await velkor.expect.url(/shop$/);
        await velkor.type({{credential: 'shop', locator: {{css: '#pw'}}}});
      }});
    }}, {{tabId: opened.tabId, continueOnFailure: true, record: 'video'}});
  )",
                                        server_.url("/shop")),
                            state);
  ASSERT_TRUE(out) << out.error().text();
  // `ok` speaks of the script, not of the recorded test: it is true here although the report's
  // status is failed. The dump in the message shows the script's error when it is not.
  ASSERT_EQ(out->result["ok"], true) << out->result.dump(2);
  const json::Value& brief = out->result["result"];
  ASSERT_EQ(out->result["testRuns"].size(), 1u);
  const std::string id = brief["id"];

  auto loaded = runs::load_run_report(runs_, id);
  ASSERT_TRUE(loaded) << loaded.error().text();
  const model::Report& r = loaded->report;
  const fs::path folder = loaded->folder;
  EXPECT_EQ(brief["dir"], folder.string());
  EXPECT_EQ(brief["reportJson"], (folder / "report.json").string());
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.name, "checkout");
  EXPECT_EQ(r.status, model::RunStatus::failed);
  EXPECT_EQ(r.record, model::RecordMode::video);
  EXPECT_TRUE(r.continueOnFailure);
  EXPECT_EQ(r.scriptRunId, "r-shop");
  EXPECT_EQ(r.client, "velkor-test");
  EXPECT_TRUE(r.tabId);
  // The end time is optional, so its presence is tested before it is dereferenced.
  EXPECT_TRUE(r.endedAt && *r.endedAt >= r.startedAt);
  // A failed expectation is kept in its step's `failedAssertion`; the run's own error stays empty.
  // The guarded replay below shows the opposite case, where the run itself carries the error.
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.projectRootId, util::project_root_id(dir_.path()));
  EXPECT_FALSE(r.summary.empty());
  ASSERT_EQ(r.steps.size(), 3u);

  const model::Step& open = r.steps[0];
  EXPECT_EQ(open.name, "open the shop");
  EXPECT_EQ(open.status, model::RunStatus::passed);
  ASSERT_EQ(open.assertions.size(), 2u);
  EXPECT_EQ(open.assertions[0].kind, "url");
  EXPECT_EQ(open.assertions[1].kind, "request");
  EXPECT_EQ(open.assertions[1].description, "request GET «/api/orders» status 200");
  EXPECT_TRUE(open.assertions[1].pass);
  // One picture was asked for and one is taken at the step's end. File numbers run on through the
  // whole test, so step two starts at 03, and the given name `Login page` becomes `login-page` in
  // the file name.
  ASSERT_EQ(open.evidence.screenshots.size(), 2u);
  EXPECT_EQ(open.evidence.screenshots[0].file, "01-step1-login-page.png");
  EXPECT_EQ(open.evidence.screenshots[0].name, "Login page");
  EXPECT_FALSE(open.evidence.screenshots[0].automatic);
  EXPECT_EQ(open.evidence.screenshots[1].file, "02-step1-final.png");
  EXPECT_TRUE(open.evidence.screenshots[1].automatic);
  EXPECT_EQ(open.evidence.url, server_.url("/shop"));
  EXPECT_EQ(open.evidence.title, "Shop");
  ASSERT_TRUE(open.evidence.network);
  // The page's 404s are counted even in a step that passes, but a passing step gets no
  // `errorDetails`. The failed step below must have them.
  EXPECT_GT(open.evidence.network->failed, 0u);
  EXPECT_FALSE(open.evidence.errorDetails.size());

  const model::Step& errors = r.steps[1];
  EXPECT_EQ(errors.status, model::RunStatus::failed);
  ASSERT_TRUE(errors.failedAssertion);
  EXPECT_EQ(errors.failedAssertion->kind, "noErrors");
  // Only the start of the text is compared, because the number of errors after the sign depends on
  // how long the step took.
  EXPECT_TRUE(errors.failedAssertion->actual->starts_with("console ×"))
      << *errors.failedAssertion->actual;
  // `at` throws when the list is empty, where an index would read out of bounds.
  EXPECT_EQ(errors.evidence.screenshots.at(0).file, "03-step2-failure.png");
  ASSERT_FALSE(errors.evidence.console.empty());
  EXPECT_EQ(errors.evidence.console[0].level, "error");
  EXPECT_EQ(errors.evidence.console[0].text, "widget failed to load");
  ASSERT_FALSE(errors.evidence.errors.empty());
  EXPECT_FALSE(errors.evidence.errorDetails.empty());
  ASSERT_TRUE(errors.evidence.debug);
  EXPECT_EQ((*errors.evidence.debug)["tabId"], *r.tabId);
  EXPECT_EQ((*errors.evidence.debug)["next"].size(), 4u);
  EXPECT_FALSE(errors.evidence.network->failing.empty());

  const model::Step& sign_in = r.steps[2];
  ASSERT_FALSE(sign_in.actions.empty());
  // The typed value is replaced by the mask in both the detail and the caption. The caption still
  // names the field, by its `aria-label`.
  const model::Action& typed = sign_in.actions[0];
  EXPECT_EQ(typed.tool, "type");
  EXPECT_EQ(typed.detail, std::string(project::secret_mask));
  EXPECT_EQ(typed.caption, "type «••••••» into «Password»");
  EXPECT_EQ(r.totals.steps, 3u);
  // The status of the sign-in step is left open: the count of failed steps is 2 if it failed and 1
  // if only the `noErrors` step did.
  EXPECT_EQ(r.totals.failed, r.steps[2].status == model::RunStatus::failed ? 2u : 1u);
  // The expected total follows from what the steps list. With 2, 1 and 1 pictures it is 1 + 2 + 1
  // + 1 = 5 when the sign-in step passed, and one less, 4, when it failed.
  EXPECT_EQ(r.totals.screenshots, 1u + r.steps[0].evidence.screenshots.size() +
                                      r.steps[1].evidence.screenshots.size() +
                                      r.steps[2].evidence.screenshots.size() -
                                      (r.steps[2].status == model::RunStatus::failed ? 1u : 0u));

  // The masked screenshot: the password field and the masked card are black.
  auto shot = testing::decode_png(testing::read_file(folder / "01-step1-login-page.png"));
  ASSERT_TRUE(shot);
  // The points follow from the page's absolute positions: (60, 20) lies in the password field,
  // which starts at (10, 10), and (70, 80) in the card, which spans 10 to 130 by 60 to 100. The
  // card is red and the script masks only `#card`, so black in the field shows that it is masked
  // without being asked for. The point (300, 300) is bare page and proves the picture is not black
  // all over.
  EXPECT_TRUE(shot->black_at(60, 20));
  EXPECT_TRUE(shot->black_at(70, 80));
  EXPECT_FALSE(shot->black_at(300, 300));
  for (const char* name : {"02-step1-final.png", "03-step2-failure.png"}) {
    EXPECT_TRUE(testing::decode_png(testing::read_file(folder / name))) << name;
  }

  // The video: frames, recording.png, and Chromium plays every frame of it.
  ASSERT_TRUE(r.video);
  const model::Video& video = *r.video;
  EXPECT_EQ(video.fps, 4u);
  // Two frames are the least that make an animation, and the fatal check also guards the access to
  // the first frame.
  ASSERT_GE(video.frames.size(), 2u);
  EXPECT_EQ(video.frames[0].file, "frames/000001.png");
  EXPECT_EQ(video.file, "recording.png");
  EXPECT_FALSE(video.mp4);
  // The frames are stored compactly, and the recording's cap counts what is stored.
  std::uint64_t stored = 0;
  for (const model::Frame& frame : video.frames) {
    const std::string png = testing::read_file(folder / frame.file);
    stored += png.size();
    // An empty result means the compactor found no smaller form, so each stored frame must already
    // be as small as it can make it.
    EXPECT_FALSE(png::compact_png(png)) << frame.file << " could be stored in fewer bytes";
  }
  // The sum covers the frame files alone; `recording.png` is not counted in it.
  EXPECT_EQ(video.bytes, stored);
  // A second server has the run folder as its root, so the viewer page and the recording share an
  // origin and the path `/recording.png` resolves.
  testing::HttpServer files;
  files.serve_folder(folder);
  // report.html forbids fetches of its own; a blank page of the same origin reads the file.
  files.page("/viewer", "<!doctype html><title>viewer</title>");
  // The tab must have finished loading before the script is evaluated in it, since the relative
  // fetch depends on the page's address. `value` throws if the tab could not be opened.
  const std::string viewer =
      rt_.run(host_->open_new_tab(files.url("/viewer"), std::nullopt, std::nullopt)).value();
  wait_loaded(viewer, "/viewer");
  // The track can be read only once `tracks.ready` has resolved. Every frame is decoded in turn
  // and closed at once to free its memory; a frame that cannot be decoded rejects the promise. The
  // counts come back as JSON text.
  auto frames = rt_.run(host_->evaluate_in_page(viewer, R"(
    return fetch('/recording.png').then((r) => r.arrayBuffer()).then(async (bytes) => {
      const decoder = new ImageDecoder({data: bytes, type: 'image/png'});
      await decoder.tracks.ready;
      const track = decoder.tracks.selectedTrack;
      let decoded = 0;
      for (let i = 0; i < track.frameCount; i++) {
        const f = await decoder.decode({frameIndex: i});
        if (f.image.displayWidth > 0) decoded++;
        f.image.close();
      }
      return JSON.stringify({count: track.frameCount, animated: track.animated, decoded});
    });)"));
  // Two layers are checked: that the evaluation succeeded and that it returned a value. The
  // message tells the two failures apart.
  ASSERT_TRUE(frames && *frames) << (frames ? "nothing" : frames.error().text());
  const json::Value played = json::Value::parse(**frames);
  EXPECT_EQ(played["count"], video.frames.size());
  EXPECT_EQ(played["decoded"], video.frames.size());
  EXPECT_EQ(played["animated"], true);

  // No byte of the secret anywhere in the run folder.
  EXPECT_EQ(all_files_text(folder).find(kShopPassword), std::string::npos);
}

// Each step's evidence holds what the page did in that step and nothing of the steps beside
// it, whether the step's end takes a picture (the drain goes out beside the picture's undo) or
// not (the drain follows the page's answer): a step's end leaves the baseline of the next.
TEST_F(TestExecutorChromiumTest, EachStepsEvidenceHoldsWhatThePageDidInThatStepAlone) {
  // Each button logs one error and starts one failing request, both carrying the button's own
  // label, so anything that slips into a neighbouring step's evidence can be recognised by name.
  server_.page("/orders", R"(<!doctype html><html><head><title>Orders</title></head><body>
<button>one</button><button>two</button><button>three</button>
<script>
for (const button of document.querySelectorAll('button')) {
  button.addEventListener('click', () => {
    console.error(button.textContent + ' failed');
    fetch('/api/' + button.textContent).catch(() => {});
  });
}
</script></body></html>)");
  // These names must match the button labels and the list inside the script: they serve as step
  // names, route names and expected evidence.
  const std::vector<std::string> names = {"one", "two", "three"};
  for (const std::string& name : names) server_.route("/api/" + name, {404, {}, "nope"});
  // The two modes take the two ways a step can end: `steps` takes one picture for each step, `off`
  // takes none. The mode is part of the run id, so the runs stay apart.
  for (const char* record : {"steps", "off"}) {
    SCOPED_TRACE(record);
    auto state = run_state(fmt::format("r-orders-{}", record));
    auto out = executor_->run(rt_,
                              fmt::format(R"(
      const opened = await velkor.openTab({{url: '{0}'}});
      return await velkor.test('orders', async () => {{
        for (const name of ['one', 'two', 'three']) {{
          await velkor.step(name, async () => {{
            await velkor.click({{locator: {{role: 'button', name}}}});
            await velkor.expect.request({{urlContains: '/api/' + name, status: 404}});
          }});
        }}
      }}, {{tabId: opened.tabId, record: '{1}'}});
    )",
                                          server_.url("/orders"), record),
                              state);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->result["ok"], true) << out->result.dump(2);
    auto loaded = runs::load_run_report(runs_, out->result["result"]["id"]);
    ASSERT_TRUE(loaded) << loaded.error().text();
    const model::Report& r = loaded->report;
    ASSERT_EQ(r.steps.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const model::Evidence& evidence = r.steps[i].evidence;
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(r.steps[i].status, model::RunStatus::passed);
      // The `string_view` makes this a comparison of text; `==` on two `const char*` would compare
      // addresses.
      EXPECT_EQ(evidence.screenshots.size(), std::string_view(record) == "off" ? 0u : 1u);
      EXPECT_EQ(evidence.url, server_.url("/orders"));
      EXPECT_EQ(evidence.title, "Orders");
      ASSERT_TRUE(evidence.network);
      std::vector<std::string> failing;
      for (const json::Value& request : evidence.network->failing)
        failing.push_back(request["url"]);
      // The whole list is compared, so an event missing from the step fails as surely as one from
      // its neighbour. For the second step it must be exactly the address of `/api/two`, and the
      // console exactly `two failed`.
      EXPECT_EQ(failing, std::vector<std::string>{server_.url("/api/" + names[i])});
      std::vector<std::string> console;
      for (const model::ConsoleLine& line : evidence.console) console.push_back(line.text);
      EXPECT_EQ(console, std::vector<std::string>{names[i] + " failed"});
    }
  }
}

// The script's own console lines come back in its answer, masked with what its test typed as
// a secret, also after the test has ended.
TEST_F(TestExecutorChromiumTest, AScriptsConsoleLinesComeBackMasked) {
  // The text is pasted into single-quoted JavaScript strings, so it must hold no quote or
  // backslash.
  const std::string secret = "Lo9g-Own-Secret-77";
  auto state = run_state("r-logs");
  auto out = executor_->run(rt_,
                            fmt::format(R"(
    const opened = await velkor.openTab({{url: '{0}'}});
    await velkor.test('logs', async () => {{
      await velkor.step('type', async () => {{
        await velkor.type({{locator: {{css: '#pw'}}, text: '{1}', secret: true}});
        console.log('typed {1}');
      }});
    }}, {{tabId: opened.tabId}});
    console.log('after the test: {1}');
    return 1;
  )",
                                        server_.url("/shop"), secret),
                            state);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->result["ok"], true) << out->result.dump(2);
  const json::Value& logs = out->result["logs"];
  ASSERT_EQ(logs.size(), 2u) << out->result.dump(2);
  EXPECT_EQ(logs[0], "log: typed \u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(logs[1], "log: after the test: \u2022\u2022\u2022\u2022\u2022\u2022");
  const std::string text = logs.dump();
  // Looks for every run of six characters, so a partly masked secret is caught too. The 18
  // characters give 13 pieces, from `Lo9g-O` to `ret-77`. Writing the bound as `i + 6 <= size`
  // avoids an unsigned subtraction that would wrap for a short text.
  for (std::size_t i = 0; i + 6 <= secret.size(); ++i)
    EXPECT_EQ(text.find(secret.substr(i, 6)), std::string::npos) << secret.substr(i, 6);
}

// A script that types outside any velkor.test still makes a secret of what it typed as one, on
// every road a typing takes: the page echoes each field, and what the script reads of the echo
// and returns is masked. A plain text typed into a plain field stays readable.
TEST_F(TestExecutorChromiumTest, TypingOutsideATestMakesASecretOfWhatItTypesAsOne) {
  // Every input event copies both fields into a paragraph, which turns the typed text into
  // ordinary page text. Masking the password field alone would not hide it there.
  server_.page("/echo", R"(<!doctype html><html><body>
<input id="pw" type="password" aria-label="Password"><input id="note" aria-label="Note">
<p id="echo"></p>
<script>
const echo = () => { document.getElementById('echo').textContent =
  document.getElementById('pw').value + ' ' + document.getElementById('note').value; };
for (const id of ['pw', 'note']) document.getElementById(id).addEventListener('input', echo);
</script></body></html>)");
  // One way of typing and what must become of the text. `typed` needs at least six characters, or
  // the search for its pieces would check nothing.
  struct Case {
    const char* name;
    std::string call;  ///< the typing as the script writes it; `tabId` is the tab it opened
    std::string typed;
    bool secret;
  };
  // The calls are passed to fmt as arguments, not as part of its format string, so their braces
  // stay single. The third case has no `secret` flag and relies on the field's type; the last is
  // the counterpart that shows masking does not cover everything typed.
  const std::vector<Case> cases = {
      {"a credential", "velkor.type({credential: 'shop', locator: {css: '#pw'}, tabId})",
       kShopPassword, true},
      {"a text called secret",
       "velkor.type({locator: {css: '#note'}, text: 'Kq7Tz-Vw41-Hd', secret: true, tabId})",
       "Kq7Tz-Vw41-Hd", true},
      {"a text into a password field",
       "velkor.type({locator: {css: '#pw'}, text: 'Rm3Xc-Pb93-Jf', tabId})", "Rm3Xc-Pb93-Jf", true},
      {"a batch's secret step",
       "velkor.batch({tabId, steps: [{tool: 'type', args: {locator: {css: '#note'}, "
       "text: 'Zn8Ly-Gs27-Qe', secret: true}}]})",
       "Zn8Ly-Gs27-Qe", true},
      {"a plain text into a plain field",
       "velkor.type({locator: {css: '#note'}, text: 'Wt5Fo-Nu55-Ka', tabId})", "Wt5Fo-Nu55-Ka",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script unpacks `tabId` under that very name because the pasted calls refer to it. The
    // echo leaves the script both as a console line and as its return value. The pointer
    // difference gives the case's index, so the run ids go from `r-outside-0` to `r-outside-4`.
    auto out = executor_->run(rt_,
                              fmt::format(R"(
      const {{tabId}} = await velkor.openTab({{url: '{0}'}});
      await {1};
      const read = await velkor.find({{css: '#echo', tabId}});
      console.log('read ' + read.matches[0].text);
      return read.matches[0].text;
    )",
                                          server_.url("/echo"), c.call),
                              run_state(fmt::format("r-outside-{}", &c - cases.data())));
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->result["ok"], true) << out->result.dump(2);
    const std::string text = out->result.dump();
    if (!c.secret) {
      EXPECT_NE(text.find(c.typed), std::string::npos) << text;
      continue;
    }
    // The mask must be present, not just the secret absent: an echo that stayed empty would
    // otherwise pass the search below.
    EXPECT_NE(text.find("\u2022\u2022\u2022\u2022\u2022\u2022"), std::string::npos) << text;
    for (std::size_t i = 0; i + 6 <= c.typed.size(); ++i)
      EXPECT_EQ(text.find(c.typed.substr(i, 6)), std::string::npos) << c.typed.substr(i, 6);
  }
}

TEST_F(TestExecutorChromiumTest, AGuardedReplayIsStoppedBeforeAProtectedHost) {
  auto state = run_state("r-guard");
  // The replay context is what sets this run apart from the others. Its guard is built from the
  // config that marks localhost as protected, and the control's `replay_id` comes back as the
  // `runId` in the history.
  auto replay = std::make_shared<testexec::ReplayContext>();
  auto control = std::make_shared<server::ReplayControl>();
  control->replay_id = "play-guard";
  control->test_id = "checkout";
  replay->control = control;
  replay->test_id = "checkout";
  replay->env = "local";
  replay->guard = std::make_shared<testexec::RunGuard>(config_, "checkout", false,
                                                       project::ReadOnlyState::not_read_only);
  state->replay = replay;
  // A replay runs in the tab its preparation opened on the env.
  state->default_tab = open_loaded("/shop");
  // The script passes no `tabId`, so the test records in the default tab set above. The forbidden
  // address uses the port of the running server, so a navigation that got through would not fail
  // for want of a listener.
  auto out = executor_->run(rt_,
                            fmt::format(R"(
    return await velkor.test('checkout', async () => {{
      await velkor.step('look', async () => {{
        await velkor.expect.url('/shop');
      }});
      await velkor.step('go to prod', async () => {{
        await velkor.openTab({{url: 'http://localhost:{}/admin'}});
      }});
    }}, {{record: 'off'}});
  )",
                                        server_.port()),
                            state);
  ASSERT_TRUE(out) << out.error().text();
  // Here the stop ends the script itself, so there is no returned result to take the run's id
  // from; it is read from `testRuns` instead.
  EXPECT_EQ(out->result["ok"], false) << out->result.dump(2);
  const std::string error = out->result["error"];
  // Only the beginning of the message is fixed here. The full text is then required to be the same
  // in the answer, the report and the blocked action.
  EXPECT_TRUE(
      error.starts_with("the run was stopped before any further action: it was about to "
                        "navigate to localhost, a protected host. "))
      << error;
  ASSERT_EQ(out->result["testRuns"].size(), 1u);
  const json::Value& run = out->result["testRuns"][0];
  EXPECT_EQ(run["status"], "failed");
  EXPECT_EQ(run["error"], error);
  auto loaded = runs::load_run_report(runs_, run["id"]);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->report.error, error);
  // The stopped step is still recorded, with the refused `open_tab` as a failed action, so the
  // report shows where the run ended.
  ASSERT_EQ(loaded->report.steps.size(), 2u);
  EXPECT_EQ(loaded->report.steps[0].status, model::RunStatus::passed);
  EXPECT_EQ(loaded->report.steps[1].actions.at(0).tool, "open_tab");
  EXPECT_FALSE(loaded->report.steps[1].actions[0].ok);
  EXPECT_EQ(loaded->report.steps[1].actions[0].error, error);
  // The history file lies beside the runs folder, not in it. Its single line carries the replay's
  // id `play-guard`, not the script run's id `r-guard`.
  const auto history = runs::read_test_history(runs_.parent_path() / "test-history.jsonl");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, "failed");
  EXPECT_EQ(history[0].runId, "play-guard");
  EXPECT_EQ(history[0].env, "local");
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// The running report.json, when there is one (it may be between its first write and none).
std::optional<model::Report> running_report(const std::filesystem::path& runs) {
  // With an error code, a folder the child has not created yet gives an empty loop instead of an
  // exception. The first report that reads back is returned, which is enough because the folder
  // belongs to one recording.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(runs, ec)) {
    const auto text = testing::read_file(entry.path() / "report.json");
    if (text.empty()) continue;
    auto report = model::read_report_from_json(text);
    // Every write is whole: a report that exists always reads back.
    EXPECT_TRUE(report) << report.error().text();
    if (report) return *report;
  }
  return std::nullopt;
}

// The recording runs in a child process so that it can be killed without harm to the test. The
// test polls the report on disk until three steps are in it, kills the child and reads the folder
// again.
TEST(TestExecutorKilledChromium, AProcessKilledMidRunLeavesAReportThatReadsBack) {
  testing::Chromium chrome;
  testing::HttpServer server;
  server.page("/slow", "<!doctype html><title>Slow</title><p>working</p>");
  testing::TempDir dir;
  const auto runs = dir.path() / "test-runs";
  util::SpawnOptions options;
  options.program = VELKOR_EXECUTOR_CHILD;
  // The child takes its arguments by position: the browser's socket address, the page to open and
  // the folder for the runs.
  options.args = {chrome.ws_url(), server.url("/slow"), runs.string()};
  options.stdout_to_null = true;
  auto child = util::spawn(options);
  ASSERT_TRUE(child) << child.error().text();

  std::optional<model::Report> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    seen = running_report(runs);
    if (seen && seen->steps.size() >= 3) break;
    // Checked after the report was read, so a child that has ended fails the test only if three
    // steps were not seen. It also spares waiting out the 120 seconds for a child that died early.
    ASSERT_FALSE(child->exited()) << "the recording ended before it was killed";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(seen && seen->steps.size() >= 3);
  // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up its report.
  child->kill();
  EXPECT_EQ(child->end_signal(), SIGKILL);

  // Read anew because the child may have written more between the last poll and the kill; hence at
  // least three steps are expected, not an exact number. The status is still `running`, as nothing
  // was left to close the run.
  const auto last = running_report(runs);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, model::RunStatus::running);
  EXPECT_EQ(last->name, "long run");
  EXPECT_GE(last->steps.size(), 3u);
  EXPECT_EQ(last->steps[0].status, model::RunStatus::passed);
  // No temporary file of a write cut off by the kill is ever taken for the report.
  for (const auto& entry : std::filesystem::directory_iterator(runs / last->id)) {
    const std::string name = entry.path().filename().string();
    // A leftover temporary file is allowed, and so is none at all; what is required is the leading
    // dot, which keeps its name apart from `report.json`.
    if (name.ends_with(".tmp")) {
      EXPECT_TRUE(name.starts_with(".")) << name;
    }
  }
}

}  // namespace
}  // namespace velkor
