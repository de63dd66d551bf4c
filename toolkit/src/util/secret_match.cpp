#include "util/secret_match.hpp"

#include <algorithm>

#include "util/unicode.hpp"

namespace velkor::util {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

SecretMatcher::SecretMatcher(const std::vector<std::string>& values) {
  for (const auto& value : values) {
    if (value.empty()) continue;
    if (std::any_of(entries_.begin(), entries_.end(),
                    [&](const Entry& e) { return e.value == value; }))
      continue;
    const std::size_t chars = scalar_count(value);
    const std::size_t key_bytes = first_scalars(value, kSecretPrefixChars).size();
    Entry entry;
    entry.value = value;
    entry.min_bytes = chars >= kSecretPrefixMinValueChars ? key_bytes : value.size();
    entries_.push_back(std::move(entry));
  }
  // The keys point into the entries, which no longer move.
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    const std::string& value = entries_[i].value;
    const std::size_t key_bytes = first_scalars(value, kSecretPrefixChars).size();
    by_key_[std::string_view(value).substr(0, key_bytes)].push_back(i);
    if (std::find(key_lengths_.begin(), key_lengths_.end(), key_bytes) == key_lengths_.end())
      key_lengths_.push_back(key_bytes);
    first_byte_[static_cast<unsigned char>(value.front())] = true;
  }
}

std::vector<SecretMatcher::Span> SecretMatcher::find_spans(std::string_view text) const {
  std::vector<Span> spans;
  if (entries_.empty()) return spans;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!first_byte_[static_cast<unsigned char>(text[i])]) continue;
    std::size_t best = 0;
    for (const std::size_t length : key_lengths_) {
      if (length > n - i) continue;
      const auto found = by_key_.find(text.substr(i, length));
      if (found == by_key_.end()) continue;
      for (const std::uint32_t index : found->second) {
        const Entry& entry = entries_[index];
        std::size_t m = common_prefix(text.substr(i), entry.value);
        // A beginning ends between two characters of the value.
        while (m > 0 && m < entry.value.size() && is_continuation(entry.value[m])) --m;
        if (m >= entry.min_bytes) best = std::max(best, m);
      }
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

bool SecretMatcher::mask(std::string& text, std::string_view mask) const {
  const std::vector<Span> spans = find_spans(text);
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
