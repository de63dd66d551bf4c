#pragma once
// Layout in a test: the script's velkor.assertLayout (velkor.expect.layout) checks the page
// under test, files the check in the run's report with an outlined full-page picture, and turns
// it into an expectation of kind "layout"; a replayed saved test that asks for it gets one last
// "Layout check [{viewport}]" step of its own.
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// The "assertLayout" operation with {rules, ignore, maxFindings}: answers {assertion, check,
/// pass, text}, or {check, pass: false, skipped: true, text} when the engine could not check;
/// or the refusal (no tab, the tab's checks, bad options, the probe's failure).
Async<Result<json::Value>> assert_layout_in_test(tools::ToolContext session, ScriptRunState& state,
                                                 json::Value args);

/// "Layout check [{}]" with the replay's viewport name, or "page" without one.
std::string layout_step_name(const ScriptRunState& state);

/// Runs the automatic layout step before "end" finishes the run, when the replayed saved test
/// asks for it and the run ended cleanly: not stopped, no error or assertion in `end_args`, no
/// step open or failed. Its errors are recorded by the step, never reported.
Async<void> run_automatic_layout_step(tools::ToolContext session, ScriptRunState& state,
                                      const json::Value& end_args);

}  // namespace velkor::testexec
