#pragma once
// The middle of a benchmark's samples, the figure its counters report.
#include <algorithm>
#include <vector>

namespace velkor::bench {

/// The middle sample; of an even count, the upper of the two middle ones. 0 for no samples.
inline double upper_median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/// The median; of an even count, the mean of the two middle samples. 0 for no samples.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace velkor::bench
