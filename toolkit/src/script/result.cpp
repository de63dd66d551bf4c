/*
 * Turns a finished run's report into the JSON object its caller reads. A returned value is capped
 * and stored under ok true; an error is shortened and also sets the failure text. Logs, dropped
 * lines and test runs get a key only when there are some.
 */
#include "script/result.hpp"

#include <fmt/format.h>

#include <limits>

#include "json/value_fwd.hpp"
#include "sandbox/host_functions.hpp"

namespace velkor::script {
namespace {

constexpr std::size_t kErrorChars = 4000;

// Invalid UTF-8 is replaced, since dump would otherwise throw on it.
std::string compact(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace

CappedResult cap_script_result(const json::Value& value) {
  const std::string text = compact(value);
  // Quotes and escapes count too: a plain string of 19998 characters makes 20000 and stays whole,
  // while one of 19999 loses its closing quote.
  if (sandbox::utf8_char_count(text) <= kResultCutChars) return {value, false};
  return {json::Value(std::string(sandbox::utf8_prefix(text, kResultCutChars))), true};
}

std::string script_result_label(const std::string& run_id) {
  return fmt::format(
      "the result of run_script {} (built from tool results, so it carries page content)", run_id);
}

ScriptRunOutput build_script_run_output(const std::string& run_id,
                                        const sandbox::SandboxReport& report,
                                        const std::vector<json::Value>& test_runs) {
  ScriptRunOutput out;
  out.label = script_result_label(run_id);
  json::Value& r = out.result;
  r = json::Value::object();
  if (const auto* value = std::get_if<json::Value>(&report.outcome)) {
    r["ok"] = true;
    // A value the report marks as cut is not capped again: dumping it anew adds quotes and
    // escapes, which could push it over the limit a second time.
    CappedResult capped =
        report.result_cut ? CappedResult{*value, true} : cap_script_result(*value);
    r["result"] = std::move(capped.value);
    if (capped.cut) {
      r["truncated"] = true;
      r["note"] = fmt::format(
          "the result was longer than {} characters and was cut: return less (filter or "
          "summarize in the script)",
          kResultCutChars);
    }
  } else {
    const auto& error = std::get<sandbox::ScriptError>(report.outcome);
    r["ok"] = false;
    r["error"] = std::string(sandbox::utf8_prefix(error.message, kErrorChars));
    r["errorKind"] = sandbox::script_error_kind_word(error.kind);
    out.failure_text = fmt::format("script {}", sandbox::script_error_kind_word(error.kind));
  }
  if (!report.log_lines.empty()) r["logs"] = report.log_lines;
  if (report.log_lines_dropped > 0) r["logsDropped"] = report.log_lines_dropped;
  r["calls"] = report.tool_calls;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(report.elapsed).count();
  // Floored at zero because a negative count would wrap to a huge unsigned number.
  r["ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
  r["runId"] = run_id;
  if (!test_runs.empty()) r["testRuns"] = test_runs;
  return out;
}

}  // namespace velkor::script
