#pragma once
// Statistics of the times of repeated sends.
#include <optional>
#include <utility>
#include <vector>

#include "model/request_run_record.hpp"

namespace velkor::requests {

/// min, median, p95 (nearest rank) and max of the finite times; none when no time is finite.
std::optional<model::TimingStats> timing_stats(std::vector<double> times);

/// Statistics of (time, ok) samples in sending order: the finite times' figures, the samples
/// that were not ok, and how much slower the first send was than the median of the others
/// (only when it was). None when no time is finite.
std::optional<model::RepeatStats> repeat_stats(const std::vector<std::pair<double, bool>>& samples);

}  // namespace velkor::requests
