#pragma once
// A text as a search that ignores case and normal form reads it: each character by its simple
// case folding, and each character with the marks that follow it (and the Hangul jamo that
// join it into a syllable) composed as NFC; the invisible format characters (zero-width spaces
// and joiners, direction marks and isolates, the byte-order mark) read as none, as the page
// library's own reading of a text drops them. A page may show a value in capitals ("ZÉ" for
// "Zé"), decomposed ("Ze" and a combining accent) or with a zero-width space inside, and each
// reads as the value does. A place
// in the folded text leads back to the original's, so that what a search found there can be
// replaced in the text as it was.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::util {

/// The simple case folding of one scalar value: its case folding when that is one character,
/// the single-character folding Unicode gives beside a longer one (U+1E9E to "ß"), else the
/// value itself ("ß" stays, so does the Turkic dotted capital I).
char32_t simple_case_fold(char32_t c);

/// A zero-width space or joiner, a direction mark or isolate, or the byte-order mark.
bool is_invisible_format(char32_t c);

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
