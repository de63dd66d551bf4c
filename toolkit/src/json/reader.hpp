#pragma once
// The strict JSON text cursor that every stored-file reader stands on.
//
// A `Reader` walks UTF-8 JSON text in place, one token at a time, without building a tree, so a
// record reader can be entered at a value and leave the cursor just behind it (records nest).
// Errors are values (`JsonError`); text errors carry the line and byte column where reading
// stopped, counted from 1, and are shown as "<message> at line L column C".
//
// The error positions follow one rule set, so every reader built on this cursor reports the same
// place for the same fault:
//   * `error()` names the last byte consumed, `peek_error()` the byte being looked at;
//   * a content error (wrong type, missing field …) raised by a record reader gets its position
//     from `fix()`: where the cursor stands when the error leaves the reader of that value.
// Arrays and objects nest at most 127 deep; the 128th open bracket fails with
// "recursion limit exceeded". Skipped values (unknown keys) do not count towards that limit and
// are scanned without recursion, so any depth is skipped safely.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::json {

/// Syntax faults of JSON text, each with its fixed message (see `error_text`).
enum class ErrorCode : std::uint8_t {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_some_ident,
  expected_some_value,
  expected_double_quote,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
};

/// The message of a syntax fault, for example "expected `,` or `}`".
std::string_view error_text(ErrorCode code);

/// One reading failure. `line` is 0 while the error has no position (value readers never give
/// one; text readers fill it in through `Reader::fix`).
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  [[nodiscard]] bool has_position() const { return line != 0; }
  /// The message, followed by " at line L column C" when positioned.
  [[nodiscard]] std::string text() const;
};

using Status = std::expected<void, JsonError>;
template <class T>
using Expected = std::expected<T, JsonError>;

/// A failure without position, for the value readers and for content errors of text readers.
inline std::unexpected<JsonError> failure(std::string message) {
  return std::unexpected<JsonError>(JsonError{std::move(message)});
}

/// A number as the JSON text wrote it: an integer without fraction or exponent is kept as an
/// unsigned (non-negative) or signed (negative) 64-bit integer; every other number, an integer
/// beyond the 64-bit ranges and "-0" included, is floating point.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, signed_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

class Reader {
 public:
  /// The cursor starts at the first byte of `text`; the text must outlive the reader.
  explicit Reader(std::string_view text) : data_(text) {}
  explicit Reader(const char* text) : data_(text) {}
  explicit Reader(std::string&&) = delete;  // the text would die before the reader

  // --- position and whitespace ------------------------------------------------------------
  /// The next byte without consuming it, or -1 at the end.
  [[nodiscard]] int peek() const {
    return index_ < data_.size() ? static_cast<unsigned char>(data_[index_]) : -1;
  }
  /// Skips blanks, tabs, line feeds and carriage returns; returns `peek()`.
  int skip_whitespace();
  /// Consumes the byte that `peek()` returned.
  void eat() { ++index_; }
  [[nodiscard]] std::size_t offset() const { return index_; }
  [[nodiscard]] std::string_view text() const { return data_; }

  /// Error positioned at the last byte consumed.
  [[nodiscard]] JsonError error(ErrorCode code) const;
  /// Error positioned at the byte being looked at (the last byte when at the end).
  [[nodiscard]] JsonError peek_error(ErrorCode code) const;
  /// Gives a position-less error the cursor's current position; positioned errors pass as they are.
  [[nodiscard]] JsonError fix(JsonError error) const;
  [[nodiscard]] std::unexpected<JsonError> fail_here(std::string message) const {
    return std::unexpected<JsonError>(fix(JsonError{std::move(message)}));
  }

  /// After a whole document: only whitespace may follow ("trailing characters" otherwise).
  Status end();

  // --- scalars ----------------------------------------------------------------------------
  /// Reads a JSON string value (whitespace first). Anything else fails with
  /// "invalid type: …, expected {expected}". The view stays valid until the next string read.
  Expected<std::string_view> read_string(std::string_view expected = "a string");
  /// Reads `true` or `false`; anything else fails with "invalid type: …, expected {expected}".
  Expected<bool> read_bool(std::string_view expected = "a boolean");
  /// Reads a JSON number; anything else fails with "invalid type: …, expected {expected}". The
  /// caller checks the kind and range and reports through `fail_here` (the cursor is just
  /// behind the number).
  Expected<Number> read_number(std::string_view expected);
  /// True (and consumed) when the next value is `null`; false when another value follows.
  Expected<bool> read_null();
  /// Reads `null`; anything else fails with "invalid type: …, expected {expected}".
  Status read_unit(std::string_view expected);
  /// Skips one well-formed value of any depth (whitespace first).
  Status skip_value();
  /// Moves past one value after checking it as reading it would (the nesting limit, string
  /// escapes and UTF-8, number ranges), with the same error at the same place, without building
  /// anything: for a reader that keeps only part of a document yet must accept exactly the
  /// documents a full read accepts.
  Status check_value();

  // --- containers -------------------------------------------------------------------------
  /// Counts one more open array or object: fails with "recursion limit exceeded" at the
  /// 128th level. Pair each successful call with `leave()`.
  Status enter();
  void leave() { ++remaining_depth_; }
  /// Moves to the next element of an open array: false at its closing bracket (not consumed).
  /// `first` starts true for each array.
  Expected<bool> next_element(bool& first);
  /// Consumes the closing bracket, failing on surplus elements ("trailing characters",
  /// "trailing comma").
  Status end_array();
  /// Moves to the next key of an open object and reads it (unescaped): nullopt at the closing
  /// brace (not consumed). The view stays valid until the next string read.
  Expected<std::optional<std::string_view>> next_key(bool& first);
  /// Consumes the colon after a key.
  Status read_colon();
  /// Consumes the closing brace.
  Status end_object();

  /// The invalid-type error for the value at the cursor: reads that value to describe it
  /// ("string \"5\"", "floating point `1.0`", "sequence" …), or fails on its syntax.
  JsonError invalid_type_here(std::string_view expected);

 private:
  Expected<Number> parse_integer(bool positive);
  Expected<Number> parse_after_digits(std::size_t start, bool positive, std::uint64_t value,
                                      bool fits);
  Expected<double> parse_float_text(std::size_t start, bool positive, bool exp_overflow,
                                    bool zero_significand);
  Status parse_ident(std::string_view rest);
  Expected<std::string_view> parse_str();
  Status parse_escape();
  Expected<std::uint16_t> decode_hex_escape();
  Status ignore_str();
  Status ignore_number();
  Status skip(bool as_read);
  [[nodiscard]] JsonError error_at(std::size_t index, ErrorCode code) const;

  std::string_view data_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  std::string scratch_;
};

/// "invalid type: {unexpected}, expected {expected}".
std::string invalid_type(std::string_view unexpected, std::string_view expected);
/// "invalid value: {unexpected}, expected {expected}".
std::string invalid_value(std::string_view unexpected, std::string_view expected);
/// "invalid length {length}, expected {expected}".
std::string invalid_length(std::size_t length, std::string_view expected);
/// "missing field `{key}`".
std::string missing_field(std::string_view key);
/// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);
/// "unknown variant `{text}`, expected …" listing `names` in order ("there are no variants"
/// for none, "`a`" for one, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more).
std::string unknown_variant(std::string_view text, const std::string_view* names,
                            std::size_t count);
/// "unknown field `{key}`, expected …" listing the accepted `names` in declared order, in the
/// same forms as `unknown_variant` ("there are no fields" for none).
std::string unknown_field(std::string_view key, const std::string_view* names, std::size_t count);
/// "data did not match any variant of untagged enum {name}".
std::string untagged_mismatch(std::string_view name);

/// How a found value is named in messages.
std::string unexpected_integer(std::uint64_t value);
std::string unexpected_integer(std::int64_t value);
std::string unexpected_float(double value);            ///< "floating point `1.0`"
std::string unexpected_string(std::string_view text);  ///< "string \"a\\\"b\""
std::string unexpected_number(const Number& number);

/// The text in double quotes as a quoted literal: `"` and `\` escaped, \t \r \n and \0 short,
/// other control characters as \u{hex}; everything else as it is.
std::string quote_literal(std::string_view text);

}  // namespace velkor::json
