#pragma once
// The expectations of a saved request checked for form before anything is sent or stored: status
// items, the small JSON path dialect of the checks, and header checks that assert something.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/saved_request.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// One step of a JSON path: a member name (possibly empty) or an array index.
using JsonPathSegment = std::variant<std::string, std::size_t>;

/// "$" followed by steps ".key", "['key']", "[\"key\"]" and "[n]" only. Fails with
/// "jsonPath {path} must start with $" or "jsonPath {path} is not supported: use $, .key,
/// ['key'] and [n] only (no wildcards, filters or ..)", the path in quoted form.
Result<std::vector<JsonPathSegment>> parse_json_path(std::string_view path);

/// A code from 100 to 599, or a class of one digit 1-5 and two x (either case).
Result<void> validate_status_item(const model::StatusItem& item);

/// Whether the status meets the item: a code by equality, a class such as "2xx" by its digit.
bool status_item_matches(const model::StatusItem& item, std::uint16_t status);
/// Whether the status meets any item of the spec (an empty list never matches).
bool status_spec_matches(const model::StatusSpec& spec, std::uint16_t status);

/// The first fault of the expectations: a status item or an empty status list, a JSON path that
/// does not parse, asserts nothing or combines exists:false with a value, a header check that
/// asserts nothing.
Result<void> validate_expect(const model::Expect& expect);

}  // namespace velkor::requests
