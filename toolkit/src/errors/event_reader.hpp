#pragma once
// Reading the error events of a drain again from scratch: the page owns the capture script and
// may send anything, so every kind is checked, every text bounded, URLs, headers and bodies
// redacted once more, request messages rebuilt from the request itself, and a user action kept
// only when it really preceded the error.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_records.hpp"
#include "json/value_fwd.hpp"

namespace velkor::errors {

/// The events of the first 200 elements of the drain's `errs` array; unreadable ones skipped.
std::vector<ErrorEvent> parse_error_events(const json::Value& drain, std::int64_t now);
/// One element of `errs`, or none.
std::optional<ErrorEvent> parse_error_event(const json::Value& entry, std::int64_t now);
/// The metrics of a Server-Timing value, at most 16, in order.
std::vector<ServerTiming> parse_server_timing(std::string_view value);
/// A response body as kept with an http error: redacted, at most 2,048 bytes and characters.
std::string body_preview_text(std::string_view text);

}  // namespace velkor::errors
