#pragma once
// A script run's time limit as one record, from the caller that sets it to the script thread
// that keeps it: how long the script may run, the setting that gave that time, and the range
// the setting allows, which the script's help and the message of a script stopped by its time
// name.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velkor::sandbox {

/// What a caller lets a run's timeout be: the least and the largest value, and the value when
/// none is given.
struct TimeoutRange {
  std::uint64_t min_ms = 0;
  std::uint64_t default_ms = 0;
  std::uint64_t max_ms = 0;
  /// Whether `ms` lies in the range, both ends included.
  constexpr bool holds(std::uint64_t ms) const { return ms >= min_ms && ms <= max_ms; }
};

/// run_script's range, which a run keeps unless its caller gives another: 1000..120000 ms,
/// 30000 ms when none is given.
inline constexpr TimeoutRange kScriptTimeouts{1000, 30000, 120000};

/// The time limit of one run.
struct TimeLimit {
  // Declared so that the record is no aggregate: g++ 12 miscompiles aggregates passed by value
  // into coroutines, and a limit is passed so into a replay's preparation.
  TimeLimit() = default;
  std::chrono::milliseconds timeout{kScriptTimeouts.default_ms};
  /// The setting that gave the timeout ("timeoutMs", "--timeout-ms"): a script stopped by it is
  /// told "the script was stopped after {timeout} ms ({option}; max {range.max_ms})".
  std::string option = "timeoutMs";
  /// What the setting allows, which the limits topic of the script's help names.
  TimeoutRange range = kScriptTimeouts;
};

/// The limit set by `option` to `given` milliseconds held to the range, or to the range's
/// default when none is given.
TimeLimit time_limit_in(TimeoutRange range, std::optional<std::uint64_t> given,
                        std::string option = "timeoutMs");

}  // namespace velkor::sandbox
