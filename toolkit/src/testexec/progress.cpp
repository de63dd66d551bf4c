/*
 * Builds what a running test shows of itself: snapshots of its report for the write queue and
 * announcements for listeners. A snapshot is a separate copy, so the queue can work on it while
 * the run goes on changing its own report. An announcement is a pair of callables that hold what
 * they need by value, so it can be made after the caller has returned.
 */
#include "testexec/progress.hpp"

#include <boost/asio/awaitable.hpp>

#include "server/run_secrets.hpp"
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
  // A negative difference cast to unsigned would become a huge duration. Otherwise the cast cuts
  // down to whole milliseconds, so 1999.9 ms gives 1999.
  if (now < started) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

// The run is held by reference and must outlive the awaited call. The directory and the secret
// values are passed on as they stand now, so a secret added later does not mask this report.
Async<void> save_report_copy(tools::ToolContext session, const TestRun& run,
                             std::shared_ptr<model::Report> report, Announcement announce) {
  co_await run.writes->hand_over(std::move(session), std::move(report), run.dir,
                                 run.secrets->values(), std::move(announce));
}

std::shared_ptr<model::Report> running_report_copy(const TestRun& run) {
  auto copy = std::make_shared<model::Report>(run.report);
  copy->durationMs = run.clock.elapsed_ms();
  // The open step goes into the copy only, so the run's own list does not gain an unfinished entry
  // at each save.
  if (run.open_step) copy->steps.push_back(run.open_step->step);
  return copy;
}

Async<void> save_running_report(tools::ToolContext session, const TestRun& run,
                                Announcement announce) {
  co_await save_report_copy(std::move(session), run, running_report_copy(run), std::move(announce));
}

Announcement announce_line(const tools::ToolContext& session, const ScriptRunState& state,
                           std::string_view run_id, std::string_view line,
                           std::optional<server::RunStateEvent> status) {
  std::optional<std::string> clipped;
  // Without a sink the line is not cut at all; subscribers get only the run's resource name, not
  // the text.
  if (state.progress) clipped = util::clip_text(line, kProgressChars, false);
  Announcement made;
  made.told = [server = session.state, sink = state.progress, clipped = std::move(clipped),
               resource = run_resource(run_id)] {
    if (sink && clipped) sink(*clipped);
    server->broadcast_notification(resource);
  };
  if (status) {
    made.status = [server = session.state, status = std::move(*status)] {
      server->host_session().send_run_state(status);
    };
  }
  return made;
}

Announcement run_announcement(const tools::ToolContext& session, const ScriptRunState& state,
                              const TestRun& run, std::string_view text,
                              std::optional<server::RunStateEvent> status) {
  // Masking comes before the cut in announce_line: a secret split at the character limit would no
  // longer match as a whole, and its first part would be shown.
  return announce_line(session, state, run.report.id,
                       server::mask_and_redact_text(text, *run.secrets), std::move(status));
}

void send_run_progress(const tools::ToolContext& session, const ScriptRunState& state,
                       const TestRun& run, std::string_view text) {
  // The trailing call makes the announcement here, past the write queue, so it could overtake
  // announcements still waiting there.
  run_announcement(session, state, run, text)();
}

}  // namespace velkor::testexec
