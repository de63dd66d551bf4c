#include "util/secret_match.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "util/folded_text.hpp"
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

// The length of the white space character at `at` (ASCII white space or a no-break space, as
// a page's text holds them between two elements), or 0.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
  return c == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0' ? 2 : 0;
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

// The value with each character in its simple upper case: a page in ISO-8859-1 that shows a
// value in capitals sends those bytes, which no folding of UTF-8 brings back to the value's.
std::string simple_upper(std::string_view value) {
  std::string out;
  for (std::size_t pos = 0; pos < value.size();)
    append_scalar(out, static_cast<char32_t>(utf8proc_toupper(
                           static_cast<utf8proc_int32_t>(next_scalar(value, pos)))));
  return out;
}

// The length of the mask character at `at` (a bullet, a black circle, a middle dot or an
// asterisk, as a page writes the hidden rest of a value), or 0.
std::size_t mask_char_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  if (rest.starts_with('*')) return 1;
  if (rest.starts_with("\xC2\xB7")) return 2;
  if (rest.starts_with("\xE2\x80\xA2") || rest.starts_with("\xE2\x97\x8F")) return 3;
  return 0;
}

// Whether the text shows a secret cut short after `at`: an ellipsis follows, or a run of two
// or more mask characters (the page hides the rest: "Key-x7Qm••••••••"), after white space or
// at once. One asterisk alone is a page's own mark (a required field's "Password *").
bool cut_short_at(std::string_view text, std::size_t at) {
  for (std::size_t w; at < text.size() && (w = white_space_at(text, at)) != 0;) at += w;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("\xE2\x80\xA6") || rest.starts_with("...")) return true;
  int masks = 0;
  while (at < text.size()) {
    std::size_t w = mask_char_at(text, at);
    if (w != 0) {
      if (++masks >= 2) return true;
      at += w;
      continue;
    }
    if (masks == 0 || (w = white_space_at(text, at)) == 0) break;
    at += w;
  }
  return false;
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
      const std::string key = folded(spelling);
      const std::size_t key_bytes = first_scalars(key, kSecretPrefixChars).size();
      add_spelling(key, has_beginnings ? key_bytes : key.size(), false);
    }
    // What a text's escapes decode to when its page encoded the value in ISO-8859-1, as it is
    // and in capitals.
    for (const std::string& cased : {value, simple_upper(value)}) {
      if (const auto latin1 = latin1_bytes(cased)) {
        const std::string key = folded(*latin1);
        add_spelling(key, has_beginnings ? kSecretPrefixChars : key.size(), true);
      }
    }
  }
}

void SecretMatcher::add_spelling(std::string_view spelling, std::size_t min_bytes,
                                 bool byte_chars) {
  if (nodes_.empty()) nodes_.emplace_back();
  std::uint32_t node = 0;
  for (std::size_t depth = 1; depth <= spelling.size(); ++depth) {
    const auto byte = static_cast<unsigned char>(spelling[depth - 1]);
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

std::vector<SecretMatcher::Span> SecretMatcher::find_spans(
    std::string_view text, Reach reach,
    const std::function<bool(std::size_t, std::size_t)>& spared) const {
  std::vector<Span> spans;
  if (empty()) return spans;
  const std::size_t n = text.size();
  // The walks still to go from one place: a node and the text's next byte.
  std::vector<std::pair<std::uint32_t, std::size_t>> walks;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t whole = 0;      // the longest whole spelling from here
    std::size_t beginning = 0;  // the longest beginning (or whole spelling) from here
    walks.clear();
    if (const std::uint32_t node = first_[static_cast<unsigned char>(text[i])]; node != 0)
      walks.emplace_back(node, i + 1);
    // A run of white space the spelling does not hold is passed over between two of its
    // characters, as the page tree joins two elements with a space. Where one spelling holds
    // the white space and another goes on after it, both are walked: the value that holds it
    // must not hide the whole value that does not.
    while (!walks.empty()) {
      auto [node, at] = walks.back();
      walks.pop_back();
      for (; node != 0; ++at) {
        const Node& here = nodes_[node];
        if (here.whole) whole = std::max(whole, at - i);
        if (here.beginning || here.whole) beginning = std::max(beginning, at - i);
        if (at >= n) break;
        std::uint32_t next = child(node, static_cast<unsigned char>(text[at]));
        if (white_space_at(text, at) != 0) {
          std::size_t after = at;
          for (std::size_t w; after < n && (w = white_space_at(text, after)) != 0;) after += w;
          const std::uint32_t past =
              after < n ? child(node, static_cast<unsigned char>(text[after])) : 0;
          if (past != 0 && next == 0) {
            next = past;
            at = after;
          } else if (past != 0) {
            walks.emplace_back(past, after + 1);
          }
        }
        node = next;
      }
    }
    std::size_t best = whole;
    if (beginning > whole) {
      const bool counts = reach == Reach::beginnings ||
                          (reach == Reach::cut_beginnings && cut_short_at(text, i + beginning));
      if (counts && !(spared && spared(i, i + beginning))) best = beginning;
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

bool SecretMatcher::mask(std::string& text, std::string_view mask, Reach reach,
                         std::span<const Place> own_places) const {
  if (empty()) return false;
  // Whether a beginning found between two places of the original lies inside an own place.
  const auto inside_own = [&own_places](std::size_t begin, std::size_t end) {
    return std::any_of(own_places.begin(), own_places.end(),
                       [&](const Place& own) { return own.begin <= begin && end <= own.end; });
  };
  // The search reads the text folded (case and normal form aside), and each place it finds is
  // led back to the text as it was.
  const FoldedText plain = fold_text(text);
  std::function<bool(std::size_t, std::size_t)> spared_plain;
  if (!own_places.empty())
    spared_plain = [&](std::size_t begin, std::size_t end) {
      return inside_own(plain.original_begin(begin), plain.original_end(end));
    };
  std::vector<Span> spans;
  for (const Span& span : find_spans(plain.text, reach, spared_plain))
    spans.push_back({plain.original_begin(span.begin), plain.original_end(span.end)});
  // Escapes are matched by the bytes they stand for: whatever the case of their digits, the
  // characters a page chose to escape, or the charset it encoded in.
  if (const auto decoded = percent_decoded(text)) {
    const FoldedText bytes = fold_text(decoded->bytes);
    std::function<bool(std::size_t, std::size_t)> spared_decoded;
    if (!own_places.empty())
      spared_decoded = [&](std::size_t begin, std::size_t end) {
        return inside_own(decoded->starts[bytes.original_begin(begin)],
                          decoded->starts[bytes.original_end(end)]);
      };
    const std::vector<Span> found = find_spans(bytes.text, reach, spared_decoded);
    if (!found.empty()) {
      for (const Span& span : found)
        spans.push_back({decoded->starts[bytes.original_begin(span.begin)],
                         decoded->starts[bytes.original_end(span.end)]});
      std::sort(spans.begin(), spans.end(),
                [](const Span& a, const Span& b) { return a.begin < b.begin; });
    }
  }
  std::vector<Span> joined;
  for (const Span& span : spans) {
    if (!joined.empty() && span.begin < joined.back().end) {
      joined.back().end = std::max(joined.back().end, span.end);
    } else {
      joined.push_back(span);
    }
  }
  if (joined.empty()) return false;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Span& span : joined) {
    out.append(text, copied, span.begin - copied);
    out.append(mask);
    copied = span.end;
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

std::string SecretMatcher::masked(std::string_view text, std::string_view mask, Reach reach,
                                  std::span<const Place> own_places) const {
  std::string out(text);
  this->mask(out, mask, reach, own_places);
  return out;
}

}  // namespace velkor::util
