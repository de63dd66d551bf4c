#pragma once
// The gate every saved request passes at import, load and save, and the header names a request
// may never set itself.
#include <string_view>

#include "model/saved_request.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// The methods a saved request may use, in the order messages list them.
inline constexpr std::string_view request_methods[] = {"GET",   "HEAD",   "POST",   "PUT",
                                                       "PATCH", "DELETE", "OPTIONS"};

/// Checks, in order, the version (1), the name (not blank, at most 120 characters), the method
/// (stored back trimmed and upper-cased), the URL (not blank), the header names (stored back
/// trimmed and lower-cased; HTTP tokens of 1-128 bytes; the later of two equal names wins) and
/// values (no line break), then the expectations. The first fault's message; on a fault the
/// request must not be used further.
Result<void> check_saved_request(model::SavedRequest& request);

/// True for the names the transport sets or that a request must never carry (trimmed, any
/// case): te, host, cookie, expect, upgrade, trailer, cookie2, connection, keep-alive,
/// content-length, transfer-encoding, and every name beginning with "proxy-".
bool is_forbidden_request_header(std::string_view name);

}  // namespace velkor::requests
