/*
 * Turns an optional timeout into a complete limit record, moving an out-of-range value to the
 * nearest bound: under run_script's range, 500 becomes 1000 ms.
 */
#include "sandbox/time_limit.hpp"

#include <algorithm>

namespace velkor::sandbox {

TimeLimit time_limit_in(TimeoutRange range, std::optional<std::uint64_t> given,
                        std::string option) {
  TimeLimit limit;
  limit.timeout = std::chrono::milliseconds(given ? std::clamp(*given, range.min_ms, range.max_ms)
                                                  : range.default_ms);
  limit.option = std::move(option);
  limit.range = range;
  return limit;
}

}  // namespace velkor::sandbox
