#pragma once
// The performance tools' registration with the dispatcher.
#include "tools/dispatch.hpp"

namespace velkor::perf {

/// Binds page_performance and network_stats to their handlers.
void register_perf_tools(tools::ToolRegistry& registry);

}  // namespace velkor::perf
