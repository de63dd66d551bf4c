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

// The capitals whose case folding is two characters but that Unicode also folds to one (the
// "S" lines of its folding table): the sharp s capital and the Greek capitals with a
// subscript iota. Their one-character folding is their lower case.
bool has_short_folding(char32_t c) {
  return c == 0x1E9E || (c >= 0x1F88 && c <= 0x1F8F) || (c >= 0x1F98 && c <= 0x1F9F) ||
         (c >= 0x1FA8 && c <= 0x1FAF) || c == 0x1FBC || c == 0x1FCC || c == 0x1FFC;
}

// Whether NFC may write the character otherwise when it stands alone: it has a canonical
// decomposition (most accented letters recompose to themselves; singletons and excluded
// compositions do not).
bool may_change_alone(char32_t c) {
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  return p->decomp_seqindex != UINT16_MAX && p->decomp_type == 0;
}

// NFC of a few characters that make one unit of composition, written to `out`.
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

char32_t simple_case_fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  utf8proc_int32_t folded[4];
  int boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded, 4,
                                                     UTF8PROC_CASEFOLD, &boundclass);
  if (n == 1) return static_cast<char32_t>(folded[0]);
  if (has_short_folding(c))
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return c;
}

bool is_invisible_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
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

// What folding needs to know of one character: its simple case folding, whether it joins the
// character before it, whether NFC may write it otherwise alone, and whether nobody sees it.
struct CharFacts {
  char32_t fold = 0;
  bool joins = false;
  bool may_change = false;
  bool invisible = false;
};

CharFacts facts_of(char32_t c) {
  return {simple_case_fold(c), joins_previous(c), may_change_alone(c), is_invisible_format(c)};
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

CharFacts char_facts(char32_t c) {
  return c < kTabled ? tabled_facts(c) : facts_of(c);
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
    const CharFacts facts = char_facts(c);
    // A character nobody sees reads as none: a page may put one inside a value.
    if (facts.invisible) {
      out.runs.push_back({out.text.size(), out.text.size(), i, i + len});
      i += len;
      continue;
    }
    // The unit: this character, or the one before it that it joins, and every one after it
    // that joins it.
    std::size_t begin = i;
    std::size_t end = i + len;
    std::size_t chars = 1;
    bool may_change = facts.may_change;
    unit.clear();
    if (facts.joins && i > 0 && static_cast<unsigned char>(text[i - 1]) < 0x80 &&
        !out.text.empty()) {
      // The ASCII letter the mark belongs to was written already: it goes into the unit.
      out.text.pop_back();
      unit += kAsciiLower[static_cast<unsigned char>(text[i - 1])];
      begin = i - 1;
      ++chars;
    }
    append_scalar(unit, facts.fold);
    while (end < n && static_cast<unsigned char>(text[end]) >= 0x80) {
      char32_t next = 0;
      const std::size_t next_len = decode_scalar(text, end, next, bad);
      if (next_len == 0) break;
      const CharFacts next_facts = char_facts(next);
      if (!next_facts.joins) break;
      append_scalar(unit, next_facts.fold);
      end += next_len;
      ++chars;
    }
    const std::size_t folded_begin = out.text.size();
    if (chars == 1 && !may_change) {
      out.text += unit;
    } else {
      append_composed(out.text, unit);
    }
    const std::size_t folded_end = out.text.size();
    if (chars > 1 || folded_end - folded_begin != end - begin)
      out.runs.push_back({folded_begin, folded_end, begin, end});
    i = end;
  }
  return out;
}

std::string folded(std::string_view text) {
  return fold_text(text).text;
}

}  // namespace velkor::util
