/*
 * Turns the times of repeated sends into figures: repeat_stats hands them to timing_stats, once in
 * full and once without the first send, to measure the cold start.
 */
#include "requests/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velkor::requests {

namespace {

double middle_of(double a, double b) {
  // Halving first keeps two huge times from overflowing to infinity.
  constexpr double half_max = std::numeric_limits<double>::max() / 2;
  if (std::fabs(a) > half_max || std::fabs(b) > half_max) return a / 2 + b / 2;
  return (a + b) / 2;
}

}  // namespace

std::optional<model::TimingStats> timing_stats(std::vector<double> times) {
  // NaN must go before sorting, since it breaks the ordering std::sort relies on.
  std::erase_if(times, [](double t) { return !std::isfinite(t); });
  if (times.empty()) return std::nullopt;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  model::TimingStats stats;
  stats.n = n;
  stats.min = times.front();
  stats.max = times.back();
  stats.median = n % 2 == 1 ? times[n / 2] : middle_of(times[n / 2 - 1], times[n / 2]);
  // For n = 10 this is 1049 / 100 = 10, the largest time; for n = 20 it is 19, the second largest.
  const std::size_t rank = (95 * n + 99) / 100;  // ceil(95 n / 100), at least 1 for n >= 1
  stats.p95 = times[rank - 1];
  return stats;
}

std::optional<model::RepeatStats> repeat_stats(
    const std::vector<std::pair<double, bool>>& samples) {
  std::vector<double> times;
  times.reserve(samples.size());
  for (const auto& sample : samples) times.push_back(sample.first);
  auto all = timing_stats(times);
  if (!all) return std::nullopt;
  model::RepeatStats stats;
  stats.stats = *all;
  // Counts over all samples, including those whose time is not finite.
  stats.failed = static_cast<std::uint64_t>(
      std::count_if(samples.begin(), samples.end(), [](const auto& s) { return !s.second; }));
  if (samples.size() > 1) {
    if (auto rest = timing_stats(std::vector<double>(times.begin() + 1, times.end()))) {
      // Times 120, 40, 50, 60 give a median of 50 for the rest and 70 extra.
      const double extra = times.front() - rest->median;
      if (extra > 0) stats.cold_extra_ms = extra;
    }
  }
  return stats;
}

}  // namespace velkor::requests
