#pragma once
// The counters of a run, under the report key "totals".
#include <cstdint>

#include "json/record_fwd.hpp"

namespace velkor::model {

struct Summary {
  std::uint64_t steps = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t assertions = 0;
  std::uint64_t assertionsFailed = 0;
  std::uint64_t screenshots = 0;

  bool operator==(const Summary&) const = default;
};
VELKOR_JSON_RECORD(Summary);

}  // namespace velkor::model
