#pragma once
// Finding secret values in a text so that they can be hidden: whole values, and the beginnings
// of long values. A page that echoes a field on every key stroke, or a cut that keeps the front
// of a text, leaves a secret's first characters behind without the whole value, so a long
// value's beginning is hidden wherever it stands.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkor::util {

/// A value of at least this many characters (Unicode scalar values) is also found by its
/// beginning ...
inline constexpr std::size_t kSecretPrefixMinValueChars = 8;
/// ... when at least this many of its first characters stand together in the text.
inline constexpr std::size_t kSecretPrefixChars = 6;

/// A fixed set of secret values and the search for them. Built once per set; searching is one
/// pass over the text with a hash lookup at the positions whose byte can begin a value, so its
/// cost does not grow with the number of values.
class SecretMatcher {
 public:
  SecretMatcher() = default;
  /// Empty values are left out; a value listed twice counts once.
  explicit SecretMatcher(const std::vector<std::string>& values);
  // The keys point into the entries' own storage, which a move hands over and a copy would not.
  SecretMatcher(SecretMatcher&&) = default;
  SecretMatcher& operator=(SecretMatcher&&) = default;
  SecretMatcher(const SecretMatcher&) = delete;
  SecretMatcher& operator=(const SecretMatcher&) = delete;

  bool empty() const { return entries_.empty(); }

  /// Replaces with `mask` every whole occurrence of a value and, for a value of at least
  /// kSecretPrefixMinValueChars characters, every run of at least kSecretPrefixChars characters
  /// that is a beginning of it (the longest one found at each place). Places that overlap become
  /// one mask. Returns whether the text changed.
  bool mask(std::string& text, std::string_view mask) const;
  /// The same on a copy.
  std::string masked(std::string_view text, std::string_view mask) const;

 private:
  struct Entry {
    std::string value;
    std::size_t min_bytes = 0;  ///< the shortest match that counts, in bytes
  };
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<Span> find_spans(std::string_view text) const;

  std::vector<Entry> entries_;
  /// The key of an entry is its first kSecretPrefixChars characters (a shorter value: all of it).
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_key_;
  std::vector<std::size_t> key_lengths_;  ///< the distinct key lengths in bytes
  std::array<bool, 256> first_byte_{};    ///< bytes a key begins with
};

}  // namespace velkor::util
