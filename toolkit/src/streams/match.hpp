#pragma once
// Message matching for stream waits: the `match` argument ({text}, {regex}, {jsonPath,
// equals?}) parsed and checked once, then tested against cleaned messages. Used by the
// stream_wait tool and by the test executor's stream expectations, so that both read a match
// the same way.
//
// Patterns are RE2 (linear time on untrusted data): no lookbehind, no backreferences; the
// compiled form is limited to 1 MiB.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace re2 {
class RE2;
}

namespace velkor::streams {

/// The most bytes the compiled form of a pattern may take.
inline constexpr std::int64_t kRegexMemoryLimit = 1048576;
inline constexpr std::size_t kMaxJsonPathSteps = 20;

/// One step of a JSON path: a member of an object, or an element of an array.
using PathStep = std::variant<std::string, std::uint64_t>;

/// A parsed match. At least one of text, regex and json_path is present; equals only with
/// json_path.
struct StreamMatch {
  std::optional<std::string> text;                 ///< 1 to 2000 characters
  std::shared_ptr<const re2::RE2> regex;           ///< a pattern of 1 to 500 characters, compiled
  std::optional<std::vector<PathStep>> json_path;  ///< 0 to 20 steps
  std::optional<json::Value> equals;               ///< never null
};

/// Reads the `match` argument (null when absent), with the exact refusals: "match is required:
/// {text}, {regex} or {jsonPath, equals?}", "unknown match key {key}: use text, regex,
/// jsonPath, equals", "match.text must be a string of 1 to 2000 characters", "match.regex must
/// be a string of 1 to 500 characters", the text of `regex_error_text`, "match.jsonPath must
/// be a string", the path errors, "match.equals needs match.jsonPath" and "match needs at least
/// one of text, regex, jsonPath".
[[nodiscard]] Result<StreamMatch> parse_stream_match(const json::Value* match);

/// Parses "$.a.b[0]", "$['a-b']", "a.b" or "$" into steps; "jsonPath is too deep" past 20
/// steps, else "jsonPath {path} is not a path such as $.a.b[0] or $['a-b']".
[[nodiscard]] Result<std::vector<PathStep>> parse_json_path(std::string_view path);

/// "match.regex is not a valid regular expression: " and the engine's error on one line.
std::string regex_error_text(std::string_view engine_error);

/// Whether the message's data satisfies everything the match asks; a message without a data
/// text never matches. JSON is read from the whole data or from its first "data:" line that
/// holds JSON; equals compares numbers by kind (1 and 1.0 differ).
bool message_matches(const StreamMatch& match, const json::Value& message);

/// "text \"…\" and regex \"…\" and jsonPath": the parts that apply, texts cut to 60.
std::string describe_stream_match(const StreamMatch& match);

/// JSON equality where numbers are equal only within one kind: non-negative integers,
/// negative integers, or numbers written with a fraction or an exponent.
bool json_values_equal(const json::Value& a, const json::Value& b);

}  // namespace velkor::streams
