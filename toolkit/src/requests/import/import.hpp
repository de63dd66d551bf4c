#pragma once
// Importing a pasted request: a curl command, a HAR log or entry, a request object or a bare
// JSON body becomes a saved request in which every credential is a {{variable}} to define.
// Nothing is sent and nothing is written; a plain function without shared state.
#include <optional>
#include <string>
#include <string_view>

#include "requests/import/pasted.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// Recognises the paste (a leading "$ " prompt dropped): a first word "curl" or "curl.exe" is a
/// curl command, anything else must be one JSON value ("not a curl command and not valid
/// JSON"). `base_url` is the chosen env's base URL: a URL under it is written "{{baseUrl}}…".
/// A failure is one message and no partial result.
Result<ImportedRequest> import_request(std::string_view text,
                                       const std::optional<std::string>& base_url);

}  // namespace velkor::requests
