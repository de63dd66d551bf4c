#include "util/folded_text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/unicode.hpp"

namespace velkor::util {
namespace {

// What folding asks of utf8proc for one character: its full case folding, its compatibility
// decomposition, and none at all for a default-ignorable one, applied again to each character
// that gives.
constexpr auto kFoldOptions = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT |
                                                             UTF8PROC_CASEFOLD | UTF8PROC_IGNORE);

// NFC of a few folded characters that make one unit of composition, written to `out`.
void append_composed(std::string& out, const std::string& unit) {
  utf8proc_uint8_t* composed = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(unit.data()),
                   static_cast<utf8proc_ssize_t>(unit.size()), &composed,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    out += unit;
  } else {
    out.append(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(n));
  }
  std::free(composed);
}

}  // namespace

void append_folded_pieces(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  // A Turkish page writes "i" in capitals as the dotted capital, and "I" in small letters as the
  // dotless one: each reads as the i it stands for wherever the page came from.
  if (c == 0x130 || c == 0x131) {
    out += 'i';
    return;
  }
  utf8proc_int32_t pieces[32];
  int boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), pieces, 32,
                                                     kFoldOptions, &boundclass);
  if (n < 0 || n > 32) {
    append_scalar(out, c);
    return;
  }
  for (utf8proc_ssize_t k = 0; k < n; ++k) append_scalar(out, static_cast<char32_t>(pieces[k]));
}

namespace {

// Folded pieces standing alone, composed: one piece is composed already; several may compose
// again (an accented capital folds to the small letter and its accent).
std::string composed_alone(std::string pieces) {
  char32_t only = 0;
  std::size_t bad = 0;
  if (pieces.empty() || decode_scalar(pieces, 0, only, bad) == pieces.size()) return pieces;
  std::string out;
  append_composed(out, pieces);
  return out;
}

}  // namespace

std::string folded_char(char32_t c) {
  std::string pieces;
  append_folded_pieces(pieces, c);
  return composed_alone(std::move(pieces));
}

bool is_default_ignorable(char32_t c) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->ignorable;
}

bool joins_previous(char32_t c) {
  if (c < 0x300) return false;
  if ((c >= 0x1161 && c <= 0x1175) || (c >= 0x11A8 && c <= 0x11C2)) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

std::size_t FoldedText::original_begin(std::size_t at) const {
  const auto after = std::upper_bound(
      runs.begin(), runs.end(), at, [](std::size_t a, const Run& r) { return a < r.folded_begin; });
  if (after == runs.begin()) return at;
  const Run& run = *(after - 1);
  if (at < run.folded_end) return run.begin;
  return at - run.folded_end + run.end;
}

std::size_t FoldedText::original_end(std::size_t at) const {
  const auto after = std::lower_bound(
      runs.begin(), runs.end(), at, [](const Run& r, std::size_t a) { return r.folded_begin < a; });
  if (after == runs.begin()) return at;
  const Run& run = *(after - 1);
  if (at <= run.folded_end) return run.end;
  return at - run.folded_end + run.end;
}

namespace {

// What folding needs to know of one character: its folded pieces (decomposed), the same
// composed when it stands alone, whether it joins the character before it, and whether it reads
// as none.
struct CharFacts {
  std::string pieces;
  std::string alone;
  bool joins = false;
  bool ignorable = false;
};

CharFacts facts_of(char32_t c) {
  CharFacts facts;
  append_folded_pieces(facts.pieces, c);
  facts.alone = composed_alone(facts.pieces);
  facts.joins = joins_previous(c);
  facts.ignorable = is_default_ignorable(c);
  return facts;
}

// The facts of the characters of two UTF-8 bytes (Latin, Greek, Cyrillic, Hebrew, Arabic …),
// which most texts beyond ASCII are made of, looked up once.
constexpr char32_t kTabled = 0x800;

const CharFacts& tabled_facts(char32_t c) {
  static const std::vector<CharFacts> table = [] {
    std::vector<CharFacts> t(kTabled);
    for (char32_t c = 0; c < kTabled; ++c) t[c] = facts_of(c);
    return t;
  }();
  return table[c];
}

constexpr std::array<char, 256> kAsciiLower = [] {
  std::array<char, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[static_cast<std::size_t>(b)] = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
  return t;
}();

// Where the run of ASCII bytes that starts at `i` ends, eight bytes at a time.
std::size_t ascii_run_end(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

FoldedText fold_text(std::string_view text) {
  FoldedText out;
  out.text.reserve(text.size());
  const std::size_t n = text.size();
  std::string unit;
  for (std::size_t i = 0; i < n;) {
    // A run of ASCII, folded in place; its last character waits when a mark joins it.
    const std::size_t ascii_end = ascii_run_end(text, i);
    if (ascii_end > i) {
      const std::size_t at = out.text.size();
      out.text.append(text.substr(i, ascii_end - i));
      for (auto it = out.text.begin() + static_cast<std::ptrdiff_t>(at); it != out.text.end(); ++it)
        *it = kAsciiLower[static_cast<unsigned char>(*it)];
      i = ascii_end;
      if (i >= n) break;
    }
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t len = decode_scalar(text, i, c, bad);
    if (len == 0) {
      // Not UTF-8 (a page's ISO-8859-1 bytes, once decoded): the bytes as they are.
      const std::size_t skip = bad == 0 ? n - i : bad;
      out.text.append(text.substr(i, skip));
      i += skip;
      continue;
    }
    CharFacts own;
    const CharFacts& facts = c < kTabled ? tabled_facts(c) : (own = facts_of(c));
    // A character nobody sees reads as none: a page may put one inside a value (a soft hyphen
    // where a narrow column breaks it, a word joiner, a zero-width space).
    if (facts.ignorable) {
      out.runs.push_back({out.text.size(), out.text.size(), i, i + len});
      i += len;
      continue;
    }
    // The unit: this character, or the one before it that it joins, and every one after it
    // that joins it.
    std::size_t begin = i;
    std::size_t end = i + len;
    std::size_t chars = 1;
    unit.clear();
    if (facts.joins && i > 0 && static_cast<unsigned char>(text[i - 1]) < 0x80 &&
        !out.text.empty()) {
      // The ASCII letter the mark belongs to was written already: it goes into the unit.
      out.text.pop_back();
      unit += kAsciiLower[static_cast<unsigned char>(text[i - 1])];
      begin = i - 1;
      ++chars;
    }
    unit += facts.pieces;
    while (end < n && static_cast<unsigned char>(text[end]) >= 0x80) {
      char32_t next = 0;
      const std::size_t next_len = decode_scalar(text, end, next, bad);
      if (next_len == 0) break;
      if (!joins_previous(next)) break;
      append_folded_pieces(unit, next);
      end += next_len;
      ++chars;
    }
    const std::size_t folded_begin = out.text.size();
    if (chars == 1) {
      out.text += facts.alone;
    } else {
      append_composed(out.text, unit);
    }
    const std::size_t folded_end = out.text.size();
    // A unit whose folded bytes do not stand one for one for its own (more characters, another
    // length, "ss" for the sharp s) leads back as a whole.
    if (chars > 1 || folded_end - folded_begin != end - begin ||
        (folded_end > folded_begin &&
         decode_scalar(out.text, folded_begin, c, bad) != folded_end - folded_begin))
      out.runs.push_back({folded_begin, folded_end, begin, end});
    i = end;
  }
  return out;
}

std::string folded(std::string_view text) {
  return fold_text(text).text;
}

}  // namespace velkor::util
