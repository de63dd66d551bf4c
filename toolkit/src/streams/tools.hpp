#pragma once
// The stream tools' registration with the dispatcher.
#include "tools/dispatch.hpp"

namespace velkor::streams {

/// Binds streams_list, stream_messages, stream_wait and stream_send to their handlers.
void register_stream_tools(tools::ToolRegistry& registry);

}  // namespace velkor::streams
