#pragma once
// The running report and the run's progress lines: report.json is rewritten after begin and
// after every step, so that a run cut off at any point leaves a report that reads back, and the
// run tells its progress in short lines and to the peers subscribed to it. The rewrites go on
// beside the run (testexec/report_writes.hpp).
#include <string>
#include <string_view>

#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// "velkor://test-runs/{id}".
std::string run_resource(std::string_view run_id);

/// Hands report.json of the run (masked, through a temporary file) with the milliseconds since
/// the run began as its duration over to the run's writes and returns; the run's own report is
/// not changed. A failed write is dropped. `run.report_writes->written()` waits for the file.
Async<void> save_running_report(tools::ToolContext session, const TestRun& run);

/// The same for a report the caller built (a copy with the open step in it).
Async<void> save_report_copy(tools::ToolContext session, const TestRun& run,
                             std::shared_ptr<const model::Report> report);

/// Masks the run's secrets in the text, hands the line to the script run's progress sink, and
/// tells the run's subscribers that it changed.
void send_run_progress(const tools::ToolContext& session, const ScriptRunState& state,
                       const TestRun& run, std::string_view text);

/// Cleans the text, cuts it to 500 characters and hands it to the sink, when there is one.
void log_progress_line(const ScriptRunState& state, std::string_view text);

/// Milliseconds on the monotonic clock since `started`; 0 when the clock reads earlier.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started);

}  // namespace velkor::testexec
