#pragma once
// Pasted JSON: a HAR log or one of its entries, a small request object, or a bare JSON body.
#include <optional>
#include <string>
#include <string_view>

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

/// Imports pasted JSON text: a HAR log is read without building the whole document (only its
/// first entry is kept; everything else is checked and passed over), any other text is parsed
/// whole and goes to `import_json_value`. Text that is not one JSON value fails with
/// "not a curl command and not valid JSON".
Result<ImportedRequest> import_json_text(std::string_view text,
                                         const std::optional<std::string>& base_url);

/// Imports the request half of one HAR entry ("the HAR entry has no request" without one;
/// multipart form parameters are refused).
Result<ImportedRequest> read_har_entry(const json::Value& entry,
                                       const std::optional<std::string>& base_url);

}  // namespace velkor::requests
