#pragma once
// Text helpers every subsystem shares: clipping shown or stored texts, hex, JSON quoting, XML
// escaping.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velkor::util {

/// Drops control characters and the invisible format characters that write nothing (the
/// zero-width space, bidirectional embeddings, overrides and isolates, the byte-order mark)
/// and keeps at most `max_chars` characters (Unicode scalar values), appending "…" when more
/// kept characters follow. Joiners and direction marks (U+200C to U+200F) stay. With
/// `keep_line_breaks`, tab and line feed stay. Invalid UTF-8 bytes count as U+FFFD.
std::string clip_text(std::string_view text, std::size_t max_chars, bool keep_line_breaks);

/// The one cleaning of every text from a project, a test or a page before a terminal shows
/// it: the characters `clip_text` drops (C0 and C1 controls, DEL, invisible format
/// characters) are dropped, so no escape sequence can begin; tab and line feed stay and nothing
/// is cut. Invalid UTF-8 bytes become U+FFFD. With `keep_colours`, the sequences "ESC [ … m"
/// that reset the style or set bold, dim, red, green, yellow or magenta text stay whole, so
/// that a reporter's own paint survives: a text can then colour itself with those and do
/// nothing else.
std::string terminal_text(std::string_view text, bool keep_colours = false);

/// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);

/// The text as a JSON string literal, quotes included; only `"`, `\` and U+0000–U+001F escaped.
std::string json_quote_string(std::string_view text);
/// Appends the text escaped as inside a JSON string literal (no quotes): `"`, `\`, \b \f \n \r
/// \t, other U+0000–U+001F as \u00xx; every other byte as it is. The one JSON escaper.
void append_json_escaped(std::string& out, std::string_view text);

/// Text made safe for XML content and attributes: XML's five special characters escaped, and the
/// characters XML 1.0 cannot carry (controls other than tab, line feed and carriage return;
/// surrogates, U+FFFE, U+FFFF) dropped. Invalid UTF-8 bytes count as U+FFFD.
std::string xml_escape(std::string_view text);

/// Where a buffer stops being UTF-8: the valid prefix length and the bad sequence's length.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;  ///< 0 when the buffer ends inside a sequence
};

/// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes, Utf8Error* error = nullptr);

/// The buffer itself when it is UTF-8; otherwise the untouched buffer and where it broke.
struct Utf8Failure {
  std::string bytes;
  Utf8Error error;
};
std::variant<std::string, Utf8Failure> utf8_string_from_bytes(std::string bytes);

/// ASCII letters lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);
/// ASCII letters upper-cased; every other byte kept.
std::string ascii_upper(std::string_view text);

/// Replaces every occurrence of `needle` (left to right, without overlap); whether any was.
bool replace_all(std::string& text, std::string_view needle, std::string_view with);

/// The text with every CR LF pair and every remaining CR turned into LF.
std::string lf_line_breaks(std::string_view text);

/// Decodes lossily: each invalid sequence becomes U+FFFD. Never fails.
std::string utf8_lossy(std::string_view bytes);

}  // namespace velkor::util
