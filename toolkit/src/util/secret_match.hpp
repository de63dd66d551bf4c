#pragma once
// Finding secret values in a text so that they can be hidden: whole values, and the beginnings
// of long values. A page that echoes a field on every key stroke, or a cut that keeps the front
// of a text, leaves a secret's first characters behind without the whole value, so a long
// value's beginning is hidden wherever it stands. A value travels in other spellings too (a
// form puts it into an address percent-encoded, a request body holds it JSON-escaped, the page
// tree quotes it), and each spelling is found as the value is; in every spelling, case and
// normal form do not count (util/folded_text).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::util {

/// A known value is a secret to mask when it has at least this many characters (Unicode
/// scalar values); a shorter one would mask common words.
inline constexpr std::size_t kSecretMinChars = 3;
/// A value of at least this many characters is also found by its beginning ...
inline constexpr std::size_t kSecretPrefixMinValueChars = 8;
/// ... when at least this many of its first characters stand together in the text. The page
/// library is handed this number with the spellings, so that it has no copy of its own.
inline constexpr std::size_t kSecretPrefixChars = 6;

/// The spellings in which outputs carry `value`, the value itself first and none twice:
/// percent-encoded as encodeURIComponent encodes it and as an HTML form does (a space as "+"),
/// each with upper- and with lower-case hexadecimal digits; JSON-escaped as JSON.stringify
/// writes it; HTML-escaped as the DOM writes a text ("&", "<", ">") and an attribute ("&" and
/// `"`, with "<" and ">" or without), and with both quotes as references ("&#39;" and
/// "&#x27;"); quoted as the page tree quotes a name (a backslash before `"` and `\`, also with
/// each run of white space as one space); and, for a value written in ISO-8859-1 beyond ASCII,
/// percent-encoded from those bytes as a page in that charset sends a form.
std::vector<std::string> secret_spellings(std::string_view value);

/// A fixed set of secret values and the search for them. Built once per set: the spellings of
/// every value share one tree by their bytes, so a search is one pass over the text that walks
/// the tree from each position as far as the text follows a spelling; its cost grows with the
/// length of what matches, not with the number of values or spellings.
class SecretMatcher {
 public:
  SecretMatcher() = default;
  /// Empty values are left out; a value listed twice counts once.
  explicit SecretMatcher(const std::vector<std::string>& values);

  bool empty() const { return nodes_.size() <= 1; }

  /// A place of a text, from `begin` up to `end` (bytes).
  struct Place {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  /// What a search finds: whole values only; their beginnings as well, wherever they stand
  /// (what the program writes and answers: a page that echoes a field per key stroke, or a
  /// cut, leaves them); or beginnings only where the text shows a value cut short, an ellipsis
  /// ("…" or "...") or a run of two or more mask characters ("••••", "****", "●●", "··", with
  /// white space or without) after them (what a comparison reads: a page's own word that merely
  /// begins a secret, a label "Password" for "Password-x7…", is compared as it stands).
  enum class Reach { whole_values, beginnings, cut_beginnings };

  /// Replaces with `mask` every whole occurrence of a value in any of its spellings and, for a
  /// value of at least kSecretPrefixMinValueChars characters, each run of at least
  /// kSecretPrefixChars characters that is a beginning of one of its spellings and that `reach`
  /// counts (the longest one found at each place). Case, normal form and invisible characters do
  /// not count (util/folded_text): a value is found in capitals ("STRASSE" for "Straße"),
  /// decomposed, in full-width letters and with soft hyphens inside as well. A run of white space
  /// between two characters of a spelling does not stop the search (the page tree joins two
  /// elements with a space, which can fall inside a value), and percent escapes are also searched
  /// as the bytes they stand for (any case of their digits, any charset the page encoded in, "+" as
  /// a space). A beginning that lies inside one of `own_places` (where the text quotes what its
  /// reader wrote itself, such as a test's own locator) stays; a whole value never does. Places
  /// that overlap become one mask. Returns whether the text changed.
  bool mask(std::string& text, std::string_view mask, Reach reach = Reach::beginnings,
            std::span<const Place> own_places = {}) const;
  /// The same on a copy.
  std::string masked(std::string_view text, std::string_view mask, Reach reach = Reach::beginnings,
                     std::span<const Place> own_places = {}) const;

 private:
  /// One node of the tree, reached from the root by the bytes of its path.
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> next;  ///< few per node, by byte
    bool whole = false;                                         ///< a spelling ends here
    bool beginning = false;  ///< a beginning of a spelling long enough to count ends here
  };
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  /// Adds one spelling, folded; a beginning counts from `min_bytes` on, and ends between two of
  /// its characters (each byte one character when `byte_chars`, else UTF-8).
  void add_spelling(std::string_view spelling, std::size_t min_bytes, bool byte_chars);
  /// The node after `node` by `byte`, or 0 when there is none.
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  /// The places of a folded text to mask; a beginning between two places for which `spared`
  /// (when given) says yes is not one.
  std::vector<Span> find_spans(std::string_view text, Reach reach,
                               const std::function<bool(std::size_t, std::size_t)>& spared) const;

  std::vector<Node> nodes_;                 ///< the root first, once a value was added
  std::array<std::uint32_t, 256> first_{};  ///< the root's children by byte, 0 for none
};

}  // namespace velkor::util
