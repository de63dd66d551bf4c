#pragma once
// What a running test tells the host's live view about itself, step by step.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkor::server {

/// Where a running test is: a step (or, at step 0, the run) began, waits at a pause, or ended.
enum class RunState { running, paused, passed, failed };

/// What the action of a running test is doing, passed through to the run-state sink.
struct RunStateAction {
  std::string first;
  std::string second;
  std::uint64_t number = 0;
};

/// One change of a running test's state, for the host's live view (the command line turns
/// these into its reporters' step events).
struct RunStateEvent {
  std::string run_text;   ///< the test run's shared run text
  std::string test_text;  ///< the test run's own text
  std::string step_name;
  std::optional<RunStateAction> action;
  std::optional<std::string> error;
  std::optional<std::string> further;
  RunState state = RunState::running;
  std::uint64_t step_index = 0;
  std::int64_t ts = 0;  ///< Unix milliseconds
};
using RunStateSink = std::function<void(const RunStateEvent&)>;

}  // namespace velkor::server
