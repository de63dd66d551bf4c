#pragma once
// Pasted JSON: a HAR log or one of its entries, a small request object, or a bare JSON body.
#include <optional>
#include <string>

#include "requests/import/pasted.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// Imports one pasted JSON value by its kind: an object with "log" is a HAR log (its first
/// entry; "the HAR has no entries" without one); an object whose "request" object has a "url"
/// is one HAR entry; an object with a string "url" and no keys but url, body, query, method and
/// headers is a request object; anything else is the body of a request whose method and URL
/// the user still has to choose.
Result<ImportedRequest> import_json_value(const json::Value& value,
                                          const std::optional<std::string>& base_url);

/// Imports the request half of one HAR entry ("the HAR entry has no request" without one;
/// multipart form parameters are refused).
Result<ImportedRequest> read_har_entry(const json::Value& entry,
                                       const std::optional<std::string>& base_url);

}  // namespace velkor::requests
