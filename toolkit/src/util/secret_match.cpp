#include "util/secret_match.hpp"

#include <algorithm>
#include <optional>

#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::util {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The hexadecimal digits of every percent escape in lower case.
std::string lower_hex_escapes(std::string text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    for (std::size_t j = i + 1; j <= i + 2; ++j)
      if (text[j] >= 'A' && text[j] <= 'F') text[j] = static_cast<char>(text[j] - 'A' + 'a');
    i += 2;
  }
  return text;
}

std::string json_escaped(std::string_view value) {
  std::string out;
  append_json_escaped(out, value);
  return out;
}

// What an HTML writer escapes beside "&": the angle brackets or not, and how the quotes are
// written (empty: as they are).
struct HtmlEscapes {
  bool angles = true;
  std::string_view double_quote;
  std::string_view single_quote;
};

std::string html_escaped(std::string_view value, const HtmlEscapes& escapes) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '&') {
      out += "&amp;";
    } else if (escapes.angles && c == '<') {
      out += "&lt;";
    } else if (escapes.angles && c == '>') {
      out += "&gt;";
    } else if (c == '"' && !escapes.double_quote.empty()) {
      out += escapes.double_quote;
    } else if (c == '\'' && !escapes.single_quote.empty()) {
      out += escapes.single_quote;
    } else {
      out += c;
    }
  }
  return out;
}

// A backslash before every double quote and backslash, as the page tree quotes a name.
std::string tree_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Each run of white space as one space, as the page tree cleans a name before it quotes it.
std::string white_space_as_spaces(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool in_run = false;
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(value, pos);
    if (is_white_space(c)) {
      if (!in_run) out += ' ';
      in_run = true;
      continue;
    }
    in_run = false;
    out.append(value.substr(start, pos - start));
  }
  return out;
}

// The value in ISO-8859-1, one byte per character, as a page in that charset sends it; none
// when a character lies outside it or when every character is ASCII (the bytes are then the
// UTF-8 ones).
std::optional<std::string> latin1_bytes(std::string_view value) {
  std::string out;
  bool beyond_ascii = false;
  for (std::size_t pos = 0; pos < value.size();) {
    const char32_t c = next_scalar(value, pos);
    if (c > 0xFF) return std::nullopt;
    beyond_ascii = beyond_ascii || c > 0x7F;
    out += static_cast<char>(static_cast<unsigned char>(c));
  }
  if (!beyond_ascii) return std::nullopt;
  return out;
}

// Spellings are kept and searched with ASCII letters in lower case: a page that shows a value
// in capitals (text-transform, a badge) hands it on in capitals, and a value is no less a
// secret for it. Bytes of UTF-8 sequences are all above 0x7F and stay as they are.
unsigned char folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_escape(std::string_view text, std::size_t i) {
  return text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
         hex_digit_value(text[i + 2]) >= 0;
}

// The text with every percent escape as the byte it stands for and every "+" as a space (a
// form's spelling of it), whatever the case of its digits or the charset of its page; `starts`
// holds where each byte of the result begins in the text, and the text's length at the end.
struct DecodedText {
  std::string bytes;
  std::vector<std::size_t> starts;
};

std::optional<DecodedText> percent_decoded(std::string_view text) {
  bool any = false;
  for (std::size_t i = 0; i < text.size() && !any; ++i) any = starts_escape(text, i);
  if (!any) return std::nullopt;
  DecodedText out;
  out.bytes.reserve(text.size());
  out.starts.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    out.starts.push_back(i);
    if (starts_escape(text, i)) {
      out.bytes +=
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 3;
    } else {
      out.bytes += text[i] == '+' ? ' ' : text[i];
      ++i;
    }
  }
  out.starts.push_back(text.size());
  return out;
}

}  // namespace

std::vector<std::string> secret_spellings(std::string_view value) {
  std::vector<std::string> out;
  const auto add = [&out](std::string spelling) {
    if (std::find(out.begin(), out.end(), spelling) == out.end())
      out.push_back(std::move(spelling));
  };
  add(std::string(value));
  for (const std::string& encoded : {component_percent_encode(value), form_urlencode(value)}) {
    add(encoded);
    add(lower_hex_escapes(encoded));
  }
  add(json_escaped(value));
  // A text node as the DOM writes it; an attribute value, with the angle brackets (as recent
  // browsers write it) and without; every special character (as this program writes HTML).
  add(html_escaped(value, {}));
  add(html_escaped(value, {true, "&quot;", {}}));
  add(html_escaped(value, {false, "&quot;", {}}));
  add(html_escaped(value, {true, "&quot;", "&#39;"}));
  add(html_escaped(value, {true, "&quot;", "&#x27;"}));
  add(tree_quoted(value));
  add(tree_quoted(white_space_as_spaces(value)));
  // A page in ISO-8859-1 sends its forms with one escape per character ("Z%E9" for "Zé").
  if (const auto latin1 = latin1_bytes(value)) {
    for (const std::string& encoded :
         {component_percent_encode(*latin1), form_urlencode(*latin1)}) {
      add(encoded);
      add(lower_hex_escapes(encoded));
    }
  }
  return out;
}

SecretMatcher::SecretMatcher(const std::vector<std::string>& values) {
  for (const auto& value : values) {
    if (value.empty()) continue;
    const bool has_beginnings = scalar_count(value) >= kSecretPrefixMinValueChars;
    for (const std::string& spelling : secret_spellings(value)) {
      const std::size_t key_bytes = first_scalars(spelling, kSecretPrefixChars).size();
      add_spelling(spelling, has_beginnings ? key_bytes : spelling.size(), false);
    }
    // What a text's escapes decode to when its page encoded the value in ISO-8859-1.
    if (const auto latin1 = latin1_bytes(value))
      add_spelling(*latin1, has_beginnings ? kSecretPrefixChars : latin1->size(), true);
  }
}

void SecretMatcher::add_spelling(std::string_view spelling, std::size_t min_bytes,
                                 bool byte_chars) {
  if (nodes_.empty()) nodes_.emplace_back();
  std::uint32_t node = 0;
  for (std::size_t depth = 1; depth <= spelling.size(); ++depth) {
    const auto byte = folded(spelling[depth - 1]);
    std::uint32_t next = child(node, byte);
    if (next == 0) {
      next = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
      if (node == 0) first_[byte] = next;
      nodes_[node].next.emplace_back(byte, next);
    }
    node = next;
    // A beginning ends between two characters of the spelling.
    const bool boundary =
        byte_chars || depth == spelling.size() || !is_continuation(spelling[depth]);
    if (depth >= min_bytes && boundary) nodes_[node].beginning = true;
  }
  nodes_[node].whole = true;
}

std::uint32_t SecretMatcher::child(std::uint32_t node, unsigned char byte) const {
  if (node == 0) return first_[byte];
  for (const auto& [b, next] : nodes_[node].next)
    if (b == byte) return next;
  return 0;
}

std::vector<SecretMatcher::Span> SecretMatcher::find_spans(std::string_view text,
                                                           Reach reach) const {
  std::vector<Span> spans;
  if (empty()) return spans;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t best = 0;
    std::uint32_t node = first_[folded(text[i])];
    // `at` is the text's next byte; a run of white space the spelling does not hold is passed
    // over between two of its characters, as the page tree joins two elements with a space.
    for (std::size_t at = i + 1; node != 0; ++at) {
      const Node& here = nodes_[node];
      if (reach == Reach::beginnings ? here.beginning || here.whole : here.whole) best = at - i;
      if (at >= n) break;
      std::uint32_t next = child(node, folded(text[at]));
      if (next == 0 && is_ascii_white_space(text[at])) {
        std::size_t after = at;
        while (after < n && is_ascii_white_space(text[after])) ++after;
        if (after < n) next = child(node, folded(text[after]));
        if (next != 0) at = after;
      }
      node = next;
    }
    if (best == 0) continue;
    const std::size_t end = i + best;
    if (!spans.empty() && i < spans.back().end) {
      spans.back().end = std::max(spans.back().end, end);
    } else {
      spans.push_back({i, end});
    }
  }
  return spans;
}

bool SecretMatcher::mask(std::string& text, std::string_view mask, Reach reach) const {
  std::vector<Span> spans = find_spans(text, reach);
  // Escapes are matched by the bytes they stand for: whatever the case of their digits, the
  // characters a page chose to escape, or the charset it encoded in.
  if (const auto decoded = empty() ? std::nullopt : percent_decoded(text)) {
    const std::vector<Span> found = find_spans(decoded->bytes, reach);
    if (!found.empty()) {
      for (const Span& span : found)
        spans.push_back({decoded->starts[span.begin], decoded->starts[span.end]});
      std::sort(spans.begin(), spans.end(),
                [](const Span& a, const Span& b) { return a.begin < b.begin; });
      std::vector<Span> joined;
      for (const Span& span : spans) {
        if (!joined.empty() && span.begin < joined.back().end) {
          joined.back().end = std::max(joined.back().end, span.end);
        } else {
          joined.push_back(span);
        }
      }
      spans = std::move(joined);
    }
  }
  if (spans.empty()) return false;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Span& span : spans) {
    out.append(text, copied, span.begin - copied);
    out.append(mask);
    copied = span.end;
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

std::string SecretMatcher::masked(std::string_view text, std::string_view mask) const {
  std::string out(text);
  this->mask(out, mask);
  return out;
}

}  // namespace velkor::util
