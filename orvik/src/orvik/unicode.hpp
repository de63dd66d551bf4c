#pragma once
// Character-level helpers of the deriver: walking UTF-8 by scalar value, Unicode White_Space,
// Alphabetic and numeric characters, and full lower-casing. Page texts are already valid UTF-8
// when they reach these (derive_page repairs its input first); an invalid byte still reads as
// U+FFFD and never stops a walk.
#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::orvik {

/// `next_char` for a character that is not ASCII.
char32_t next_char_multibyte(std::string_view text, std::size_t& pos);

/// Decodes the scalar value at `pos` and moves `pos` past it (one byte for an invalid sequence,
/// which reads as U+FFFD). `pos` must be inside `text`.
inline char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  return next_char_multibyte(text, pos);
}

/// Appends the UTF-8 form of a scalar value.
void append_char(std::string& out, char32_t c);

/// The number of scalar values.
std::size_t char_count(std::string_view text);

/// True when the text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

/// A copy with each invalid sequence as U+FFFD.
std::string lossy_utf8(std::string_view text);

/// Unicode White_Space.
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// The text without White_Space at both ends / at its end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

/// Unicode Alphabetic, or a numeric category (Nd, Nl, No).
bool is_letter_or_digit(char32_t c);

/// Appends the full lower-case mapping of one character, without context (Σ gives σ).
void append_lower(std::string& out, char32_t c);

/// Full lower-casing of a text, with the final-sigma rule (a word-final Σ gives ς).
std::string lowercase_full(std::string_view text);

/// ASCII letters lower-cased / upper-cased; every other byte kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_alnum(char c);

}  // namespace velkor::orvik
