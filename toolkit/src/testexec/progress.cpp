#include "testexec/progress.hpp"

#include <boost/asio/awaitable.hpp>

#include "project/masking.hpp"
#include "util/text.hpp"

namespace velkor::testexec {

namespace {
constexpr std::size_t kProgressChars = 500;
}

std::string run_resource(std::string_view run_id) {
  return "velkor://test-runs/" + std::string(run_id);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  const auto now = std::chrono::steady_clock::now();
  if (now < started) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

Async<void> save_report_copy(tools::ToolContext session, const TestRun& run,
                             std::shared_ptr<model::Report> report, Announcement announce) {
  co_await run.writes->hand_over(std::move(session), std::move(report), run.dir,
                                 run.secret_values(), std::move(announce));
}

std::shared_ptr<model::Report> running_report_copy(const TestRun& run) {
  auto copy = std::make_shared<model::Report>(run.report);
  copy->durationMs = run.clock.elapsed_ms();
  if (run.open_step) copy->steps.push_back(run.open_step->step);
  return copy;
}

Async<void> save_running_report(tools::ToolContext session, const TestRun& run,
                                Announcement announce) {
  co_await save_report_copy(std::move(session), run, running_report_copy(run), std::move(announce));
}

void log_progress_line(const ScriptRunState& state, std::string_view text) {
  if (!state.progress) return;
  state.progress(util::clip_text(text, kProgressChars, false));
}

Announcement run_announcement(const tools::ToolContext& session, const ScriptRunState& state,
                              const TestRun& run, std::string_view text,
                              std::optional<server::RunStateEvent> status) {
  std::optional<std::string> line;
  if (state.progress) {
    line = util::clip_text(project::mask_and_redact_text(text, run.secret_values()), kProgressChars,
                           false);
  }
  return [server = session.state, sink = state.progress, line = std::move(line),
          resource = run_resource(run.report.id), status = std::move(status)] {
    if (sink && line) sink(*line);
    server->broadcast_notification(resource);
    if (status) server->host_session().send_run_state(*status);
  };
}

void send_run_progress(const tools::ToolContext& session, const ScriptRunState& state,
                       const TestRun& run, std::string_view text) {
  run_announcement(session, state, run, text)();
}

}  // namespace velkor::testexec
