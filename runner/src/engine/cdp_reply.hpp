#pragma once
// What a DevTools reply says: its result, or its error as one text.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "util/result.hpp"

namespace velkor::engine {

/// The outcome of one reply: its result (an empty object when absent) or the error text
/// "{message}[: {data}][ ({code})]" cut to 500 characters. The reply is taken by value so that
/// a large result (a screenshot's text) moves out of it instead of being copied.
Result<nlohmann::json> devtools_call_error(nlohmann::json reply);
/// The failure text says that the engine does not implement the method.
bool is_unknown_method_error(std::string_view text);

}  // namespace velkor::engine
