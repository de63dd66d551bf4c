#pragma once
// The result of a script run as the run_script tool, agents and saved-test replays read it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "sandbox/records.hpp"

namespace velkor::script {

/// Results longer than this many characters of JSON text are cut.
inline constexpr std::size_t kResultCutChars = 20000;

struct CappedResult {
  json::Value value;
  bool cut = false;
};

/// The value itself when its compact JSON text has at most 20000 characters (Unicode scalar
/// values); otherwise a JSON string of the first 20000 characters of that text, marked cut.
CappedResult cap_script_result(const json::Value& value);

/// What a finished run hands to the tool layer: a label for the untrusted-data fence, the
/// result object, and for a failed script the short text "script {errorKind}". The tool layer
/// turns it into a labelled value (ok) or a text pair with value (failed).
struct ScriptRunOutput {
  std::string label;
  std::optional<std::string> failure_text;
  json::Value result;
};

/// The result object of a run from the thread's report and the summaries of the test runs
/// that finished during the script: ok, result (capped, with truncated and note) or error
/// (first 4000 characters) and errorKind, logs, logsDropped, calls, ms, runId, testRuns.
ScriptRunOutput build_script_run_output(const std::string& run_id,
                                        const sandbox::SandboxReport& report,
                                        const std::vector<json::Value>& test_runs);

/// "the result of run_script {runId} (built from tool results, so it carries page content)".
std::string script_result_label(const std::string& run_id);

}  // namespace velkor::script
