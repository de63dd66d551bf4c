#pragma once
// The script thread: one QuickJS runtime and context per script, the host functions, the
// script API prelude, the script wrapped in an async function, and the promise job loop. The
// engine never leaves this thread; its only output is one `SandboxReport` on the run's inbox.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "sandbox/call_channel.hpp"
#include "sandbox/records.hpp"
#include "sandbox/time_limit.hpp"
#include "util/result.hpp"

namespace velkor::sandbox {

/// Everything the script thread receives, once. What the script is told of the tools (its
/// help, its functions' names) and how long a result it may hand back come with it from the
/// script run: the thread knows no tool.
struct SandboxConfig {
  std::string source;
  ScriptLimits limits;
  TimeLimit time_limit;
  json::Value run_context;  ///< credential summaries and env of the run, or null
  std::shared_ptr<RunInbox> inbox;
  std::shared_ptr<StopFlag> stop_flag;
  /// What velkor.help(topic) answers, for a topic as the script gave it; none answers "".
  std::function<std::string(std::string_view topic)> help;
  /// The names the prelude defines a function for: a compact JSON object text from function
  /// name to tool name.
  std::string function_names = "{}";
  /// The characters of a result's JSON text that are kept when the text is too long to read
  /// (`kMaxParsedResultBytes`): the length the run cuts every result to.
  std::size_t result_cut_chars = 0;
  /// The file the source comes from; absent, the script is "eval_script" from line 1 and its
  /// failures carry no position.
  std::optional<ScriptOrigin> origin;
  /// The run's deadline, the one its calls are cut off at; absent, the thread's start plus the
  /// time limit's timeout. Shared so that a call cut off at it is always past the script's time
  /// too.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

/// The body of the script thread: runs the script to its end and sends one report (also when
/// the engine cannot start). Never throws.
void sandbox_thread_main(SandboxConfig config);

/// Runs the script to its end on the calling thread and returns the report instead of sending
/// it (used by sandbox_thread_main; also the seam for tests that need no thread).
SandboxReport run_sandbox(const SandboxConfig& config);

/// Starts a detached thread named "velkor-script" (Linux keeps 15 characters of a thread name)
/// with an 8 MiB stack that runs `sandbox_thread_main`. When the thread ends without sending a
/// report, the inbox gets `ThreadVanished`. Fails with "could not start the script: {error}".
Result<void> start_sandbox_thread(SandboxConfig config);

/// The wrapper the script body is placed in; the script's line 1 is the source's line 1.
std::string wrap_script_source(std::string_view script);

}  // namespace velkor::sandbox
