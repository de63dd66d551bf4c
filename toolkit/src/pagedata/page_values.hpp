#pragma once
// Reading single values out of drained page data, which the page owns and may fake: numbers of
// any JSON form as floats, the time window every drained time must lie in, clamped counters,
// and the few text shapes (methods, ids) that readers accept.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"

namespace velkor::pagedata {

/// The member `key` of an object, or null when the value is not an object or has no such key.
const json::Value* member(const json::Value& object, std::string_view key);
/// The member as a text, or null.
const std::string* text_member(const json::Value& object, std::string_view key);

/// A JSON number of any representation as a float; none for every other value (a number
/// written inside a string is not a number).
std::optional<double> number_of(const json::Value* value);

/// A drained time: a finite number strictly between now − 30 days and now + 1 minute,
/// truncated; anything else is `now`.
std::int64_t page_time(const json::Value* value, std::int64_t now);
/// Whether a finite number lies in that window.
bool in_time_window(double value, std::int64_t now);

/// A finite number clamped to lo..hi, fraction kept; `fallback` for anything else.
double clamped(const json::Value* value, double lo, double hi, double fallback = 0);
/// A finite non-negative number clamped to 0..max and rounded down; 0 for anything else (NaN,
/// infinities, negatives, non-numbers).
std::uint64_t clamped_count(const json::Value* value, std::uint64_t max);

/// Calls `each` with the first `limit` elements of an array (nothing for any other value). The
/// readers count every element they look at, also those they skip, so a flood is cut early.
template <class F>
void for_first(const json::Value& elements, std::size_t limit, F&& each) {
  if (!elements.is_array()) return;
  std::size_t seen = 0;
  for (const auto& element : elements) {
    if (seen++ >= limit) break;
    each(element);
  }
}

/// A method as drained pages send it: cut to 16 characters, ASCII letters upper-cased, kept
/// when 1 to 16 letters A-Z; "GET" otherwise.
std::string page_method(const json::Value* value);

}  // namespace velkor::pagedata
