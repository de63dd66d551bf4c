/*
 * Decodes UTF-8 one scalar value at a time and builds validation, repair, trimming, character
 * classes and lower-casing on that walk. A walk keeps a byte position and hands it to next_char,
 * which passes whatever is not ASCII to next_char_multibyte and so to utf8proc; the position grows
 * on every call, failed decodes included, so the loops end. append_char is the reverse step, and
 * the functions that rewrite text pair the two. The only shared data is a constant table. The trim
 * functions return views into the caller's bytes, which must outlive them.
 */
#include "orvik/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace velkor::orvik {
namespace {

// The characters that are Alphabetic without being letters or letter numbers (the
// Other_Alphabetic marks and symbols: vowel signs, Hebrew and Arabic points, circled letters),
// for Unicode 15.0, the version of utf8proc's tables. utf8proc has no Alphabetic property.
constexpr std::array<std::pair<char32_t, char32_t>, 240> kOtherAlphabetic = {{
    {0x345, 0x345},     {0x5B0, 0x5BD},     {0x5BF, 0x5BF},     {0x5C1, 0x5C2},
    {0x5C4, 0x5C5},     {0x5C7, 0x5C7},     {0x610, 0x61A},     {0x64B, 0x657},
    {0x659, 0x65F},     {0x670, 0x670},     {0x6D6, 0x6DC},     {0x6E1, 0x6E4},
    {0x6E7, 0x6E8},     {0x6ED, 0x6ED},     {0x711, 0x711},     {0x730, 0x73F},
    {0x7A6, 0x7B0},     {0x816, 0x817},     {0x81B, 0x823},     {0x825, 0x827},
    {0x829, 0x82C},     {0x8D4, 0x8DF},     {0x8E3, 0x8E9},     {0x8F0, 0x903},
    {0x93A, 0x93B},     {0x93E, 0x94C},     {0x94E, 0x94F},     {0x955, 0x957},
    {0x962, 0x963},     {0x981, 0x983},     {0x9BE, 0x9C4},     {0x9C7, 0x9C8},
    {0x9CB, 0x9CC},     {0x9D7, 0x9D7},     {0x9E2, 0x9E3},     {0xA01, 0xA03},
    {0xA3E, 0xA42},     {0xA47, 0xA48},     {0xA4B, 0xA4C},     {0xA51, 0xA51},
    {0xA70, 0xA71},     {0xA75, 0xA75},     {0xA81, 0xA83},     {0xABE, 0xAC5},
    {0xAC7, 0xAC9},     {0xACB, 0xACC},     {0xAE2, 0xAE3},     {0xAFA, 0xAFC},
    {0xB01, 0xB03},     {0xB3E, 0xB44},     {0xB47, 0xB48},     {0xB4B, 0xB4C},
    {0xB56, 0xB57},     {0xB62, 0xB63},     {0xB82, 0xB82},     {0xBBE, 0xBC2},
    {0xBC6, 0xBC8},     {0xBCA, 0xBCC},     {0xBD7, 0xBD7},     {0xC00, 0xC04},
    {0xC3E, 0xC44},     {0xC46, 0xC48},     {0xC4A, 0xC4C},     {0xC55, 0xC56},
    {0xC62, 0xC63},     {0xC81, 0xC83},     {0xCBE, 0xCC4},     {0xCC6, 0xCC8},
    {0xCCA, 0xCCC},     {0xCD5, 0xCD6},     {0xCE2, 0xCE3},     {0xCF3, 0xCF3},
    {0xD00, 0xD03},     {0xD3E, 0xD44},     {0xD46, 0xD48},     {0xD4A, 0xD4C},
    {0xD57, 0xD57},     {0xD62, 0xD63},     {0xD81, 0xD83},     {0xDCF, 0xDD4},
    {0xDD6, 0xDD6},     {0xDD8, 0xDDF},     {0xDF2, 0xDF3},     {0xE31, 0xE31},
    {0xE34, 0xE3A},     {0xE4D, 0xE4D},     {0xEB1, 0xEB1},     {0xEB4, 0xEB9},
    {0xEBB, 0xEBC},     {0xECD, 0xECD},     {0xF71, 0xF83},     {0xF8D, 0xF97},
    {0xF99, 0xFBC},     {0x102B, 0x1036},   {0x1038, 0x1038},   {0x103B, 0x103E},
    {0x1056, 0x1059},   {0x105E, 0x1060},   {0x1062, 0x1064},   {0x1067, 0x106D},
    {0x1071, 0x1074},   {0x1082, 0x108D},   {0x108F, 0x108F},   {0x109A, 0x109D},
    {0x1712, 0x1713},   {0x1732, 0x1733},   {0x1752, 0x1753},   {0x1772, 0x1773},
    {0x17B6, 0x17C8},   {0x1885, 0x1886},   {0x18A9, 0x18A9},   {0x1920, 0x192B},
    {0x1930, 0x1938},   {0x1A17, 0x1A1B},   {0x1A55, 0x1A5E},   {0x1A61, 0x1A74},
    {0x1ABF, 0x1AC0},   {0x1ACC, 0x1ACE},   {0x1B00, 0x1B04},   {0x1B35, 0x1B43},
    {0x1B80, 0x1B82},   {0x1BA1, 0x1BA9},   {0x1BAC, 0x1BAD},   {0x1BE7, 0x1BF1},
    {0x1C24, 0x1C36},   {0x1DE7, 0x1DF4},   {0x24B6, 0x24E9},   {0x2DE0, 0x2DFF},
    {0xA674, 0xA67B},   {0xA69E, 0xA69F},   {0xA802, 0xA802},   {0xA80B, 0xA80B},
    {0xA823, 0xA827},   {0xA880, 0xA881},   {0xA8B4, 0xA8C3},   {0xA8C5, 0xA8C5},
    {0xA8FF, 0xA8FF},   {0xA926, 0xA92A},   {0xA947, 0xA952},   {0xA980, 0xA983},
    {0xA9B4, 0xA9BF},   {0xA9E5, 0xA9E5},   {0xAA29, 0xAA36},   {0xAA43, 0xAA43},
    {0xAA4C, 0xAA4D},   {0xAA7B, 0xAA7D},   {0xAAB0, 0xAAB0},   {0xAAB2, 0xAAB4},
    {0xAAB7, 0xAAB8},   {0xAABE, 0xAABE},   {0xAAEB, 0xAAEF},   {0xAAF5, 0xAAF5},
    {0xABE3, 0xABEA},   {0xFB1E, 0xFB1E},   {0x10376, 0x1037A}, {0x10A01, 0x10A03},
    {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC},
    {0x11000, 0x11002}, {0x11038, 0x11045}, {0x11073, 0x11074}, {0x11080, 0x11082},
    {0x110B0, 0x110B8}, {0x110C2, 0x110C2}, {0x11100, 0x11102}, {0x11127, 0x11132},
    {0x11145, 0x11146}, {0x11180, 0x11182}, {0x111B3, 0x111BF}, {0x111CE, 0x111CF},
    {0x1122C, 0x11234}, {0x11237, 0x11237}, {0x1123E, 0x1123E}, {0x11241, 0x11241},
    {0x112DF, 0x112E8}, {0x11300, 0x11303}, {0x1133E, 0x11344}, {0x11347, 0x11348},
    {0x1134B, 0x1134C}, {0x11357, 0x11357}, {0x11362, 0x11363}, {0x11435, 0x11441},
    {0x11443, 0x11445}, {0x114B0, 0x114C1}, {0x115AF, 0x115B5}, {0x115B8, 0x115BE},
    {0x115DC, 0x115DD}, {0x11630, 0x1163E}, {0x11640, 0x11640}, {0x116AB, 0x116B5},
    {0x1171D, 0x1172A}, {0x1182C, 0x11838}, {0x11930, 0x11935}, {0x11937, 0x11938},
    {0x1193B, 0x1193C}, {0x11940, 0x11940}, {0x11942, 0x11942}, {0x119D1, 0x119D7},
    {0x119DA, 0x119DF}, {0x119E4, 0x119E4}, {0x11A01, 0x11A0A}, {0x11A35, 0x11A39},
    {0x11A3B, 0x11A3E}, {0x11A51, 0x11A5B}, {0x11A8A, 0x11A97}, {0x11C2F, 0x11C36},
    {0x11C38, 0x11C3E}, {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6}, {0x11D31, 0x11D36},
    {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D41}, {0x11D43, 0x11D43},
    {0x11D47, 0x11D47}, {0x11D8A, 0x11D8E}, {0x11D90, 0x11D91}, {0x11D93, 0x11D96},
    {0x11EF3, 0x11EF6}, {0x11F00, 0x11F01}, {0x11F03, 0x11F03}, {0x11F34, 0x11F3A},
    {0x11F3E, 0x11F40}, {0x16F4F, 0x16F4F}, {0x16F51, 0x16F87}, {0x16F8F, 0x16F92},
    {0x16FF0, 0x16FF1}, {0x1BC9E, 0x1BC9E}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018},
    {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E08F, 0x1E08F},
    {0x1E947, 0x1E947}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
}};

// Binary search, so the table must stay sorted with ranges that do not overlap. upper_bound finds
// the first range starting after c, which leaves the range before it as the only one that can hold
// c. For 0x5BE that is 0x5B0 to 0x5BD, and 0x5BE lies past its end, so the answer is false.
bool is_other_alphabetic(char32_t c) {
  const auto it = std::upper_bound(kOtherAlphabetic.begin(), kOtherAlphabetic.end(), c,
                                   [](char32_t v, const auto& r) { return v < r.first; });
  // A c below 0x345 gives begin(), which has no predecessor, so this test has to come before
  // std::prev. Range ends are inclusive.
  return it != kOtherAlphabetic.begin() && c <= std::prev(it)->second;
}

utf8proc_category_t category(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Goes by general category alone: upper-case, lower-case and title-case letters.
bool is_cased(char32_t c) {
  const auto k = category(c);
  return k == UTF8PROC_CATEGORY_LU || k == UTF8PROC_CATEGORY_LL || k == UTF8PROC_CATEGORY_LT;
}

// Case_Ignorable: marks, format characters, modifiers, and the apostrophes and points that
// stand inside words.
bool is_case_ignorable(char32_t c) {
  // The category settles marks, format characters and modifiers. The code points of the second
  // switch are punctuation by category, so they have to be listed one by one.
  switch (category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  switch (c) {
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0xB7:
    case 0x387:
    case 0x55F:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Σ is final when a cased letter comes before it and none after it, case-ignorable characters
// between them skipped.
bool sigma_is_final(std::string_view text, std::size_t sigma_start, std::size_t after) {
  // Stays false when the backward walk reaches the start of the text without meeting a character
  // that counts.
  bool cased_before = false;
  for (std::size_t end = sigma_start; end > 0;) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the previous character, which
    // is then decoded forwards.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // next_char moves its argument, so it gets a copy; start is still needed as the next end.
    std::size_t pos = start;
    const char32_t c = next_char(text, pos);
    end = start;
    if (is_case_ignorable(c)) continue;
    // The nearest character that is not ignorable decides alone. In "Α.Σ" the point is skipped and
    // Α counts; in "Α Σ" the space ends the search with false.
    cased_before = is_cased(c);
    break;
  }
  // A Σ that stands alone or opens a word keeps the ordinary small form, whatever follows it.
  if (!cased_before) return false;
  for (std::size_t pos = after; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (is_case_ignorable(c)) continue;
    // Again the first character that is not ignorable decides: a space or digit makes the sigma
    // final, a cased letter does not.
    return !is_cased(c);
  }
  // Only ignorable characters, or nothing at all, follow the sigma.
  return true;
}

}  // namespace

// utf8proc_iterate returns the number of bytes it read, or a negative error. On failure just one
// byte is passed, so the bytes E2 82 followed by "A" read as two U+FFFD and then "A".
char32_t next_char_multibyte(std::string_view text, std::size_t& pos) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
  if (n <= 0) {
    ++pos;
    // A U+FFFD really present in the text decodes to this same value but moves pos by three bytes.
    // A caller that must tell them apart has to compare positions, as is_valid_utf8 does.
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(c);
}

void append_char(std::string& out, char32_t c) {
  // Four bytes is the longest UTF-8 form. For a value above 0x10FFFF utf8proc writes nothing and
  // returns 0, so nothing is appended.
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Only the movement of pos matters here; an invalid byte counts as one character.
  for (std::size_t pos = 0; pos < text.size(); ++n) next_char(text, pos);
  return n;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Eight ASCII bytes at a time: none has its high bit set.
    std::uint64_t block;
    // The bound keeps the eight-byte read inside the text. memcpy is used because the position may
    // be unaligned, and the mask tests every byte alike, so byte order does not matter. Twenty
    // ASCII bytes take two blocks and then four single steps.
    if (pos + 8 <= text.size()) {
      std::memcpy(&block, text.data() + pos, 8);
      if ((block & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    // Handles the last few bytes and the ASCII part of a mixed block; the block test is tried
    // again from the next position.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    // A one-byte step is what marks a failed decode. Testing for U+FFFD alone would reject text
    // that properly contains that character.
    if (next_char_multibyte(text, pos) == 0xFFFD && pos - start == 1) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  // Each bad byte grows from one byte to three, so the extra 16 cover eight of them; beyond that
  // the string just grows.
  out.reserve(text.size() + 16);
  for (std::size_t pos = 0; pos < text.size();) append_char(out, next_char(text, pos));
  return out;
}

std::string_view trim_white_space_end(std::string_view text) {
  // Walks back one character at a time: a character starts at the nearest byte that is no
  // continuation byte. Bytes that do not decode to a character ending here are no white space.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // No character is longer than four bytes, so the step back is limited to that, even in a long
    // run of stray continuation bytes.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t pos = start;
    const char32_t c = next_char(text, pos);
    // The decoded character must end exactly at end. For a space followed by a stray 0x80, the
    // step back lands on the space, which ends one byte early, so nothing is trimmed.
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  // The front is trimmed first and the rest handed to trim_white_space_end. Text of nothing but
  // white space leaves start at its size, and the result is empty.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  return trim_white_space_end(text.substr(start));
}

// Letters and numbers are settled by category, so the table is searched just for the rest. That is
// how the circled letter U+24B6, a symbol by category, still counts.
bool is_letter_or_digit(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return is_other_alphabetic(c);
  }
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  } else if (c == 0x130) {
    // The one character whose full lower case is two characters: i and a combining dot.
    out += "i\xCC\x87";
  } else {
    // utf8proc_tolower maps one character to one and returns a character without a lower-case form
    // unchanged.
    append_char(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
}

std::string lowercase_full(std::string_view text) {
  std::string out;
  // A starting size, not a limit: lower-casing can change the byte length, as U+0130 goes from two
  // bytes to three.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    // start and pos are the byte positions just before and just after the sigma, so the check sees
    // both sides in the original text. The last letter of "ΟΔΟΣ" becomes ς, while the first in
    // "ΣΑ" becomes σ through append_lower.
    if (c == 0x3A3 && sigma_is_final(text, start, pos)) {
      append_char(out, 0x3C2);
    } else {
      append_lower(out, c);
    }
  }
  return out;
}

// Plain range tests, independent of the locale. A byte of a multi-byte character fails them
// whether char is signed or not.
bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}

// Works byte by byte and keeps the length. Bytes of multi-byte characters lie outside A to Z, so
// valid UTF-8 stays valid.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

}  // namespace velkor::orvik
