#pragma once
// The answer of network_stats: a tab's endpoint statistics as pretty JSON text, keys in the
// order of the record (not sorted), so a reader sees the endpoint before its figures.
#include <string>

namespace velkor::hub {
struct NetworkStats;
}

namespace velkor::perf {

/// Never fails; a number that is not finite is written as null.
std::string network_stats_json(const hub::NetworkStats& stats);

}  // namespace velkor::perf
