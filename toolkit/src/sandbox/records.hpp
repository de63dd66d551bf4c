#pragma once
// The records a script run and its script thread share: the stop flag, the fixed limits, the
// kinds of script failure and the one report the thread sends back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value_fwd.hpp"

namespace velkor::sandbox {

/// One atomic byte shared by the run, its caller and the script thread; setting it asks the
/// script to stop. Nothing in the sandbox clears it.
struct StopFlag {
  std::atomic<std::uint8_t> value{0};
  /// A flag of the caller's that stops the script as well (a replay's own stop, which the
  /// person or Ctrl-C sets). Only read here: the run's own end must not mark the replay stopped.
  std::shared_ptr<const std::atomic<bool>> outer;
  /// The signal that set `outer` (the command line's interrupt), 0 when a person did.
  std::shared_ptr<const std::atomic<int>> outer_signal;
  void set() { value.store(1, std::memory_order_relaxed); }
  bool is_set() const {
    return value.load(std::memory_order_relaxed) != 0 ||
           (outer && outer->load(std::memory_order_relaxed));
  }
};

/// The limits every run has; its time limit, which its caller sets, is a `TimeLimit` of its own.
struct ScriptLimits {
  std::size_t max_memory_bytes = 67108864;
  std::size_t max_stack_bytes = 1048576;
  std::uint64_t max_tool_calls = 200;
  std::size_t max_log_lines = 100;
  std::size_t max_log_line_chars = 500;
  std::size_t max_log_chars = 8000;
  std::chrono::milliseconds max_sleep{10000};
};

/// Where a script's text comes from, so that the engine reports positions against the file a
/// person reads: a saved test's file name and the line of that file on which the text's first
/// line stands. A script without one (code handed to run_script) is named "eval_script" and
/// counts its lines from 1.
struct ScriptOrigin {
  std::string file_name;
  std::uint32_t first_line = 1;
};

/// How a script failed, in this order.
enum class ScriptErrorKind { exception, syntax, timeout, memory, stalled, cancelled, engine };

/// The word a result shows for the kind ("exception", "syntax", …).
std::string_view script_error_kind_word(ScriptErrorKind kind);

struct ScriptError {
  ScriptErrorKind kind = ScriptErrorKind::exception;
  std::string message;
};

/// How the script ended: its JSON result, or an error.
using ScriptOutcome = std::variant<json::Value, ScriptError>;

/// What the script thread sends back once.
struct SandboxReport {
  ScriptOutcome outcome;
  std::vector<std::string> log_lines;
  std::chrono::nanoseconds elapsed{0};
  std::uint64_t log_lines_dropped = 0;
  std::uint64_t tool_calls = 0;
  /// The outcome's value is already the cut start of a result too long to read whole.
  bool result_cut = false;
};

}  // namespace velkor::sandbox
