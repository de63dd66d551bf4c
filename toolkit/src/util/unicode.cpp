/*
 * Decodes, encodes and classifies Unicode text held as UTF-8 bytes. decode_scalar is the strict
 * base that reports errors; next_scalar wraps it, turning errors into U+FFFD so that loops always
 * advance, and the counting, trimming, lower-casing and quoting functions walk text through it.
 * Character categories come from utf8proc, while white space and the special casing rules are
 * written out here. The trimming functions and first_scalars return views into their argument, so
 * its bytes must outlive the result.
 */
#include "util/unicode.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <vector>

namespace velkor::util {

// Returns the sequence's length, or 0 when it is broken, with error_len then giving the bytes to
// step over. The first byte is read unchecked, so `i` must be below s.size(). `cp` may hold a
// partial value after a failure.
std::size_t decode_scalar(std::string_view s, std::size_t i, char32_t& cp, std::size_t& error_len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c0 = b(0);
  error_len = 1;
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 upwards
  // would pass U+10FFFF, so none of them is accepted as a first byte.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      // Zero marks a sequence that was well-formed so far but cut off by the end of the buffer,
      // such as E2 82 alone; more bytes could still complete it.
      error_len = 0;
      return 0;
    }
    const unsigned char ck = b(k);
    if ((ck & 0xC0) != 0x80) {
      // The offending byte is left out of the error, since it may start a character: in E2 82 41
      // the error covers two bytes and "A" is decoded next.
      error_len = k;
      return 0;
    }
    cp = (cp << 6) | (ck & 0x3F);
    // Reject overlongs, surrogates and values past U+10FFFF as soon as the second byte shows them.
    if (k == 1) {
      if ((c0 == 0xE0 && ck < 0xA0) || (c0 == 0xED && ck > 0x9F) || (c0 == 0xF0 && ck < 0x90) ||
          (c0 == 0xF4 && ck > 0x8F)) {
        error_len = 1;
        return 0;
      }
    }
  }
  if (cp < min) return 0;
  return len;
}

char32_t next_scalar(std::string_view s, std::size_t& pos) {
  char32_t cp;
  std::size_t error_len;
  const std::size_t n = decode_scalar(s, pos, cp, error_len);
  if (n == 0) {
    // Steps one byte whatever error_len says, so E2 82 41 yields U+FFFD twice and then "A", where
    // utf8_lossy writes a single U+FFFD.
    ++pos;
    return 0xFFFD;
  }
  pos += n;
  return cp;
}

// Splits the value into six-bit groups behind a length-marking first byte: U+20AC becomes E2 82
// AC. The range is not checked, so callers must pass a scalar value.
void append_scalar(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_scalar(text, pos);
  return n;
}

// Cuts only between decoded characters, so a valid multi-byte character is never split; a shorter
// text comes back whole.
std::string_view first_scalars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) next_scalar(text, pos);
  return text.substr(0, pos);
}

bool is_decimal_digit(char32_t c) {
  if (c <= 0x7F) return c >= U'0' && c <= U'9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  return trim_end_white_space(trim_start_white_space(text));
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Decoding advances a copy, so `start` stays in front of the first character that is not white
    // space.
    std::size_t next = start;
    if (!is_white_space(next_scalar(text, next))) break;
    start = next;
  }
  return text.substr(start);
}

std::string_view trim_end_white_space(std::string_view text) {
  // Decoded from the front: a continuation byte alone cannot tell where its character starts.
  std::size_t end = 0;
  // `end` follows the last character that is not white space: for "a b " it stops at 3, keeping
  // the inner space. A text of white space alone gives an empty view.
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_white_space(next_scalar(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

namespace {

bool is_cased(char32_t c) {
  const auto cp = static_cast<utf8proc_int32_t>(c);
  return utf8proc_islower(cp) || utf8proc_isupper(cp) ||
         utf8proc_category(cp) == UTF8PROC_CATEGORY_LT;
}

// Characters the sigma rule looks through: with the apostrophe skipped, the sigma in "ΑΣ'Α" still
// has a letter after it and does not end the word.
bool is_case_ignorable(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return c == '\'' || c == '.' || c == ':' || c == 0xB7 || c == 0x2018 || c == 0x2019 ||
             c == 0x2024 || c == 0xFE52 || c == 0xFF07 || c == 0xFF0E;
  }
}

// A capital sigma that ends a word lower-cases to the final form (the one context-dependent
// rule of full lower-casing).
bool ends_word(const std::vector<char32_t>& s, std::size_t i) {
  // Needs a cased letter before the sigma and none after it, so "ΟΔΟΣ" ends in ς while a lone "Σ"
  // becomes σ.
  std::size_t k = i;
  bool before = false;
  while (k > 0) {
    --k;
    if (is_case_ignorable(s[k])) continue;
    before = is_cased(s[k]);
    break;
  }
  if (!before) return false;
  for (k = i + 1; k < s.size(); ++k) {
    if (is_case_ignorable(s[k])) continue;
    return !is_cased(s[k]);
  }
  return true;
}

}  // namespace

std::string lowercase_full(std::string_view text) {
  // Decoded in full first, because the sigma rule looks at neighbours in both directions. The byte
  // count is enough room, as each scalar takes at least one byte.
  std::vector<char32_t> scalars;
  scalars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) scalars.push_back(next_scalar(text, pos));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    // U+0130 is the one character whose full lower case has two scalar values.
    if (c == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    if (c == 0x3A3) {
      append_scalar(out, ends_word(scalars, i) ? 0x3C2 : 0x3C3);
      continue;
    }
    // This mapping gives one scalar for one and sees no context, so U+0130 and the capital sigma
    // must be handled before it.
    append_scalar(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::string quote_name(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    bool escape = false;
    if (c != ' ') {
      switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
          escape = true;
          break;
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
          // A combining mark joins the character before it, so "Pa\u0301y" and "Páy" would read
          // alike; written out, the two names that differ show the difference.
          escape = true;
          break;
        default:
          break;
      }
    }
    if (escape) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      append_scalar(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace velkor::util
