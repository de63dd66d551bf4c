#pragma once
// Character-level text helpers: decoding UTF-8 by scalar value, Unicode white space, full
// lower-casing, and the quoted form in which messages show a name back to the user.
#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::util {

/// Decodes the scalar value that starts at `i` into `cp` and returns its length in bytes, or 0
/// for an invalid sequence; then `error_len` is the length of the bad sequence (its maximal
/// valid prefix, at least 1), or 0 when the text ends inside the sequence. `i` must be inside
/// `text`.
std::size_t decode_scalar(std::string_view text, std::size_t i, char32_t& cp,
                          std::size_t& error_len);

/// Decodes the scalar value that starts at `pos` and advances `pos` past it. An invalid
/// sequence yields U+FFFD and advances by one byte. `pos` must be inside `text`.
char32_t next_scalar(std::string_view text, std::size_t& pos);

/// Appends the UTF-8 form of a scalar value.
void append_scalar(std::string& out, char32_t c);

/// The number of scalar values (invalid bytes count one each).
std::size_t scalar_count(std::string_view text);

/// The first `max_chars` scalar values of the text (the whole text when it has fewer).
std::string_view first_scalars(std::string_view text, std::size_t max_chars);

/// Unicode White_Space.
bool is_white_space(char32_t c);
/// A decimal digit of any script (general category Nd).
bool is_decimal_digit(char32_t c);

/// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);
/// The text without Unicode white space at its start.
std::string_view trim_start_white_space(std::string_view text);
/// The text without Unicode white space at its end.
std::string_view trim_end_white_space(std::string_view text);

/// Full Unicode lower-casing (so "HASŁO" gives "hasło", and a word-final "Σ" gives "ς").
std::string lowercase_full(std::string_view text);

/// The text between double quotes with backslash escapes: `\"`, `\\`, `\t`, `\r`, `\n`,
/// `\0`, and `\u{hex}` for other control, format, separator and unassigned characters and
/// for every combining mark.
std::string quote_name(std::string_view text);

}  // namespace velkor::util
