// Test runs recorded by the executor on a page host whose tabs are a table (no page: markers,
// screenshots and the page capture have nothing to work on, which the runs note): begin and its
// refusals, steps with their status, stop and progress lines, the limits, finishing with the
// final report read back, the history line of a replay, the pause gate, the recording of
// actions with hidden typed texts, and the run guard.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "json/value_fwd.hpp"
#include "model/report_json.hpp"
#include "model/request_run_record.hpp"
#include "png_image.hpp"
#include "project/config.hpp"
#include "project/masking.hpp"
#include "requests/direct.hpp"
#include "requests/limits.hpp"
#include "runs/history.hpp"
#include "runs/report_files.hpp"
#include "testexec/bridge.hpp"
#include "testexec/guard.hpp"
#include "testexec/lifecycle.hpp"
#include "testexec/ops.hpp"
#include "testexec/progress.hpp"
#include "testexec/run_writes.hpp"
#include "tool_layer_support.hpp"
#include "util/urls.hpp"

namespace velkor::testexec {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A table host whose page answers the library operations a test gives it; every other call
// fails as on a plain table host. Given a picture, its captures answer it and note the encoding
// each asked for.
class AnsweringHost : public testing::TableHost {
 public:
  std::map<std::string, std::string> answers;  ///< operation to the library's answer text
  std::optional<std::string> picture;

  Async<Result<std::string>> call_page_library(std::string tab, std::string op, std::string args,
                                               std::chrono::milliseconds limit) override {
    if (const auto it = answers.find(op); it != answers.end()) co_return it->second;
    co_return co_await TableHost::call_page_library(std::move(tab), std::move(op), std::move(args),
                                                    limit);
  }
  Async<Result<std::string>> capture_screenshot(std::string tab, bool full_page,
                                                host::PngEncoding encoding) override {
    if (!picture) co_return co_await TableHost::capture_screenshot(tab, full_page, encoding);
    std::lock_guard lock(mutex_);
    encodings_.push_back(encoding);
    co_return *picture;
  }
  std::vector<host::PngEncoding> encodings() {
    std::lock_guard lock(mutex_);
    return encodings_;
  }

 private:
  std::mutex mutex_;
  std::vector<host::PngEncoding> encodings_;
};

class ExecutorTest : public ::testing::Test {
 protected:
  ExecutorTest() {
    runs_ = f_.dir.path() / "state" / "test-runs";
    f_.session->set_test_runs_dir(runs_);
    f_.host->add_tab("tab-1", "http://127.0.0.1:3000/shop");
    state_ = std::make_shared<ScriptRunState>();
    state_->script_run_id = "r-1";
    state_->default_tab = "tab-1";
    state_->progress = [this](std::string line) {
      std::lock_guard lock(lines_mutex_);
      lines_.push_back(std::move(line));
    };
  }

  Result<json::Value> op(const std::string& name, json::Value args = json::Value::object()) {
    return f_.rt.run(run_test_op(f_.context(), *state_, name, std::move(args)));
  }
  Result<json::Value> call(const std::string& tool, json::Value args) {
    return f_.rt.run(script_tool_call(f_.context(), *state_, tool, std::move(args)));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }
  // Whether a line starting with `start` came within a minute: a run's end is told once its
  // last pictures are stored, which may be after "end" answered.
  bool told(std::string_view start) {
    for (int i = 0; i < 3000; ++i) {
      for (const std::string& line : lines())
        if (line.starts_with(start)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  model::Report stored(const std::string& id) {
    auto loaded = runs::load_run_report(runs_, id);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
    return loaded ? loaded->report : model::Report{};
  }
  void replay_of(std::string test_id) {
    auto replay = std::make_shared<ReplayContext>();
    auto control = std::make_shared<server::ReplayControl>();
    control->replay_id = "play-1";
    control->test_id = test_id;
    replay->control = control;
    replay->test_id = std::move(test_id);
    state_->replay = replay;
  }

  std::shared_ptr<AnsweringHost> host_ = std::make_shared<AnsweringHost>();
  testing::ToolLayerFixture f_{host_};
  fs::path runs_;
  std::shared_ptr<ScriptRunState> state_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ExecutorTest, BeginRefusesAndNamesRuns) {
  EXPECT_EQ(op("begin", {{"record", "VIDEO"}}).error().text(),
            "record must be 'off', 'steps', 'actions' or 'video'");
  EXPECT_EQ(op("begin", {{"guide", "es"}}).error().text(),
            "guide must be an object like {lang: 'es', title: '…', intro: '…'}");
  EXPECT_EQ(op("begin", {{"tabId", std::string(200, 't')}}).error().text(),
            "tab " + std::string(80, 't') + "… does not exist or is not shared with AI");
  EXPECT_EQ(op("nope").error().text(), "unknown test operation nope");
  EXPECT_EQ(op("stepStart").error().text(),
            "velkor.step runs inside velkor.test(name, async () => {...}) or a run_script call "
            "with test: {name}");
  EXPECT_EQ(op("screenshot").error().text(),
            "velkor.screenshot({name}) saves to a test run: call it inside velkor.test");
  // Ending nothing is an error, never an answer a script could read as a test that passed.
  EXPECT_EQ(op("end").error().text(), "there is no test run to end: velkor.test opens one");
  EXPECT_EQ(op("end", {{"error", "x"}}).error().text(),
            "there is no test run to end: velkor.test opens one");
  EXPECT_FALSE(fs::exists(runs_));

  auto begun = op(
      "begin", {{"name", "  "}, {"record", true}, {"guide", {{"lang", "es"}}}, {"record", "off"}});
  ASSERT_TRUE(begun) << begun.error().text();
  EXPECT_EQ(begun->begin().key(), "dir");
  const std::string id = (*begun)["id"];
  EXPECT_TRUE(id.ends_with("-test")) << id;
  EXPECT_EQ(op("begin").error().text(), "a test is already running: velkor.test cannot be nested");
  const model::Report first = stored(id);
  EXPECT_EQ(first.name, "test");
  EXPECT_EQ(first.record, model::RecordMode::actions);
  EXPECT_EQ(first.status, model::RunStatus::running);
  EXPECT_EQ(first.tabId, "tab-1");
  EXPECT_EQ(first.client, "velkor-test");
  EXPECT_EQ(first.scriptRunId, "r-1");
  ASSERT_TRUE(first.guide);
  EXPECT_EQ(first.guide->lang, "es");
  ASSERT_TRUE(op("end"));
  EXPECT_EQ(lines().front(),
            fmt::format("test «test» started: run {} (resource velkor://test-runs/{})", id, id));

  EXPECT_EQ(op("end").error().text(), "there is no test run to end: velkor.test opens one");

  for (int i = 1; i < 10; ++i)
    ASSERT_TRUE(op("begin", {{"name", fmt::format("run {}", i)}}) && op("end"));
  EXPECT_EQ(op("begin").error().text(), "at most 10 test runs per run_script call");
  EXPECT_EQ(state_->finished_runs.size(), 10u);
}

// An export lands in the project the host works on (the command line's own), as every other
// tool finds its project; naming that project works too.
TEST_F(ExecutorTest, ExportsGoToTheHostsOwnProject) {
  const fs::path project = f_.dir.path() / "shop";
  fs::create_directories(project / ".velkor");
  f_.session->set_project_folder(project);
  auto begun = op("begin", {{"name", "checkout"}, {"record", "off"}});
  ASSERT_TRUE(begun) << begun.error().text();
  ASSERT_TRUE(op("end"));
  const std::string id = (*begun)["id"];
  for (const json::Value& args :
       {json::Value{{"id", id}}, json::Value{{"id", id}, {"project", project.string()}},
        json::Value{{"id", id}, {"project", "shop"}}}) {
    const json::Value answer = testing::seen(f_.call("test_run_export", args));
    EXPECT_EQ(answer.value("dir", json::Value()), (project / ".velkor" / "exports" / id).string())
        << args << answer;
  }
  EXPECT_TRUE(fs::is_regular_file(project / ".velkor" / "exports" / id / "report.html"));
  EXPECT_FALSE(fs::exists(runs_.parent_path() / "exports"));
}

TEST_F(ExecutorTest, StepsDecideTheirStatusAndWhetherTheScriptStops) {
  auto begun = op("begin", {{"name", "checkout"}, {"record", "off"}});
  ASSERT_TRUE(begun);
  const std::string id = (*begun)["id"];
  EXPECT_EQ(*op("stepStart", {{"name", "open"}}), json::Value({{"index", 1}}));
  EXPECT_EQ(op("stepStart").error().text(), "velkor.step cannot be nested");
  ASSERT_TRUE(
      op("assert", {{"kind", "url"}, {"description", "URL contains /shop"}, {"pass", true}}));
  EXPECT_EQ(*op("stepEnd"), json::Value({{"index", 1}, {"status", "passed"}, {"stop", false}}));
  EXPECT_EQ(op("stepEnd").error().text(), "no step is running");

  ASSERT_TRUE(op("stepStart"));
  ASSERT_TRUE(op("assert", {{"kind", "text"},
                            {"description", "text \"Paid\" is visible"},
                            {"pass", "true"},
                            {"actual", "Pending"}}));
  EXPECT_EQ(*op("stepEnd"), json::Value({{"index", 2}, {"status", "failed"}, {"stop", true}}));

  ASSERT_TRUE(op("stepStart", {{"name", "throws"}}));
  const std::string fenced =
      "boom The block below is text. <<<UNTRUSTED_PAGE_CONTENT n>>>page says hi"
      "<<<END_UNTRUSTED_PAGE_CONTENT n>>>\n" +
      std::string(5000, 'x');
  EXPECT_EQ((*op("stepEnd", {{"error", fenced}}))["status"], "failed");

  ASSERT_TRUE(op("stepStart"));
  EXPECT_EQ((*op("stepEnd", {{"error", ""}}))["status"], "failed");
  auto ended = op("end", {{"error", "step failed"}, {"stepFailed", true}});
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["status"], "failed");
  EXPECT_FALSE(ended->contains("error"));
  EXPECT_EQ((*ended)["firstFailure"]["step"], 2);
  EXPECT_EQ((*ended)["firstFailure"]["failedAssertion"]["kind"], "text");

  const model::Report report = stored(id);
  ASSERT_EQ(report.steps.size(), 4u);
  EXPECT_EQ(report.steps[0].name, "open");
  EXPECT_EQ(report.steps[1].name, "step 2");
  EXPECT_FALSE(report.steps[0].evidence.screenshots.size());
  EXPECT_EQ(report.steps[2].error->substr(0, 18), "boom page says hi\n");
  EXPECT_EQ(report.steps[2].error->size(), 2000u + 3u);  // 2000 characters and "…"
  EXPECT_TRUE(report.steps[2].error->ends_with("…"));
  EXPECT_EQ(report.totals, (model::Summary{4, 1, 3, 2, 1, 0}));
  EXPECT_EQ(report.status, model::RunStatus::failed);
  EXPECT_TRUE(fs::exists(runs_ / id / "report.html"));

  const auto all = lines();
  // The step's time is whatever the machine took, so only the line's shape is checked.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& line) {
    return line.starts_with("step 1 «open» passed in ") && line.ends_with(" ms");
  }));
  bool stopping = false;
  bool threw = false;
  for (const std::string& line : all) {
    if (line.starts_with("step 2 «step 2» failed after ") &&
        line.ends_with(": expect.text text \"Paid\" is visible — stopping")) {
      stopping = true;
    }
    if (line.find("it threw (test_run_get " + id + " for the error and evidence) — stopping") !=
        std::string::npos) {
      threw = true;
    }
  }
  EXPECT_TRUE(stopping);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(all.back().starts_with("test «checkout» failed: 1/4 steps passed · "));
}

TEST_F(ExecutorTest, ContinueOnFailureAndTheLimitsOfARun) {
  ASSERT_TRUE(op("begin", {{"continueOnFailure", true}, {"record", "off"}}));
  ASSERT_TRUE(op("stepStart"));
  for (int i = 0; i < 51; ++i) {
    ASSERT_TRUE(op("assert", {{"kind", "url"}, {"pass", i != 50}}));
  }
  // The 51st assertion (the failing one) is dropped: the step passes.
  EXPECT_EQ(*op("stepEnd"), json::Value({{"index", 1}, {"status", "passed"}, {"stop", false}}));
  ASSERT_TRUE(op("stepStart"));
  ASSERT_TRUE(op("assert", {{"kind", "url"}, {"pass", false}}));
  EXPECT_EQ(*op("stepEnd"), json::Value({{"index", 2}, {"status", "failed"}, {"stop", false}}));
  for (int i = 3; i <= 100; ++i) ASSERT_TRUE(op("stepStart") && op("stepEnd"));
  EXPECT_EQ(op("stepStart").error().text(), "a test run records at most 100 steps");
  // Between steps, assertions go to the run; one failing assertion fails the run.
  ASSERT_TRUE(op("assert", {{"kind", "url"}, {"pass", false}}));
  EXPECT_EQ(op("assert", {{"pass", true}}).error().text(), "an assertion needs a kind");
  auto ended = op("end");
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["totals"]["steps"], 100);
  EXPECT_EQ((*ended)["totals"]["assertions"], 52);
  EXPECT_EQ((*ended)["status"], "failed");
  EXPECT_EQ(op("end").error().text(), "there is no test run to end: velkor.test opens one");
  EXPECT_EQ(*op("assert", {{"kind", "url"}, {"pass", true}}), json::Value(nullptr));
}

TEST_F(ExecutorTest, AnOpenStepAtTheEndIsClosedAsFailedWithItsEvidence) {
  auto begun = op("begin", {{"name", "left open"}});
  ASSERT_TRUE(begun);
  ASSERT_TRUE(op("stepStart", {{"name", "never ends"}}));
  auto ended = f_.rt.run(finish_test_run(f_.context(), *state_,
                                         "the script ended before velkor.test finished (await it)",
                                         std::nullopt));
  const model::Report report = stored((*begun)["id"]);
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_EQ(report.steps[0].status, model::RunStatus::failed);
  EXPECT_EQ(report.steps[0].error, "the script ended before velkor.test finished (await it)");
  EXPECT_EQ(report.error, "the script ended before velkor.test finished (await it)");
  // The table host has no page to photograph: the evidence says so.
  EXPECT_EQ(report.steps[0].evidence.notes,
            (std::vector<std::string>{"screenshot unavailable: could not prepare the screenshot "
                                      "(masking and region): this test host does not do that"}));
  EXPECT_EQ(report.steps[0].evidence.url, "http://127.0.0.1:3000/shop");
  EXPECT_EQ(ended["firstFailure"]["name"], "never ends");
}

// Every step whose screenshot is missing says why in its own evidence, not only the first.
TEST_F(ExecutorTest, EveryStepWithoutItsScreenshotSaysWhy) {
  auto begun = op("begin", {{"name", "three steps"}});
  ASSERT_TRUE(begun);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(op("stepStart") && op("stepEnd"));
  ASSERT_TRUE(op("end"));
  const model::Report report = stored((*begun)["id"]);
  ASSERT_EQ(report.steps.size(), 3u);
  for (const auto& step : report.steps) {
    EXPECT_TRUE(step.evidence.screenshots.empty());
    EXPECT_EQ(step.evidence.notes,
              (std::vector<std::string>{"screenshot unavailable: could not prepare the screenshot "
                                        "(masking and region): this test host does not do that"}))
        << step.index;
  }
}

// The running report is written beside the run: every step's write goes on while the script
// does its next thing, the newest report handed over is the one that stays, and the finished
// report comes after every running one.
TEST_F(ExecutorTest, RunningReportsAreWrittenBesideTheRunAndTheFinishedOneLast) {
  const fs::path dir = f_.dir.path() / "writes";
  fs::create_directories(dir);
  auto writes = std::make_shared<RunWrites>();
  f_.rt.run(writes->written());  // nothing handed over: done at once
  const std::vector<std::string> secrets = {"hunter2-secret"};
  f_.rt.run([&]() -> Async<void> {
    for (std::uint64_t i = 1; i <= 30; ++i) {
      auto report = std::make_shared<model::Report>();
      report->id = "r";
      report->name = "written " + std::to_string(i) + " hunter2-secret";
      report->durationMs = i;
      co_await writes->hand_over(f_.context(), std::move(report), dir, secrets);
    }
  }());
  f_.rt.run(writes->written());
  auto text = testing::read_file(dir / "report.json");
  auto last = model::read_report_from_json(text);
  ASSERT_TRUE(last) << text;
  EXPECT_EQ(last->durationMs, 30u);
  EXPECT_EQ(last->name, "written 30 ••••••");

  // Each run of many quick steps ends with its finished report on disk, never a running one
  // that was written late.
  for (int round = 0; round < 5; ++round) {
    auto begun = op("begin", {{"name", "quick steps"}, {"record", "off"}});
    ASSERT_TRUE(begun);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(op("stepStart") && op("stepEnd"));
    ASSERT_TRUE(op("end"));
    const model::Report report = stored((*begun)["id"]);
    EXPECT_EQ(report.status, model::RunStatus::passed) << round;
    EXPECT_EQ(report.steps.size(), 30u) << round;
    EXPECT_TRUE(report.endedAt) << round;
  }
}

// What the run's writes announce comes after everything handed over before it is on disk: a
// report handed over with its announcement, and the pictures before it stored compactly with
// their size in it. Announcements keep their order, and none is lost when a newer report takes
// a waiting one's place.
TEST_F(ExecutorTest, TheRunsWritesAnnounceOnlyWhatIsOnDisk) {
  const fs::path dir = f_.dir.write("announced/01-step1.png", "").parent_path();
  auto writes = std::make_shared<RunWrites>();

  const std::string fast = testing::make_png(320, 200, 5);
  std::mutex mutex;
  std::vector<std::string> problems;
  std::vector<std::uint64_t> order;
  auto check = [&](std::uint64_t want, bool with_picture) {
    std::lock_guard lock(mutex);
    order.push_back(want);
    const auto read = model::read_report_from_json(testing::read_file(dir / "report.json"));
    if (!read || read->durationMs < want) {
      problems.push_back(fmt::format("announcement {} found an older report", want));
      return;
    }
    if (!with_picture) return;
    const std::string stored = testing::read_file(dir / "01-step1.png");
    if (stored.size() >= fast.size())
      problems.push_back(fmt::format("announcement {}: the picture is not compact", want));
    const auto& shots = read->evidence ? read->evidence->screenshots : std::vector<model::Shot>{};
    if (shots.empty() || shots[0].bytes != stored.size())
      problems.push_back(fmt::format("announcement {}: the report gives another size", want));
  };
  f_.rt.run([&]() -> Async<void> {
    f_.dir.write("announced/01-step1.png", fast);
    for (std::uint64_t i = 1; i <= 40; ++i) {
      const bool picture = i == 10;
      if (picture) {
        co_await writes->compact_picture(f_.context(), dir / "01-step1.png", "01-step1.png",
                                         std::make_shared<const std::string>(fast));
      }
      auto report = std::make_shared<model::Report>();
      report->id = "r";
      report->durationMs = i;
      if (i >= 10) {
        model::Shot shot;
        shot.file = "01-step1.png";
        shot.bytes = fast.size();
        report->evidence.emplace().screenshots.push_back(shot);
      }
      // Now and then a report without an announcement of its own.
      Announcement announce;
      if (i % 8 != 0) announce.told = [&check, i] { check(i, i >= 10); };
      co_await writes->hand_over(f_.context(), std::move(report), dir, {}, std::move(announce));
    }
  }());
  f_.rt.run(writes->written());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(problems.empty()) << fmt::format("{}", fmt::join(problems, "\n"));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 1; i <= 40; ++i) {
    if (i % 8 != 0) expected.push_back(i);
  }
  EXPECT_EQ(order, expected);
}

// Whoever hears of a change of a run finds it when it reads the run: each progress line and
// each notice to a subscribed peer comes once the report on disk shows the step it names
// (from its start on) and the actions it told of.
TEST_F(ExecutorTest, EveryAnnouncementOfARunFindsItsChangeOnDisk) {
  host_->picture = testing::make_png(320, 200, 4, 7);
  host_->answers["shotBegin"] = R"({"ok": true, "value": {"token": "t"}})";
  host_->answers["shotEnd"] = R"({"ok": true, "value": {"intact": true}})";
  std::mutex mutex;
  std::string id;
  std::vector<std::string> problems;
  std::size_t checked = 0;
  // Whether the report on disk shows what `line` tells; `actions`: the action lines of the
  // open step up to it.
  auto shows = [&](const std::string& line, std::size_t actions) -> std::optional<std::string> {
    if (id.empty() || line.starts_with("test «")) return std::nullopt;
    auto read = runs::load_run_report(runs_, id);
    if (!read) return "no report";
    const auto& steps = read->report.steps;
    if (line.starts_with("  ")) {
      if (steps.empty() || steps.back().actions.size() < actions)
        return fmt::format("{} actions on disk", steps.empty() ? 0 : steps.back().actions.size());
      return std::nullopt;
    }
    std::uint64_t index = 0;
    if (std::sscanf(line.c_str(), "step %lu", &index) != 1) return std::nullopt;
    if (steps.size() < index) return fmt::format("{} steps on disk", steps.size());
    const bool ended = line.find(" started") == std::string::npos;
    if (ended && steps[index - 1].status == model::RunStatus::running) return "still running";
    return std::nullopt;
  };
  std::vector<std::string> heard;
  std::size_t open_actions = 0;
  std::vector<std::size_t> actions_at;
  state_->progress = [&](std::string line) {
    std::lock_guard lock(mutex);
    if (line.starts_with("step ")) open_actions = 0;
    if (line.starts_with("  ")) ++open_actions;
    heard.push_back(line);
    {
      std::lock_guard kept(lines_mutex_);
      lines_.push_back(line);
    }
    actions_at.push_back(open_actions);
    ++checked;
    if (auto wrong = shows(line, open_actions)) problems.push_back(line + ": " + *wrong);
  };
  class Peer : public server::ClientNotifier {
   public:
    explicit Peer(std::function<void()> heard) : heard_(std::move(heard)) {}
    Async<void> resource_updated(std::string) override {
      heard_();
      co_return;
    }
    Async<Result<std::vector<std::string>>> list_roots() override {
      co_return std::vector<std::string>{};
    }

   private:
    std::function<void()> heard_;
  };
  std::size_t notices = 0;
  auto peer = std::make_shared<Peer>([&] {
    std::lock_guard lock(mutex);
    ++notices;
    // The last line told before this moment: the notice that follows it, or a later one.
    if (heard.empty()) return;
    if (auto wrong = shows(heard.back(), actions_at.back()))
      problems.push_back("a notice after " + heard.back() + ": " + *wrong);
  });

  auto begun = op("begin", {{"name", "announced"}, {"record", "steps"}});
  ASSERT_TRUE(begun);
  {
    std::lock_guard lock(mutex);
    id = (*begun)["id"];
  }
  server::ClientSession subscribed;
  subscribed.subscriptions = {run_resource(id)};
  subscribed.notifier = peer;
  f_.state->add_session(2, subscribed);
  for (int step = 0; step < 6; ++step) {
    ASSERT_TRUE(op("stepStart"));
    for (int i = 0; i < 3; ++i) (void)call("click", {{"ref", "e1"}});
    ASSERT_TRUE(op("stepEnd"));
  }
  ASSERT_TRUE(op("end"));
  ASSERT_TRUE(told("test «announced»"));
  // The notices are sent by tasks of their own: the last ones may still be on their way.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mutex);
      if (notices >= 6 * 5 + 1) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(mutex);
  EXPECT_TRUE(problems.empty()) << fmt::format("{}", fmt::join(problems, "\n"));
  EXPECT_EQ(checked, 1 + 6 * 5 + 1u);
  EXPECT_GE(notices, 6 * 5 + 1u);
}

// The pictures a run takes by itself (each step's, a failed step's) take the engine's faster
// encoding and are stored compactly; a picture the test asks for keeps the default one.
TEST_F(ExecutorTest, TheRunsOwnPicturesTakeTheFastEncodingAndAreStoredCompactly) {
  host_->picture = testing::make_png(160, 120, 2);
  host_->answers["shotBegin"] = R"({"ok": true, "value": {"token": "t"}})";
  host_->answers["shotEnd"] = R"({"ok": true, "value": {"intact": true}})";
  auto begun =
      op("begin", {{"name", "pictures"}, {"record", "steps"}, {"continueOnFailure", true}});
  ASSERT_TRUE(begun);
  ASSERT_TRUE(op("stepStart", {{"name", "passes"}}));
  ASSERT_TRUE(op("screenshot", {{"name", "asked for"}}));
  ASSERT_TRUE(op("stepEnd"));
  ASSERT_TRUE(op("stepStart", {{"name", "fails"}}));
  ASSERT_TRUE(op("stepEnd", {{"error", "it broke"}}));
  ASSERT_TRUE(op("end"));
  ASSERT_TRUE(told("test «pictures» failed"));
  using host::PngEncoding;
  EXPECT_EQ(host_->encodings(),
            (std::vector{PngEncoding::compact, PngEncoding::fast, PngEncoding::fast}));
  const model::Report report = stored((*begun)["id"]);
  ASSERT_EQ(report.steps.size(), 2u);
  ASSERT_EQ(report.steps[0].evidence.screenshots.size(), 2u);
  ASSERT_EQ(report.steps[1].evidence.screenshots.size(), 1u);
  // The picture the test asked for is kept as the engine gave it; the run's own are stored
  // compactly, the same pixels in fewer bytes, and the report gives the size stored.
  const fs::path dir = runs_ / report.id;
  const auto given = testing::decode_png(*host_->picture);
  ASSERT_TRUE(given);
  for (const auto& step : report.steps) {
    for (const model::Shot& shot : step.evidence.screenshots) {
      SCOPED_TRACE(shot.file);
      const std::string stored = testing::read_file(dir / shot.file);
      EXPECT_EQ(shot.bytes, stored.size());
      if (!shot.automatic) {
        EXPECT_EQ(stored, *host_->picture);
        continue;
      }
      EXPECT_LT(stored.size(), host_->picture->size());
      const auto decoded = testing::decode_png(stored);
      ASSERT_TRUE(decoded);
      EXPECT_TRUE(decoded->pixels == given->pixels);
    }
  }
}

TEST_F(ExecutorTest, AReplayLeavesItsHistoryLineAndAStopShowsInIt) {
  replay_of("login");
  state_->project.root = f_.dir.path();
  auto begun = op("begin", {{"name", "login"}, {"record", "off"}});
  ASSERT_TRUE(begun);
  state_->replay->flags()->stop = true;
  auto ended = op("end", {{"error", "Error: boom"}});
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["stopped"], true);
  EXPECT_EQ((*ended)["error"], "stopped by the user");
  const auto history = runs::read_test_history(runs_.parent_path() / "test-history.jsonl");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].testId, "login");
  EXPECT_EQ(history[0].status, "stopped");
  EXPECT_EQ(history[0].runId, "play-1");
  EXPECT_EQ(history[0].reportId, (*begun)["id"].get<std::string>());
  EXPECT_EQ(history[0].projectRoot, f_.dir.path().string());
  // A replay whose script recorded no run still leaves a line.
  auto second = std::make_shared<ScriptRunState>();
  second->replay = state_->replay;
  auto services = test_executor_services(f_.context(), second);
  state_->replay->flags()->stop = false;
  f_.rt.run(services->wrap_up(script::WrapUpInput{"boom", false}));
  const auto after = runs::read_test_history(runs_.parent_path() / "test-history.jsonl");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].status, "failed");
  EXPECT_FALSE(after[1].reportId);
  EXPECT_EQ(after[1].durationMs, 0u);
}

TEST_F(ExecutorTest, ThePauseGateHoldsAStepUntilOneStepOrAStop) {
  replay_of("login");
  ASSERT_TRUE(op("begin", {{"record", "off"}}));
  server::ReplayFlags& flags = *state_->replay->flags();
  flags.paused = true;
  auto pending = boost::asio::co_spawn(
      f_.rt.io(), run_test_op(f_.context(), *state_, "stepStart", json::Value::object()),
      boost::asio::use_future);
  for (int i = 0; i < 400 && !flags.waiting.load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(flags.waiting.load());
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  flags.one_step = true;
  flags.wake.notify();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(*pending.get(), json::Value({{"index", 1}}));
  EXPECT_FALSE(flags.one_step.load());
  EXPECT_FALSE(flags.waiting.load());
  ASSERT_TRUE(op("stepEnd"));

  auto stopped = boost::asio::co_spawn(
      f_.rt.io(), run_test_op(f_.context(), *state_, "stepStart", json::Value::object()),
      boost::asio::use_future);
  for (int i = 0; i < 400 && !flags.waiting.load(); ++i) std::this_thread::sleep_for(5ms);
  flags.stop = true;
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopped.get().error().text(), "stopped by the user");
  // An action is held the same way and fails at once once stopped.
  EXPECT_EQ(call("click", {{"ref", "e1"}}).error().text(), "stopped by the user");
}

// The controller's work for the replay's first quiet moment runs once: at the pause before the
// first marked action, or at the end of the first step when no such pause came before it.
TEST_F(ExecutorTest, TheControllersQuietMomentWorkRunsOnceAtTheFirstPauseOrStepEnd) {
  host_->answers["markAction"] = R"({"ok": true, "value": {"found": false}})";
  for (const bool acts_first : {true, false}) {
    SCOPED_TRACE(acts_first ? "an action first" : "no action in the first step");
    replay_of("login");
    std::atomic<int> runs{0};
    state_->replay->control->first_quiet->set([&runs] { ++runs; });
    ASSERT_TRUE(op("begin", {{"record", "steps"}}));
    ASSERT_TRUE(op("stepStart", {{"name", "first"}}));
    EXPECT_EQ(runs.load(), 0);
    if (acts_first) {
      (void)call("click", {{"ref", "e1"}});
      EXPECT_EQ(runs.load(), 1);
    }
    ASSERT_TRUE(op("stepEnd"));
    EXPECT_EQ(runs.load(), 1);
    ASSERT_TRUE(op("stepStart", {{"name", "second"}}));
    (void)call("click", {{"ref", "e1"}});
    ASSERT_TRUE(op("stepEnd"));
    ASSERT_TRUE(op("end"));
    EXPECT_EQ(runs.load(), 1);
  }
}

// The controller's later work waits for a moment that holds nothing up: once a replay has
// paused by its rules, a step's end is no such moment (the test goes on at once), and the next
// pause is; a replay that has not paused yet has only its step ends.
TEST_F(ExecutorTest, AfterTheFirstPauseOnlyPausesAreQuietMoments) {
  host_->answers["markAction"] = R"({"ok": true, "value": {"found": false}})";
  struct Case {
    const char* name;
    std::vector<const char*> script;  ///< "click", "stepEnd" (each ends a step and opens one)
    std::vector<int> runs;            ///< the work done after each, armed anew each time
  };
  const Case cases[] = {
      {"pauses first", {"click", "stepEnd", "stepEnd", "click", "stepEnd"}, {1, 1, 1, 2, 2}},
      {"no pause yet", {"stepEnd", "stepEnd", "click", "stepEnd", "click"}, {1, 2, 3, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replay_of("login");
    std::atomic<int> runs{0};
    auto quiet = state_->replay->control->first_quiet;
    auto arm = [&] { quiet->set([&runs] { ++runs; }); };
    ASSERT_TRUE(op("begin", {{"record", "steps"}}));
    ASSERT_TRUE(op("stepStart"));
    arm();
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      if (std::string(c.script[i]) == "click") {
        (void)call("click", {{"ref", "e1"}});
      } else {
        ASSERT_TRUE(op("stepEnd"));
        ASSERT_TRUE(op("stepStart"));
      }
      EXPECT_EQ(runs.load(), c.runs[i]) << "after " << i + 1;
      arm();
    }
    ASSERT_TRUE(op("stepEnd"));
    ASSERT_TRUE(op("end"));
  }
}

TEST_F(ExecutorTest, ActionsAreRecordedWithTheirDetailAndHiddenTextsBecomeSecrets) {
  auto begun = op("begin", {{"name", "typing"}, {"record", "steps"}});
  ASSERT_TRUE(begun);
  ASSERT_TRUE(op("stepStart", {{"name", "fill the form"}}));
  const std::string secret = "hunter2-secret";
  // The page tools are not in this test host's build: the calls fail, and are still recorded.
  // fill is the alias of type, also when a script names it through velkor.call.
  auto typed = call("fill", {{"locator", {{"name", "Password"}}}, {"text", secret}});
  ASSERT_FALSE(typed);
  auto plain = call("type", {{"locator", {{"name", "Email"}}}, {"text", "alice@shop.test"}});
  ASSERT_FALSE(plain);
  EXPECT_EQ(typed.error().text(), plain.error().text());
  EXPECT_EQ(typed.error().text().find("unknown tool"), std::string::npos) << typed.error().text();
  (void)call("list_tabs", json::Value::object());
  for (int i = 0; i < 50; ++i) (void)call("click", {{"ref", "e1"}});
  ASSERT_TRUE(op("stepEnd"));
  ASSERT_TRUE(op("end"));

  const model::Report report = stored((*begun)["id"]);
  ASSERT_EQ(report.steps.size(), 1u);
  const auto& actions = report.steps[0].actions;
  ASSERT_EQ(actions.size(), 50u);
  EXPECT_EQ(actions[0].tool, "type");
  EXPECT_EQ(actions[0].detail, std::string(project::secret_mask));
  EXPECT_EQ(actions[0].caption, "type «••••••» into «Password»");
  EXPECT_EQ(actions[0].target, "\"Password\"");
  EXPECT_FALSE(actions[0].ok);
  EXPECT_TRUE(actions[0].error);
  // A failed plain type is hidden too: an unchecked value is never shown.
  EXPECT_EQ(actions[1].detail, std::string(project::secret_mask));
  EXPECT_EQ(actions[2].tool, "click");
  EXPECT_TRUE(report.secretTyped);
  // No file of the run holds the typed texts.
  for (const auto& entry : fs::recursive_directory_iterator(runs_)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = testing::read_file(entry.path());
    EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("alice@shop.test"), std::string::npos) << entry.path();
  }
  for (const std::string& line : lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// In a guarded replay only an action is followed by the look at where the page went: a read
// naming a tab that does not exist gets the gate's answer, and the replay goes on.
TEST_F(ExecutorTest, AReadOnAnUnknownTabGetsTheGatesAnswerAndTheReplayGoesOn) {
  auto config =
      project::parse_project_config(R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:3000"}}})");
  ASSERT_TRUE(config) << config.error().text();
  replay_of("checkout");
  state_->replay->guard =
      std::make_shared<RunGuard>(*config, "checkout", false, project::ReadOnlyState::not_read_only);
  auto services = test_executor_services(f_.context(), state_);
  for (const char* read : {"snapshot", "list_tabs", "find", "verify_url", "console_messages"}) {
    auto answer = f_.rt.run(services->tool_call(read, {{"tabId", "nope"}, {"text", "x"}}));
    if (!answer) {
      EXPECT_EQ(answer.error().text().find("stopped"), std::string::npos)
          << read << answer.error().text();
    }
    EXPECT_FALSE(state_->replay->guard->run_stop_reason()) << read;
  }
  auto action = f_.rt.run(services->tool_call("click", {{"ref", "e1"}}));
  if (!action) {
    EXPECT_EQ(action.error().text().find("stopped"), std::string::npos) << action.error().text();
  }
  EXPECT_FALSE(state_->replay->guard->run_stop_reason());
}

// The page's own measurement at the end of a run with a viewport is read as the emulation reads
// it: sides rounded, a ratio the page did not give taken as 1.
TEST_F(ExecutorTest, TheMeasuredViewportIsReadAsTheEmulationReadsIt) {
  host_->answers["layoutMeasure"] =
      R"({"ok": true, "value": {"width": 390.6, "height": 844.4, "dpr": null}})";
  replay_of("phone");
  model::ViewportRun viewport;
  viewport.spec = model::ViewportSpec{"phone", 390, 844, 3, true, std::nullopt};
  state_->replay->viewport = viewport;
  auto begun = op("begin", {{"record", "off"}});
  ASSERT_TRUE(begun) << begun.error().text();
  ASSERT_TRUE(op("end"));
  const model::Report report = stored((*begun)["id"]);
  ASSERT_TRUE(report.viewport);
  EXPECT_EQ(report.viewport->emulation.measured, (model::Measured{391, 844, 1.0}));
}

TEST_F(ExecutorTest, TheGuardStopsAReplayBeforeAProtectedHost) {
  auto config = project::parse_project_config(R"({"envs": {
      "prod": {"baseUrl": "https://shop.example.com", "protected": true},
      "local": {"baseUrl": "http://127.0.0.1:3000"}}})");
  ASSERT_TRUE(config) << config.error().text();
  replay_of("checkout");
  state_->replay->guard =
      std::make_shared<RunGuard>(*config, "checkout", false, project::ReadOnlyState::not_read_only);
  ASSERT_TRUE(op("begin", {{"record", "off"}}));
  ASSERT_TRUE(op("stepStart"));
  auto opened = call("open_tab", {{"url", "https://shop.example.com/admin"}});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text().starts_with(
      "the run was stopped before any further action: it was about to navigate to "
      "shop.example.com, a protected host. test checkout is not marked readOnly and env "))
      << opened.error().text();
  // Every further action is refused with the first stop reason.
  EXPECT_EQ(call("click", {{"ref", "e1"}}).error().text(), opened.error().text());
  EXPECT_EQ(call("open_tab", {{"url", "javascript:alert(1)"}}).error().text(),
            opened.error().text());
  ASSERT_TRUE(op("stepEnd"));
  auto ended = op("end");
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["error"], opened.error().text());
  EXPECT_EQ((*ended)["status"], "failed");

  RunGuard fresh(*config, "t", false, project::ReadOnlyState::not_read_only);
  ReplayContext replay;
  EXPECT_EQ(*guard_run_origin(fresh, "javascript:alert(1)", replay, true),
            "the run was stopped before any further action: it was about to navigate to a URL "
            "that cannot be checked (only http and https URLs can be opened)");
  EXPECT_TRUE(guard_run_origin(fresh, "about:blank", replay, false) == std::nullopt);
  EXPECT_TRUE(guard_run_origin(fresh, "chrome://version", replay, false)
                  ->starts_with("the run was stopped before any further action: the page moved "
                                "to a protected or unknown origin: test t is not marked readOnly"));
  EXPECT_EQ(fresh.run_stop_reason()->substr(0, 70),
            std::string("the run was stopped before any further action: it was about to navigate "
                        "to a URL that cannot be checked")
                .substr(0, 70));
}

// A host that records what the program itself would send and answers every send with 200.
class RecordingDirectHost : public testing::TableHost, public requests::RequestHost {
 public:
  std::vector<std::string> urls;

  Async<Result<model::RequestRunRecord>> send_direct_request(requests::ValidatedRequest request,
                                                             std::string target) override {
    urls.push_back(request.url.href);
    model::RequestRunRecord record;
    record.request.method = request.method;
    record.request.url = request.url.href;
    record.request.path = request.url.path;
    record.target = target;
    model::ResponseRecord response;
    response.status = 200;
    record.response = response;
    record.samples.push_back({5, 200, true, std::nullopt, {}});
    co_return record;
  }
};

// A script's request_run that names no project or env runs in the run's own: the project it
// belongs to, and the env the run chose when the configuration declares it. What the call
// names itself is never changed.
TEST(ExecutorRequestRun, TakesTheRunsProjectAndEnvUnlessItNamesThem) {
  auto host = std::make_shared<RecordingDirectHost>();
  testing::ToolLayerFixture f(host);
  // The requests switch, which the command line keeps off.
  catalog::ToolSwitches switches = catalog::command_line_switches();
  switches.switches[15] = 1;
  f.session->set_switches(switches);
  const fs::path root = f.dir.path() / "shop";
  f.dir.write("shop/.velkor/config.json", R"({"envs": {
      "first": {"baseUrl": "http://127.0.0.1:4010"},
      "second": {"baseUrl": "http://127.0.0.1:4020"}}, "defaultEnv": "first"})");
  f.dir.write("other/.velkor/config.json",
              R"({"envs": {"first": {"baseUrl": "http://127.0.0.1:4030"}}})");
  f.session->set_project_folder(root);
  // The client's own root comes first among the known projects: a call without a project
  // would land in it.
  server::ClientSession cli;
  cli.client_name = "velkor-test";
  cli.roots = std::vector<fs::path>{f.dir.path() / "other"};
  f.state->add_session(1, std::move(cli));
  auto config = project::load_project_config(root);
  ASSERT_TRUE(config && *config);

  auto state = std::make_shared<ScriptRunState>();
  state->script_run_id = "r-1";
  state->project.config = **config;
  state->project.root = root;
  state->project.env = (*config)->envs.at("second");
  auto services = test_executor_services(f.context(), state);
  const auto send = [&](json::Value args) {
    args["from"] = R"({"method": "GET", "url": "{{baseUrl}}/ping"})";
    args["transport"] = "direct";
    auto answer = f.rt.run(services->tool_call("request_run", std::move(args)));
    EXPECT_TRUE(answer) << answer.error().text();
  };
  send(json::Value::object());
  send({{"env", "first"}});
  // An env the run uses that the configuration does not declare (a bare URL) is not passed on:
  // the project's default env serves the call.
  state->project.env = project::EnvConfig{"http://127.0.0.1:4050",
                                          *util::parse_url("http://127.0.0.1:4050/"), false};
  send(json::Value::object());
  EXPECT_EQ(host->urls,
            (std::vector<std::string>{"http://127.0.0.1:4020/ping", "http://127.0.0.1:4010/ping",
                                      "http://127.0.0.1:4010/ping"}));
}

}  // namespace
}  // namespace velkor::testexec
