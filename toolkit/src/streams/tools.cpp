#include "streams/tools.hpp"

#include "streams/listing.hpp"
#include "streams/messages.hpp"
#include "streams/send.hpp"
#include "streams/wait.hpp"

namespace velkor::streams {

void register_stream_tools(tools::ToolRegistry& registry) {
  registry.add("streams_list", streams_list_tool);
  registry.add("stream_messages", stream_messages_tool);
  registry.add("stream_wait", stream_wait_tool);
  registry.add("stream_send", stream_send_tool);
}

}  // namespace velkor::streams
