#pragma once
// A text as a search for a secret reads it: each character by its full case folding, with the
// Turkish dotted capital I and dotless small i as "i", in its compatibility form (NFKC), and
// each character with the marks that follow it (and the Hangul jamo that join it into a
// syllable) composed; every default-ignorable code point (soft hyphens, zero-width spaces and
// joiners, word joiners, direction marks, variation selectors) reads as none. A page may show a
// value in capitals ("STRASSE" for "Straße", "KİLİT" for "kilit"), decomposed, in full-width
// letters, or with a soft hyphen where a narrow column breaks it, and each reads as the value
// does. A place in the folded text leads back to the original's, so that what a search found
// there can be replaced in the text as it was. The page library folds as this does, held to the
// same table of cases.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::util {

/// Appends the folded pieces of one scalar value, decomposed: its full case folding and
/// compatibility decomposition ("ss" for "ß" and "ẞ", "z" for the full-width "Ｚ", "i" for both
/// Turkish i's), nothing for a default-ignorable code point.
void append_folded_pieces(std::string& out, char32_t c);

/// The folded form of one scalar value standing alone: its pieces, composed.
std::string folded_char(char32_t c);

/// A default-ignorable code point, which no reader sees.
bool is_default_ignorable(char32_t c);

/// Whether `c` joins the character before it into one unit of composition: a combining mark
/// (general category M), or a Hangul vowel or final consonant jamo.
bool joins_previous(char32_t c);

/// A folded text and the way back to its original.
struct FoldedText {
  std::string text;
  /// A unit of composition whose folded bytes do not stand one for one for its original ones
  /// (it changed length, held several characters, or was dropped): its place in both texts.
  struct Run {
    std::size_t folded_begin = 0;
    std::size_t folded_end = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<Run> runs;  ///< in text order

  /// The place of the original where the folded place `at` begins (inside a run, its start).
  std::size_t original_begin(std::size_t at) const;
  /// The place of the original where the folded place `at` ends (inside a run, its end).
  std::size_t original_end(std::size_t at) const;
};

/// The folded form of a text with the way back. Bytes that are no UTF-8 stay as they are, one
/// unit each; ASCII letters are lower-cased.
FoldedText fold_text(std::string_view text);

/// The folded form alone.
std::string folded(std::string_view text);

}  // namespace velkor::util
