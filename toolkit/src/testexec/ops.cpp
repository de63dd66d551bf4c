#include "testexec/ops.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>

#include "guide_video/encode.hpp"
#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "script/serve_tools.hpp"
#include "script/tool_calls.hpp"
#include "testexec/bridge.hpp"
#include "testexec/expect.hpp"
#include "testexec/guard.hpp"
#include "testexec/layout_assert.hpp"
#include "testexec/lifecycle.hpp"
#include "testexec/step_shots.hpp"
#include "testexec/tabs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/time_limit.hpp"

namespace velkor::testexec {

namespace {

constexpr auto kWrapUpFinish = std::chrono::milliseconds(20000);

Async<Result<json::Value>> page_op(tools::ToolContext session, const ScriptRunState& state) {
  auto tab = operation_tab(state);
  if (!tab) co_return fail(tab.error());
  auto found = co_await find_tab_info(session, "verify_url", *tab);
  if (!found) co_return fail(found.error());
  // The address as the tab list just read it: the host answers both from the same question to
  // the browser, so the page is asked only when the list had none.
  std::string url = found->tab.url;
  if (url.empty()) {
    if (auto page = co_await session.host().page_state(*tab)) url = std::move(page->url);
  }
  co_return json::Value{{"title", found->tab.title}, {"url", url}};
}

// What a request_run call of the script takes from the run's project when it names none: the
// project (by its root, which names it among the known projects) and the run's env when the
// project's configuration declares it.
std::optional<script::ScriptProjectDefaults> request_defaults(const ProjectContext& project) {
  if (!project.root && !project.env) return std::nullopt;
  script::ScriptProjectDefaults defaults;
  if (project.root) defaults.reference = util::utf8_lossy(project.root->native());
  if (project.env) {
    defaults.env_name = project.env->name;
    defaults.env_declared = project.config && project.config->envs.contains(project.env->name);
  }
  return defaults;
}

class ExecutorServices final : public script::ScriptRunServices {
 public:
  ExecutorServices(tools::ToolContext session, std::shared_ptr<ScriptRunState> state)
      : session_(std::move(session)), state_(std::move(state)) {
    // Every check the script makes compares the page as masked with the script's secrets.
    session_.secrets = state_->secrets;
  }

  Async<sandbox::CallAnswer> tool_call(std::string name, json::Value arguments) override {
    if (auto checked = script::check_script_call_keys(name, arguments); !checked)
      co_return fail(std::move(checked.error()));
    if (name == "request_run") {
      arguments =
          script::fill_default_project_env(request_defaults(state_->project), std::move(arguments));
    }
    const std::optional<std::string> tab = call_tab(*state_, arguments);
    auto answer = co_await script_tool_call(session_, *state_, name, std::move(arguments));
    std::shared_ptr<ReplayContext> replay = state_->replay;
    if (!replay || !replay->guard || !script::guard_checks_call(true, name)) co_return answer;
    // Where did the page go? A stop message replaces the tool's answer.
    if (answer && answer->is_object()) {
      if (const auto url = answer->find("url"); url != answer->end() && url->is_string()) {
        if (auto stop = guard_run_origin(*replay->guard, url->get<std::string>(), *replay, false)) {
          co_return fail(std::move(*stop));
        }
      }
    }
    if (auto stop = co_await check_page_origin(session_, replay, tab))
      co_return fail(std::move(*stop));
    co_return answer;
  }

  Async<sandbox::CallAnswer> test_op(std::string op, json::Value arguments) override {
    co_return co_await run_test_op(session_, *state_, std::move(op), std::move(arguments));
  }

  // A test never reads a secret: whatever the page did with one (showed it in a field that is
  // no longer a password field, put it into its address, its title or a request), the answer
  // is masked with every secret of the set, as everything the run writes is: from the first
  // call on, a project's credential that no test typed included.
  void mask_for_script(sandbox::CallAnswer& answer) const override {
    const std::vector<std::string> secrets = state_->secrets->values();
    if (secrets.empty()) return;
    if (answer) {
      project::mask_script_answer(*answer, secrets);
    } else {
      answer = fail(Error(answer.error().kind,
                          project::mask_and_redact_text(answer.error().text(), secrets)));
    }
  }

  Async<script::WrapUpState> wrap_up(script::WrapUpInput input) override {
    ScriptRunState& state = *state_;
    if (state.test_run) {
      auto finishing = finish_test_run(session_, state, input.open_test_run_reason, std::nullopt);
      (void)co_await util::within_time_limit(kWrapUpFinish, std::move(finishing));
      // A finish cut off before its files were written left the run open: it is written now
      // with what it has, without waiting on the page again, so the report is always finished.
      if (state.test_run) {
        auto writing =
            finish_test_run(session_, state, input.open_test_run_reason, std::nullopt, false);
        (void)co_await std::move(writing);
      }
      state.test_run.reset();
    }
    if (state.replay && state.finished_runs.empty()) {
      const server::ReplayFlags* flags = state.replay->flags();
      // Named rather than a temporary: GCC 12 takes the temporary's engaged flag for unset once
      // the history writer is inlined into this coroutine.
      const std::optional<model::GitState> no_git_state;
      append_test_history(session_, state, flags && flags->stop.load() ? "stopped" : "failed",
                          std::nullopt, util::now_unix_ms(), 0, no_git_state);
    }
    if (!state.guide_video_runs.empty()) {
      std::vector<guide_video::GuideVideoJob> jobs;
      for (GuideVideoRun& run : state.guide_video_runs) {
        // After the run's own writes, with the sizes its pictures were stored at.
        if (run.writes) {
          co_await run.writes->written();
          run.writes->apply_stored_sizes(run.report);
        }
        jobs.push_back(guide_video::GuideVideoJob{&run.report, run.dir, run.secrets});
      }
      // The replay's own stop flag, so that stopping the replay (or Ctrl-C on the command
      // line) while ffmpeg works ends the encoding instead of waiting out its deadline.
      static const std::atomic<bool> never_stopped{false};
      const server::ReplayFlags* flags = state.replay ? state.replay->flags() : nullptr;
      const std::atomic<bool>& stop = flags ? flags->stop : never_stopped;
      (void)co_await session_.server().run_blocking(
          [&jobs, &stop] { guide_video::make_guide_videos(jobs, stop); });
    }
    script::WrapUpState out;
    out.test_run_summaries = state.finished_runs;
    if (state.replay && state.replay->guard)
      out.stop_reason = state.replay->guard->run_stop_reason();
    out.secrets = state.secrets->values();
    co_return out;
  }

 private:
  tools::ToolContext session_;
  std::shared_ptr<ScriptRunState> state_;
};

}  // namespace

Async<Result<json::Value>> run_test_op(tools::ToolContext session, ScriptRunState& state,
                                       std::string op, json::Value args) {
  const catalog::ToolSwitches switches = session.server().switches();
  if (!catalog::developer_mode_on(switches) ||
      !catalog::group_is_on(switches, catalog::ToolGroup::tests)) {
    co_return fail(
        "test runs are turned off by the user (Velkor → Settings → Developer: scripts and tests)");
  }
  if (!args.is_object()) args = json::Value::object();
  if (op == "begin") co_return co_await begin_test_run(session, state, std::move(args));
  if (op == "stepStart") co_return co_await start_test_step(session, state, std::move(args));
  if (op == "stepEnd") co_return co_await end_test_step(session, state, std::move(args));
  if (op == "end") co_return co_await end_test_run(session, state, std::move(args));
  if (op == "assert") co_return assert_op(state, args);
  if (op == "expectRequest") co_return co_await expect_request_op(session, state, std::move(args));
  if (op == "expectNoErrors") {
    co_return co_await expect_no_errors_op(session, state, std::move(args));
  }
  if (op == "screenshot") co_return co_await screenshot_op(session, state, std::move(args));
  if (op == "page") co_return co_await page_op(session, state);
  if (op == "assertLayout")
    co_return co_await assert_layout_in_test(session, state, std::move(args));
  co_return fail("unknown test operation " + util::clip_text(op, 30, false));
}

std::shared_ptr<script::ScriptRunServices> test_executor_services(
    tools::ToolContext session, std::shared_ptr<ScriptRunState> state) {
  return std::make_shared<ExecutorServices>(std::move(session), std::move(state));
}

}  // namespace velkor::testexec
