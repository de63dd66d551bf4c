#pragma once
// verify_url: checks the address a tab shows (a text it contains, or a whole-URL pattern with
// `*` wildcards), retrying for a while like the page checks, reading the address from the page
// host instead of the page.
#include <string_view>

#include "tools/dispatch.hpp"

namespace velkor::tools {

/// A pattern without `*` matches as a substring; with `*`, the URL must start with the first
/// piece, end with the last, and hold the middle pieces in order between them, none
/// overlapping. Case-sensitive, bytes.
bool url_matches(std::string_view url, std::string_view pattern);

void register_url_check_tool(ToolRegistry& registry);

}  // namespace velkor::tools
