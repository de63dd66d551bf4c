#pragma once
// The time limit of a saved test's replay, one range for every caller: the test_run tool, a
// collection run and the command line's --timeout-ms (which refuses a value out of it instead
// of holding it to it).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sandbox/time_limit.hpp"

namespace velkor::savedexec {

/// 5000..600000 ms, 120000 ms when none is given.
inline constexpr sandbox::TimeoutRange kReplayTimeouts{5000, 120000, 600000};

/// A replay's limit: `given` (none: the default) held to `kReplayTimeouts`, set by `option`.
inline sandbox::TimeLimit replay_time_limit(std::optional<std::uint64_t> given,
                                            std::string option = "timeoutMs") {
  return sandbox::time_limit_in(kReplayTimeouts, given, std::move(option));
}

}  // namespace velkor::savedexec
