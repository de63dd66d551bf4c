#pragma once
// Reading the answer of the agent library that runs in the page.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::pagelib {

/// {"ok":true,"value":v} gives v (null when absent); {"ok":false,"error":e} gives e clipped to
/// 500 characters ("failed" when e is not a string); anything else
/// "the page returned a malformed result".
Result<json::Value> parse_page_call_result(std::string_view text);

}  // namespace velkor::pagelib
