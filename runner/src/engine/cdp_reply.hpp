#pragma once
// What a DevTools reply says: its result, or its error as one text.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::engine {

/// The outcome of one reply: its result (an empty object when absent) or the error text
/// "{message}[: {data}][ ({code})]" cut to 500 characters. The reply is taken by value so that
/// a large result (a screenshot's text) moves out of it instead of being copied. An error that
/// says the engine lacks the method (`is_unknown_method_error`) has kind `unsupported`; one that
/// says the execution context the call named is gone (`is_context_gone_error`), `context_gone`.
Result<json::Value> devtools_call_error(json::Value reply);
/// The reply's error text says that the engine does not implement the method (the engines'
/// own words, read only where a reply becomes an error).
bool is_unknown_method_error(std::string_view text);
/// The reply's error text says that the execution context the call used no longer exists (the
/// page replaced its document), read only where a reply becomes an error.
bool is_context_gone_error(std::string_view text);

}  // namespace velkor::engine
