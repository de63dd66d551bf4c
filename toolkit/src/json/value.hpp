#pragma once
// JSON values: reading them from text under the strict reader's rules, writing them under the
// writer's rules, and naming them in messages.
//
//   auto v = json::parse(text);                 // Result<Value>, errors with position
//   std::string line = json::dump(*v);           // compact, keys sorted
//   std::string doc = json::dump(*v, json::Style::pretty);
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/value_fwd.hpp"
#include "json/writer.hpp"
#include "util/result.hpp"

namespace velkor::json {

/// What to do when one object of the text names a key twice.
enum class DuplicateKeys : std::uint8_t {
  last_wins,  ///< the later value replaces the earlier one
  refuse,     ///< "duplicate field `{key}`" when the second key is met
};

/// Reads one value at the cursor into `out` (whitespace first). Numbers keep their kind: a
/// non-negative integer is unsigned, a negative one signed, everything else floating point.
Status read_value(Reader& reader, Value& out, DuplicateKeys duplicates = DuplicateKeys::last_wins);

/// Reads a whole document: one value, then only whitespace. Errors carry their position.
[[nodiscard]] Result<Value> parse(std::string_view text,
                                  DuplicateKeys duplicates = DuplicateKeys::last_wins);
/// The same, building at most `max_values` values (every string, number, literal, array and
/// object counts one): a text past it fails with "more than {max_values} values" where the
/// first value too many begins, before that value is built.
[[nodiscard]] Result<Value> parse(std::string_view text, DuplicateKeys duplicates,
                                  std::size_t max_values);

/// Writes `value` at the writer's position (keys in the value's sorted order).
void write_value(Writer& writer, const Value& value);
/// The value as JSON text.
[[nodiscard]] std::string dump(const Value& value, Style style = Style::compact);

/// How a found value is named in messages: "null", "boolean `true`", "integer `5`",
/// "floating point `1.5`", "string \"a\"", "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);

/// The number a numeric value holds, with its kind; nullopt for any other value.
[[nodiscard]] std::optional<Number> number_of(const Value& value);

/// A number value of the kind given (non-finite floating point becomes null).
[[nodiscard]] Value number_value(const Number& number);

}  // namespace velkor::json
