#include "util/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/unicode.hpp"

namespace velkor::util {
namespace {

// The joiners and direction marks (U+200C to U+200F) are not among the characters dropped:
// they are part of what is written (a joined emoji, a Persian word, the marks `Intl` puts in an
// Arabic date), so a name or a quoted text without them misquotes it. None of them can start an
// escape sequence or reorder text beyond its own neighbours, as an override or an isolate can.
bool removed_by_clip(char32_t c, bool keep_line_breaks) {
  if (c <= 0x1F) return !(keep_line_breaks && (c == 0x09 || c == 0x0A));
  if (c >= 0x7F && c <= 0x9F) return true;
  return c == 0x200B || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Whether `text` at `i` (just after an ESC) holds a whole "[…m" that resets the style or sets
// only bold, dim, or red, green, yellow or magenta text; its length when it does, else 0.
std::size_t plain_colour_length(std::string_view text, std::size_t i) {
  if (i >= text.size() || text[i] != '[') return 0;
  const std::size_t end = text.find('m', i);
  if (end == std::string_view::npos) return 0;
  std::string_view params = text.substr(i + 1, end - i - 1);
  while (true) {
    const std::size_t cut = params.find(';');
    const std::string_view p = params.substr(0, cut);
    if (p != "0" && p != "1" && p != "2" && p != "31" && p != "32" && p != "33" && p != "35")
      return 0;
    if (cut == std::string_view::npos) return end + 1 - i;
    params.remove_prefix(cut + 1);
  }
}

// Printable ASCII throughout (with tabs and line feeds when they are kept): such a text comes
// back from the cleaning as it is, without being decoded.
bool printable_ascii(std::string_view text, bool keep_line_breaks) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && !(keep_line_breaks && (b == '\t' || b == '\n'))) return false;
  }
  return true;
}

// The scalar at `i`, or U+FFFD for a broken sequence, which is stepped over whole; `i` moves
// past what was read.
char32_t next_lossy_scalar(std::string_view text, std::size_t& i) {
  char32_t cp;
  std::size_t bad;
  std::size_t n = decode_scalar(text, i, cp, bad);
  if (n == 0) {
    cp = 0xFFFD;
    n = bad == 0 ? text.size() - i : bad;
  }
  i += n;
  return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes, Utf8Error* error) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Most text is ASCII: eight bytes without a high bit are passed at once.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode_scalar(bytes, i, cp, bad);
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

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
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
    const std::size_t n = decode_scalar(bytes, i, cp, bad);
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
    if (printable_ascii(text, keep_line_breaks)) return std::string(text);
  }
  std::string out;
  out.reserve(std::min(text.size(), max_chars > SIZE_MAX / 4 ? SIZE_MAX : 4 * max_chars));
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = next_lossy_scalar(text, i);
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

std::string terminal_text(std::string_view text, bool keep_colours) {
  if (printable_ascii(text, true)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = next_lossy_scalar(text, i);
    if (cp == 0x1B && keep_colours) {
      if (const std::size_t colour = plain_colour_length(text, i)) {
        out += '\x1b';
        out.append(text.substr(i, colour));
        i += colour;
        continue;
      }
    }
    if (!removed_by_clip(cp, true)) append_scalar(out, cp);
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

void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.substr(run));
}

std::string json_quote_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_json_escaped(out, text);
  out += '"';
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    const bool allowed = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (allowed) append_scalar(out, c);
  }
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
