#pragma once
// The life of a test run: "begin" opens it, "stepStart" and "stepEnd" record its steps (held at
// the pause gate while a replay is paused), "end" finishes it with its evidence, recording and
// final files, and adds the replay's line to the test history.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "model/report.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// The "begin" operation: answers {dir, id} or the refusal; the state holds the new run after.
Async<Result<json::Value>> begin_test_run(tools::ToolContext session, ScriptRunState& state,
                                          json::Value args);

/// The "stepStart" operation: answers {index} or the refusal.
Async<Result<json::Value>> start_test_step(tools::ToolContext session, ScriptRunState& state,
                                           json::Value args);

/// The "stepEnd" operation: answers {index, status, stop} or the refusal.
Async<Result<json::Value>> end_test_step(tools::ToolContext session, ScriptRunState& state,
                                         json::Value args);

/// The "end" operation: reads the script's failure from the arguments, then finishes the run.
/// Fails when no test run is open.
Async<Result<json::Value>> end_test_run(tools::ToolContext session, ScriptRunState& state,
                                        json::Value args);

/// Finishes the running test run with the error and failed assertion given; answers the run's
/// brief (with firstFailure when a step failed), or null without a running test. The run stays
/// open in `state` until its files are written, so a finish that is cut off can be finished
/// again; `ask_page` false writes it without asking the page for anything. Evidence from a page
/// that does not answer (`page_answers`) is given up with a note, and the error says "the page
/// stopped answering".
Async<json::Value> finish_test_run(tools::ToolContext session, ScriptRunState& state,
                                   std::optional<Error> error,
                                   std::optional<model::Assertion> failed_assertion,
                                   bool ask_page = true);

/// Completes when the replay's controller rings or 200 ms have passed.
Async<void> wait_notified_or_200ms(server::ReplayFlags& flags);

/// The pause gate of a replayed step: passes, or refuses with "stopped by the user". The
/// "paused" record goes out after what `writes` announces before it.
Async<Result<void>> step_pause_gate(tools::ToolContext session, const ReplayContext& replay,
                                    std::uint64_t index, std::string step_name,
                                    std::optional<std::string> run_id,
                                    std::shared_ptr<RunWrites> writes);

/// Sets the report's totals from its steps, assertions and evidence; returns the screenshots.
std::uint64_t recompute_totals(model::Report& report);

/// The text without the untrusted-page fences (and the sentence before each) that the page
/// fence writes; a fence left open keeps the text from there on as it is.
std::string unfence_page_text(std::string_view text);

/// The error a failed step or test body sends ("error", and "at" for the place in the
/// test's file), masked and then cut to `kMaxErrorChars` with its mark; the place goes on a
/// line of its own after the text and is never cut off. None when "error" is not a text.
std::optional<Error> body_error_text(const json::Value& args, const server::RunSecrets& secrets);

/// Adds the replay's line to the test history beside the runs folder; a script run that replays
/// no saved test adds nothing. A failure gives the state folder up for the session
/// (`HostSession::give_up_state_dir`), whose host tells it.
void append_test_history(const tools::ToolContext& session, const ScriptRunState& state,
                         std::string status, std::optional<std::string> report_id, std::int64_t at,
                         std::uint64_t duration_ms, const std::optional<model::GitState>& git);

/// Ends the step now on the run's clock: its end and its duration.
void stop_step(model::Step& step, const util::RunClock& clock);

/// A run-state change of a replay, as of now.
server::RunStateEvent run_state_event(const ReplayContext& replay, std::uint64_t step_index,
                                      std::string step_name, server::RunState status,
                                      std::optional<server::RunStateAction> action,
                                      std::optional<std::string> error,
                                      std::optional<std::string> run_id);

/// Hands a run-state change of a replay to the host's listener.
void publish_run_state(const tools::ToolContext& session, const ReplayContext& replay,
                       std::uint64_t step_index, std::string step_name, server::RunState status,
                       std::optional<server::RunStateAction> action,
                       std::optional<std::string> error, std::optional<std::string> run_id);

}  // namespace velkor::testexec
