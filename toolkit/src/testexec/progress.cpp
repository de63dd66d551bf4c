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
                             std::shared_ptr<const model::Report> report) {
  co_await run.report_writes->hand_over(std::move(session), std::move(report), run.dir,
                                        run.secret_values());
}

Async<void> save_running_report(tools::ToolContext session, const TestRun& run) {
  auto copy = std::make_shared<model::Report>(run.report);
  copy->durationMs = run.clock.elapsed_ms();
  co_await save_report_copy(std::move(session), run, std::move(copy));
}

void log_progress_line(const ScriptRunState& state, std::string_view text) {
  if (!state.progress) return;
  state.progress(util::clip_text(text, kProgressChars, false));
}

void send_run_progress(const tools::ToolContext& session, const ScriptRunState& state,
                       const TestRun& run, std::string_view text) {
  log_progress_line(state, project::mask_and_redact_text(text, run.secret_values()));
  session.server().broadcast_notification(run_resource(run.report.id));
}

}  // namespace velkor::testexec
