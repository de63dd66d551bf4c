/*
 * Finds and trims Unicode white space in UTF-8 text. Both searches rest on white_space_at, which
 * decodes one character with utf8proc and reports its length; invalid bytes count as not white.
 * Trimming returns a view into the caller's text.
 */
#include "util/white_space.hpp"

#include <utf8proc.h>

namespace velkor::util {
namespace {

// Length of the white-space character that starts at `i`, or 0 when none does.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &c);
  if (n <= 0 || !is_white_space(static_cast<char32_t>(c))) return 0;
  return static_cast<std::size_t>(n);
}

// Start of the UTF-8 character that ends at `end` (exclusive): the last lead byte before it.
std::size_t char_start_before(std::string_view text, std::size_t end) {
  // `end` must be above 0. U+3000 takes three bytes, so the loop steps back twice.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t find_white_space(std::string_view text) {
  // Stepping by bytes is enough: a continuation byte never decodes alone, so the A0 inside "à" is
  // not taken for U+00A0.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (white_space_at(text, i) > 0) return i;
  return std::string_view::npos;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = char_start_before(text, end);
    // The character must end exactly at `end`; a blank followed by a stray 0x80 has length 1, not
    // 2, and both stay.
    if (start < begin || white_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace velkor::util
