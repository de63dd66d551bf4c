#include "util/text.hpp"

#include <algorithm>

#include "util/unicode.hpp"

namespace velkor::util {
namespace {

// Decodes one scalar value at `i`; returns its length, or 0 for an invalid sequence
// (then `error_len` says how many bytes form the bad sequence, 0 for a truncated end).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp, std::size_t& error_len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c0 = b(0);
  error_len = 1;
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  std::size_t len;
  char32_t min;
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
      error_len = 0;
      return 0;
    }
    const unsigned char ck = b(k);
    if ((ck & 0xC0) != 0x80) {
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

bool removed_by_clip(char32_t c, bool keep_line_breaks) {
  if (c <= 0x1F) return !(keep_line_breaks && (c == 0x09 || c == 0x0A));
  if (c >= 0x7F && c <= 0x9F) return true;
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes, Utf8Error* error) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode(bytes, i, cp, bad);
    if (n == 0) {
      if (error) *error = Utf8Error{i, bad};
      return false;
    }
    i += n;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool replace_all(std::string& text, std::string_view needle, std::string_view with) {
  if (needle.empty()) return false;
  bool changed = false;
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    text.replace(pos, needle.size(), with);
    pos += with.size();
    changed = true;
  }
  return changed;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode(bytes, i, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad == 0 ? bytes.size() - i : bad;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string clip_text(std::string_view text, std::size_t max_chars, bool keep_line_breaks) {
  // Most texts are short printable ASCII: those come back as they are, without decoding.
  if (text.size() <= max_chars) {
    bool plain = true;
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if ((b < 0x20 || b > 0x7E) && !(keep_line_breaks && (b == '\t' || b == '\n'))) {
        plain = false;
        break;
      }
    }
    if (plain) return std::string(text);
  }
  std::string out;
  out.reserve(std::min(text.size(), max_chars > SIZE_MAX / 4 ? SIZE_MAX : 4 * max_chars));
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode(text, i, cp, bad);
    if (n == 0) {
      cp = 0xFFFD;
      n = bad == 0 ? text.size() - i : bad;
    }
    i += n;
    if (removed_by_clip(cp, keep_line_breaks)) continue;
    if (kept == max_chars) {
      out += "\xE2\x80\xA6";
      break;
    }
    append_scalar(out, cp);
    ++kept;
  }
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string json_quote_string(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::variant<std::string, Utf8Failure> utf8_string_from_bytes(std::string bytes) {
  Utf8Error error;
  if (is_valid_utf8(bytes, &error)) return bytes;
  return Utf8Failure{std::move(bytes), error};
}

std::string lf_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace velkor::util
