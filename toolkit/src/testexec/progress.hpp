#pragma once
// The running report and the run's progress lines: report.json is rewritten after begin and
// after every step, so that a run cut off at any point leaves a report that reads back, and the
// run tells its progress in short lines and to the peers subscribed to it. The rewrites go on
// beside the run (testexec/run_writes.hpp), and what the run tells of a change goes out once
// the change is on disk.
#include <string>
#include <string_view>

#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// "velkor://test-runs/{id}".
std::string run_resource(std::string_view run_id);

/// Hands report.json of the run (masked, through a temporary file) with the milliseconds since
/// the run began as its duration over to the run's writes and returns; the run's own report is
/// not changed. A failed write is dropped. `announce` is made once the file is written;
/// `run.writes->written()` waits for it.
Async<void> save_running_report(tools::ToolContext session, const TestRun& run,
                                Announcement announce = {});

/// The same for a report the caller built (a copy with the open step in it).
Async<void> save_report_copy(tools::ToolContext session, const TestRun& run,
                             std::shared_ptr<model::Report> report, Announcement announce = {});

/// A copy of the run's report as it stands, with the milliseconds since the run began as its
/// duration and the open step, when there is one, as its last step.
std::shared_ptr<model::Report> running_report_copy(const TestRun& run);

/// What the run tells of a change once the change is on disk: the text, masked with the run's
/// secrets, to the script run's progress sink, then the notice to the run's subscribers, then,
/// in a replay, the status record. Everything it needs is taken now.
Announcement run_announcement(const tools::ToolContext& session, const ScriptRunState& state,
                              const TestRun& run, std::string_view text,
                              std::optional<server::RunStateEvent> status = std::nullopt);

/// The same for a line the caller has masked already: cleaned and cut to 500 characters for
/// the script run's progress sink, then the notice for the run `run_id`, then the status.
Announcement announce_line(const tools::ToolContext& session, const ScriptRunState& state,
                           std::string_view run_id, std::string_view line,
                           std::optional<server::RunStateEvent> status = std::nullopt);

/// Makes the run's announcement at once (nothing the run has handed over is waiting).
void send_run_progress(const tools::ToolContext& session, const ScriptRunState& state,
                       const TestRun& run, std::string_view text);

/// Milliseconds on the monotonic clock since `started`; 0 when the clock reads earlier.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started);

}  // namespace velkor::testexec
