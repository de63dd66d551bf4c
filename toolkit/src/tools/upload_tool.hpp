#pragma once
// upload: files from this computer into a page's file input, read by the program itself from
// the folders uploads may come from, handed to the page as names, types and bytes in Base64
// pieces under a random token, then set on the input, which is told as a person's pick would.
#include "tools/dispatch.hpp"

namespace velkor::tools {

void register_upload_tool(ToolRegistry& registry);

}  // namespace velkor::tools
