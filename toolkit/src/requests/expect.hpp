#pragma once
// The expectations of a saved request checked for form before anything is sent or stored: status
// items, the small JSON path dialect of the checks, and header checks that assert something.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/request_run_record.hpp"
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
/// Whether the status meets one item or any item of a list (an empty list never matches).
bool status_spec_matches(const model::StatusSpec& spec, std::uint16_t status);

/// The first fault of the expectations: a status item or an empty status list, a JSON path that
/// does not parse, asserts nothing or combines exists:false with a value, a header check that
/// asserts nothing.
Result<void> validate_expect(const model::Expect& expect);

/// The response expectations are judged against.
struct ResponseView {
  const std::vector<std::pair<std::string, std::string>>& headers;  ///< in received order
  std::string_view body;
  double elapsed_ms = 0;
  std::uint16_t status = 0;
};

/// The value the path points at (borrowed from the root), nothing when it leads nowhere, or the
/// parse message.
Result<const json::Value*> resolve_json_path(const json::Value& root, std::string_view path);

/// JSON equality where 1 equals 1.0: numbers of one kind by their bits, else as doubles.
bool json_values_equal(const json::Value& a, const json::Value& b);

/// Compact JSON, cut after 60 characters with "…".
std::string json_preview(const json::Value& value);

/// What was found at a path, without showing a string that may be a secret.
std::string describe_found_value(std::string_view path, const json::Value* found);

/// "exists", "equals", "not equals" for the fields that are set.
std::vector<std::string> json_path_assertion_names(const model::JsonPathCheck& check);

/// A code in decimal, a class lower-cased.
std::string status_item_label(const model::StatusItem& item);

/// One row per check: status, time, body text, JSON paths, headers (by name).
std::vector<model::ExpectResult> evaluate_expectations(const model::Expect& expect,
                                                       const ResponseView& response);

/// One short line of what an `Expect` checks ("200|2xx,<500ms,jsonPath×2"); empty when it
/// checks nothing.
std::string expect_summary(const model::Expect& expect);

/// "{id} {method} {url}" with the URL as stored, then " expect={summary}" when it checks
/// anything. Callers that show it cut it to their own width.
std::string request_summary_line(std::string_view id, const model::SavedRequest& request);

/// A number of milliseconds as the texts of requests show it: rounded, no decimals.
std::string no_decimals(double value);

}  // namespace velkor::requests
