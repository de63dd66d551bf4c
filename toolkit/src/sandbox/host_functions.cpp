/*
 * Does the engine-free half of a script's host calls: it bounds console lines, sleeps and
 * arguments, and turns tool and test calls into answer texts. A call's JSON text passes the size
 * check, then the parser, then goes to the inbox, where the script thread blocks until an answer
 * comes or its time is over. A refusal on the way has the same shape as a failed tool's answer, so
 * the caller reads one format. The counters in ScriptLog are changed without a lock.
 */
#include "sandbox/host_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "json/value.hpp"

namespace velkor::sandbox {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Arguments are read with the program's own reader: it refuses nesting past 127 levels, so a
// script cannot hand the tools a value deep enough to exhaust a runtime thread's stack when
// it is copied or written, and it keeps "-0" and "1e3" apart from integers.
json::Value parse_args(std::string_view text, std::string& error) {
  auto parsed = json::parse(text);
  if (!parsed) {
    // The null returned here is also what the valid text "null" gives, so callers must tell
    // failure by a filled error, not by the value.
    error = std::move(parsed.error()).text();
    return nullptr;
  }
  return std::move(*parsed);
}

}  // namespace

std::string oversized_arguments_answer() {
  return call_answer_text(fail(fmt::format(
      "bad arguments: longer than {} bytes of JSON (2 MiB), the most one call takes: pass less",
      kMaxArgumentBytes)));
}

std::size_t utf8_char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// Cuts just before the lead byte of the first character too many, so no character is split: for
// "aéb" (bytes 61 C3 A9 62) and a maximum of 2, the scan stops at index 3 and gives "aé".
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == max_chars) return text.substr(0, i);
    ++seen;
  }
  return text;
}

void host_log_line(ScriptLog& log, const ScriptLimits& limits, std::string_view level,
                   std::string_view text) {
  std::string line;
  line.reserve(level.size() + 2 + text.size());
  line.append(level).append(": ").append(text);
  std::size_t n = utf8_char_count(line);
  if (n > limits.max_log_line_chars) {
    line.resize(utf8_prefix(line, limits.max_log_line_chars).size());
    line += "\u2026";
    // The mark is charged too: with a limit of 500, a line of 600 characters costs 501.
    n = limits.max_log_line_chars + 1;
  }
  // A dropped line costs no budget, so a later, shorter one may still fit: at 7515 of 8000
  // characters, a line of 501 is dropped and one of 485 is kept.
  if (log.lines.size() < limits.max_log_lines && log.chars_kept + n <= limits.max_log_chars) {
    log.lines.push_back(std::move(line));
    log.chars_kept += n;
  } else {
    ++log.lines_dropped;
  }
}

std::chrono::milliseconds sleep_duration(double ms, std::chrono::milliseconds max_sleep) {
  std::uint64_t wait = 0;
  // 1500.7 gives 1500, while NaN, infinity and negatives give 0. A double at or past 2^64 becomes
  // the maximum, since converting it would be undefined.
  if (std::isfinite(ms) && ms > 0) {
    const double whole = std::floor(ms);
    wait = whole >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(whole);
  }
  // A negative cap is raised to 0 before the conversion; as an unsigned number it would be huge
  // and cap nothing.
  const auto cap = static_cast<std::uint64_t>(std::max<std::int64_t>(max_sleep.count(), 0));
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(wait, cap)));
}

void host_sleep(double ms, const StopFlag& stop, std::chrono::milliseconds max_sleep,
                std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  auto end = clock::now() + sleep_duration(ms, max_sleep);
  if (end > deadline) end = deadline;
  while (!stop.is_set()) {
    const auto now = clock::now();
    if (now >= end) break;
    std::this_thread::sleep_for(
        std::min<clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
}

std::string call_answer_text(const CallAnswer& answer) {
  // Written around the value rather than through an object holding a copy of it: an answer
  // can be a whole page's worth of JSON. The keys stand in the order a sorted object has.
  constexpr auto kReplace = json::Value::error_handler_t::replace;
  if (answer) return "{\"ok\":true,\"value\":" + answer->dump(-1, ' ', false, kReplace) + "}";
  return "{\"error\":" + json::Value(answer.error().text()).dump(-1, ' ', false, kReplace) +
         ",\"ok\":false}";
}

std::string host_call_tool(ScriptLog& log, const ScriptLimits& limits, RunInbox& inbox,
                           const std::string& tool, std::string_view args_json,
                           std::chrono::steady_clock::time_point deadline) {
  // Counted before the checks, so refused calls and calls with bad arguments use up the limit too:
  // with a limit of 200, call 201 is refused and the count reads 201.
  ++log.tool_calls;
  if (log.tool_calls > limits.max_tool_calls) {
    return call_answer_text(
        fail(fmt::format("this script reached the limit of {} tool calls", limits.max_tool_calls)));
  }
  if (args_json.size() > kMaxArgumentBytes) return oversized_arguments_answer();
  std::string error;
  json::Value args = parse_args(args_json, error);
  if (!error.empty()) return call_answer_text(fail("bad arguments: " + error));
  return call_answer_text(request_from_script(inbox, tool, std::move(args), deadline));
}

std::string host_test_op(RunInbox& inbox, const std::string& op, std::string_view args_json,
                         std::chrono::steady_clock::time_point deadline) {
  if (args_json.size() > kMaxArgumentBytes) return oversized_arguments_answer();
  std::string error;
  json::Value args = parse_args(args_json, error);
  if (!error.empty()) return call_answer_text(fail("bad arguments: " + error));
  return call_answer_text(request_test_op(inbox, op, std::move(args), deadline));
}

}  // namespace velkor::sandbox
