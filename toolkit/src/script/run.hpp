#pragma once
// One script run: starts the script thread, serves its calls in arrival order while it runs,
// enforces the run's time limits from the asynchronous side, and builds the run's result.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "sandbox/call_channel.hpp"
#include "sandbox/records.hpp"
#include "sandbox/time_limit.hpp"
#include "script/help.hpp"
#include "script/result.hpp"
#include "util/result.hpp"

namespace velkor::script {

/// What the wrap-up asks of the test executor once the script has ended.
struct WrapUpInput {
  /// The failure reason for a test run the script left open, with its kind (the script's time
  /// ran out, or another).
  Error open_test_run_reason;
  /// The loop ended with a failure text (the thread vanished or overran) instead of a report.
  bool loop_failed = false;
};

/// What the test executor's part of the wrap-up hands back.
struct WrapUpState {
  /// One summary per test run that finished during the script, in the order they ended.
  std::vector<json::Value> test_run_summaries;
  /// Set when a protected replay's guard stopped the run.
  std::optional<std::string> stop_reason;
  /// The secret values typed while the script ran: masked in the script's answer too.
  std::vector<std::string> secrets;
};

/// The other side of a script's calls: the tool layer (through the test executor's action
/// bridge) and the test executor. The run only carries calls here; it holds no tool logic.
/// Every method runs on the run's executor and may be abandoned (cancelled) at the deadline.
class ScriptRunServices {
 public:
  virtual ~ScriptRunServices() = default;
  /// Serves one tool call of the script; a refusal or failure is an error text.
  virtual boost::asio::awaitable<sandbox::CallAnswer> tool_call(std::string name,
                                                                json::Value arguments) = 0;
  /// Serves one test operation (begin, end, stepStart, …) of the script.
  virtual boost::asio::awaitable<sandbox::CallAnswer> test_op(std::string op,
                                                              json::Value arguments) = 0;
  /// Closes a test run left open, makes guide videos and writes a replay's history line.
  virtual boost::asio::awaitable<WrapUpState> wrap_up(WrapUpInput input) = 0;
  /// Hides in an answer, just before the script receives it, what the script must never read
  /// (the secrets typed so far). Called for every answer, whatever road it came by: a value, a
  /// failure, a call cut off. Leaves the answer as it is by default.
  virtual void mask_for_script(sandbox::CallAnswer& answer) const { (void)answer; }
};

/// Services for a build in which no tool dispatcher or test executor is wired in: every call
/// fails with a message that says so, and the wrap-up has nothing to do.
std::shared_ptr<ScriptRunServices> unwired_script_services();

/// What a caller hands to a script run.
struct ScriptRunRequest {
  std::string source;                           ///< already wrapped by the caller where it wraps it
  std::optional<sandbox::ScriptOrigin> origin;  ///< the saved test's file, for positions
  std::string run_id;
  sandbox::TimeLimit time_limit;  ///< run_script's default unless the caller sets another
  std::shared_ptr<sandbox::StopFlag> stop_flag;
  json::Value run_context;         ///< credential summaries and env of the project, or null
  catalog::ToolSwitches switches;  ///< snapshot taken when the run starts, for the help text
  std::shared_ptr<ScriptRunServices> services;
};

/// Runs one script to its end: the thread's report, or a failure when the thread vanished or
/// did not stop 5 s after the deadline. Fails at once with "could not start the script: …"
/// when the thread cannot be created. Calls are served one at a time, each bounded by the
/// deadline. However the run ends (also when its caller cancels it or drops it with its
/// executor), the stop flag is set and the script thread's later calls are refused.
boost::asio::awaitable<Result<ScriptRunOutput>> run_script_in_sandbox(ScriptRunRequest request);

}  // namespace velkor::script
