#pragma once
// What the host functions of a script do, apart from the engine: the console-line budget, the
// tool-call count, the sleep, and the answer texts handed back to the script. The engine
// bindings in sandbox/sandbox_thread.cpp are thin wrappers around these.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/call_channel.hpp"
#include "sandbox/records.hpp"

namespace velkor::sandbox {

/// The most JSON text one tool call or test operation takes as its arguments: room for a
/// stream message of 1 MB sent as base64. Longer texts are refused before they are read, since
/// a read value takes up to about 30 times its text; with the engine's own 64 MiB this keeps
/// what a script can make the runner hold to about 64 MiB + 60 MB per run.
inline constexpr std::size_t kMaxArgumentBytes = 2 * 1024 * 1024;

/// The answer text for arguments longer than `kMaxArgumentBytes`.
std::string oversized_arguments_answer();

/// The per-run record of kept console lines and tool calls; script thread only.
struct ScriptLog {
  std::vector<std::string> lines;
  std::size_t chars_kept = 0;
  std::uint64_t lines_dropped = 0;
  std::uint64_t tool_calls = 0;
};

/// Keeps `level: text` when the budget allows: a line over max_log_line_chars characters is
/// cut and marked with "…"; a line over the line count or the character budget is counted as
/// dropped. Characters are Unicode scalar values.
void host_log_line(ScriptLog& log, const ScriptLimits& limits, std::string_view level,
                   std::string_view text);

/// The wait a sleep of `ms` asks for: its whole part when finite and above zero (saturating),
/// else zero; then capped at max_sleep.
std::chrono::milliseconds sleep_duration(double ms, std::chrono::milliseconds max_sleep);

/// Sleeps for `sleep_duration(ms)` but never past `deadline`, in slices of at most 50 ms, and
/// returns early once `stop` is set.
void host_sleep(double ms, const StopFlag& stop, std::chrono::milliseconds max_sleep,
                std::chrono::steady_clock::time_point deadline);

/// The compact answer text of a call: {"ok":true,"value":…} or {"error":"…","ok":false}.
std::string call_answer_text(const CallAnswer& answer);

/// A tool call from the script: counts it, refuses it past the limit, with arguments longer
/// than `kMaxArgumentBytes` or that are not JSON, else sends it and waits. Returns the answer
/// text.
std::string host_call_tool(ScriptLog& log, const ScriptLimits& limits, RunInbox& inbox,
                           const std::string& tool, std::string_view args_json,
                           std::chrono::steady_clock::time_point deadline);

/// A test operation from the script: like `host_call_tool` without the count.
std::string host_test_op(RunInbox& inbox, const std::string& op, std::string_view args_json,
                         std::chrono::steady_clock::time_point deadline);

/// Number of Unicode scalar values in UTF-8 text (continuation bytes are not counted).
std::size_t utf8_char_count(std::string_view text);

/// The first `max_chars` scalar values of UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace velkor::sandbox
