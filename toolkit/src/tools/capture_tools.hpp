#pragma once
// The tools that read what pages did: console_messages, network_requests, errors and
// error_detail. Each drains the tab's page capture first, so that it answers with what the page
// has done up to now.
#include "tools/dispatch.hpp"

namespace velkor::tools {

void register_capture_tools(ToolRegistry& registry);

}  // namespace velkor::tools
