// A saved test replayed end to end on Debian's Chromium: its file is found in the user's
// project, prepared with its env, credentials (one from the environment, one from the local
// secrets file), viewport and language, run through the sandbox with the test executor
// recording it, and its run folder read back. A replay against a protected env is refused
// before any tab opens.
#include <fmt/format.h>

#include <cstdlib>

#include "fixtures/chromium_tab.hpp"
#include "fixtures/executor_run.hpp"
#include "json/value_fwd.hpp"
#include "layout/viewport.hpp"
#include "project/masking.hpp"
#include "runs/report_files.hpp"
#include "savedexec/replay.hpp"
#include "temp_dir.hpp"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kEnvSecret = "Env-Pa55-never-stored";
constexpr const char* kLocalSecret = "L0cal-key-never-stored";

// The page reports what it sees to the server: its language and width, and how many
// characters each field holds (never the characters).
constexpr const char* kApp = R"(<!doctype html><html><head><title>App</title>
<meta name="viewport" content="width=device-width"></head><body>
<input id="pw" type="password" aria-label="Password">
<input id="key" type="password" aria-label="Key">
<script>
const probe = (q) => fetch('/probe?' + q).catch(() => {});
probe('lang=' + navigator.language + '&w=' + innerWidth);
for (const id of ['pw', 'key']) {
  document.getElementById(id).addEventListener('input', (e) => {
    probe('field=' + id + '&n=' + e.target.value.length);
  });
}
</script></body></html>)";

// Each credential is resolved from its own store and handed to typing; the typing tool itself
// belongs to the page tools, so the attempt is kept whatever typing answers.
constexpr const char* kSource = R"(const typed = [];
await velkor.step('sign in', async () => {
  await velkor.expect.url('/app/');
  for (const [credential, css] of [['shop', '#pw'], ['api', '#key']]) {
    try {
      await velkor.type({credential, field: 'password', locator: {css}});
      typed.push(credential);
    } catch (e) {
      typed.push(credential + ': ' + e.message);
    }
  }
});
return {env: velkor.env().name, users: [velkor.credential('shop').username,
                                        velkor.credential('api').username]};
)";

// What typing answers in a build without the page's typing tool.
constexpr std::string_view kNoTyping = "type is not available in this build";

class SavedReplayChromiumTest : public testing::ChromiumTabTest {
 protected:
  void SetUp() override {
    ChromiumTabTest::SetUp();
    ::setenv("VELKOR_TEST_REPLAY_PASSWORD", kEnvSecret, 1);
    server_.page("/app/", kApp);
    server_.route("/probe", {204, {}, ""});
    runs_ = dir_.path() / "state" / "test-runs";
    executor_ = std::make_unique<testing::ExecutorHost>(host_, rt_, runs_);
    const fs::path project = dir_.path() / "shop";
    executor_->session->set_project_folder(project);
    dir_.write("shop/.velkor/config.json", fmt::format(R"({{
      "envs": {{"local": {{"baseUrl": "{}"}},
                "prod": {{"baseUrl": "http://localhost:{}", "protected": true}}}},
      "credentials": {{
        "shop": {{"username": "alice", "password": {{"env": "VELKOR_TEST_REPLAY_PASSWORD"}}}},
        "api": {{"username": "bot", "password": {{"local": "api_key"}}}}}}}})",
                                                       server_.url("/app/"), server_.port()));
    dir_.write("shop/.velkor/secrets.local.json",
               fmt::format(R"({{"api_key": "{}"}})", kLocalSecret));
    dir_.write("shop/.velkor/tests/checkout.velkor.js",
               std::string(R"(/* velkor-test {"version":1,"id":"checkout","name":"Checkout",)"
                           R"("ticket":"SHOP-7","env":"local","credentials":["shop","api"],)"
                           R"("createdAt":1,"viewports":["mobile"]} */)") +
                   "\n" + kSource);
  }

  Result<savedexec::PreparedRun> prepare(savedexec::ReplayRequest request) {
    auto control = savedexec::new_replay_control(savedexec::new_replay_id(), request.id, 0);
    return rt_.run(savedexec::prepare_saved_test_run(savedexec::replay_time_limit(std::nullopt),
                                                     tools::ToolContext{executor_->state, 1},
                                                     std::move(request), control));
  }

  std::string all_files_text(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) text += testing::read_file(entry.path());
    return text;
  }

  // Whether the server sees the request within a minute: the page sends its probe from a
  // script, and on a loaded machine it may arrive after the load that ended the wait.
  bool server_saw(const std::string& target) {
    for (int i = 0; i < 3000; ++i) {
      for (const auto& request : server_.requests())
        if (request.target == target) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  testing::TempDir dir_;
  fs::path runs_;
  std::unique_ptr<testing::ExecutorHost> executor_;
};

TEST_F(SavedReplayChromiumTest, ASavedTestReplaysWithItsEnvCredentialsViewportAndLanguage) {
  savedexec::ReplayRequest request;
  request.id = "checkout";
  request.lang = guide::Lang::pl;
  auto prepared = prepare(request);
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(prepared->env, "local");
  ASSERT_TRUE(prepared->viewport);
  EXPECT_EQ(prepared->viewport->spec.name, "mobile");
  EXPECT_FALSE(prepared->locale_note);
  const std::string replay_id = prepared->control->replay_id;
  const std::string tab = prepared->tab_id;

  auto out = rt_.run(savedexec::run_prepared_test(std::move(*prepared),
                                                  tools::ToolContext{executor_->state, 1}, {}),
                     180s);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->result["ok"], true) << out->result.dump(2);
  EXPECT_EQ(out->result["result"],
            json::Value::parse(R"({"env":"local","users":["alice","bot"]})"));
  ASSERT_EQ(out->result["testRuns"].size(), 1u);
  const std::string run_id = out->result["testRuns"][0]["id"];

  auto loaded = runs::load_run_report(runs_, run_id);
  ASSERT_TRUE(loaded) << loaded.error().text();
  const model::Report& report = loaded->report;
  EXPECT_EQ(report.name, "Checkout");
  EXPECT_EQ(report.env, "local");
  EXPECT_EQ(report.scriptRunId, replay_id);
  ASSERT_TRUE(report.viewport);
  EXPECT_EQ(report.viewport->spec.name, "mobile");
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_EQ(report.steps[0].name, "sign in");
  ASSERT_EQ(report.steps[0].actions.size(), 2u)
      << report.error.value_or("") << " / " << report.steps[0].actions[0].error.value_or("");
  for (const auto& action : report.steps[0].actions) {
    EXPECT_EQ(action.tool, "type");
    EXPECT_EQ(action.detail, std::string(project::secret_mask));
    // Both secrets were found (a missing one fails before typing is asked).
    if (!action.ok) {
      EXPECT_EQ(action.error, kNoTyping);
    }
  }

  // The page ran at the mobile width in Polish.
  std::string seen_targets;
  for (const auto& seen : server_.requests()) seen_targets += seen.target + " ";
  EXPECT_TRUE(server_saw("/probe?lang=pl&w=390")) << seen_targets;
  bool polish = false;
  for (const auto& seen : server_.requests())
    polish |= seen.target.starts_with("/probe") && seen.headers.contains("accept-language") &&
              seen.headers.at("accept-language").starts_with("pl");
  EXPECT_TRUE(polish);
  const std::string files = all_files_text(loaded->folder);
  EXPECT_EQ(files.find(kEnvSecret), std::string::npos);
  EXPECT_EQ(files.find(kLocalSecret), std::string::npos);

  // The overrides are gone once the replay has run.
  auto width = rt_.run(host_->evaluate_in_page(tab, "return String(innerWidth);"));
  ASSERT_TRUE(width && *width);
  EXPECT_NE(**width, "390");
}

TEST_F(SavedReplayChromiumTest, TheTestRunToolReplaysAndAnswersWithTheScriptRun) {
  auto result = rt_.run(
      [&]() -> Async<tools::ToolResult> {
        tools::ToolCall call;
        call.spec = catalog::find_tool_spec("test_run");
        call.context = tools::ToolContext{executor_->state, 1};
        call.args = json::Value{{"id", "checkout"}, {"viewport", "desktop"}};
        call.switches = executor_->state->switches();
        co_return co_await tools::call_tool(call);
      }(),
      180s);
  ASSERT_TRUE(result) << result.error().text();
  const auto* answer = std::get_if<tools::LabelledValue>(&result->shape);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->label.starts_with("the result of run_script play-")) << answer->label;
  EXPECT_EQ(answer->value["ok"], true) << answer->value.dump(2);
  EXPECT_FALSE(executor_->state->running_tests_contains("checkout"));
  EXPECT_TRUE(server_saw("/probe?lang=en-US&w=1440"));
}

TEST_F(SavedReplayChromiumTest, AnOpenedTabLoadsThePageOnceAtTheTestsViewport) {
  // As the runner does for each test: the tab opens at the test's viewport.
  host_->open_tabs_at_viewport(project::viewport_preset("mobile"));
  savedexec::ReplayRequest request;
  request.id = "checkout";
  auto prepared = prepare(request);
  host_->open_tabs_at_viewport(std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error().text();
  ASSERT_TRUE(prepared->viewport);
  EXPECT_EQ(prepared->viewport->emulation.size, model::EmulationState::emulated);
  ASSERT_TRUE(prepared->viewport->emulation.measured);
  EXPECT_EQ(prepared->viewport->emulation.measured->width, 390u);
  // One document, and it saw the phone's width from its start: never the desktop's first.
  EXPECT_TRUE(server_saw("/probe?lang=en-US&w=390"));
  std::vector<std::string> loads;
  for (const auto& seen : server_.requests())
    if (seen.target == "/app/" || seen.target.starts_with("/probe?lang="))
      loads.push_back(seen.target);
  EXPECT_EQ(loads, (std::vector<std::string>{"/app/", "/probe?lang=en-US&w=390"}));
}

TEST_F(SavedReplayChromiumTest, AReplayOnAProtectedEnvIsRefusedBeforeATabOpens) {
  const auto tabs_before = rt_.run(host_->enumerate_tabs()).size();
  savedexec::ReplayRequest request;
  request.id = "checkout";
  request.env = "prod";
  auto prepared = prepare(request);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().text(),
            "test checkout is not marked readOnly and env \"prod\" is protected: only tests marked "
            "readOnly and approved as read-only by a person (in Velkor's Tests panel) may run on a "
            "protected env. A readOnly flag an agent saved does not count. Run it on another env, "
            "or ask the user to review the test and approve it as read-only.");
  EXPECT_EQ(rt_.run(host_->enumerate_tabs()).size(), tabs_before);
  EXPECT_FALSE(fs::exists(runs_));
}

}  // namespace
}  // namespace velkor
