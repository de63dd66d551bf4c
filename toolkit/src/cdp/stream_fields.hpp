#pragma once
// Reading members of stream records, which come from pages and from DevTools events: every
// look-up answers nothing rather than throwing when a value has another shape. For the
// stream module's .cpp files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"

namespace velkor::cdp {

/// The largest time or message number taken from a recorder (2^63 - 1).
inline constexpr std::uint64_t kMaxRecordedNumber = 9223372036854775807ULL;
/// The largest count or size taken from a recorder.
inline constexpr std::uint64_t kMaxRecordedCount = 1000000000000ULL;

/// The member as a text, when the value is an object and the member a string.
inline const std::string* string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

/// A stream id as listings carry it: 1 to 40 bytes of a-z, 0-9 and "-".
inline bool is_stream_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (const char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

/// The member's text, or "" when there is none.
inline std::string text_member(const json::Value& object, const char* key) {
  const std::string* text = string_member(object, key);
  return text ? *text : std::string();
}

/// The member, when the value is an object that has it.
inline const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

/// A JSON integer from 0 up, written without fraction or exponent; nothing for anything else.
inline std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

/// Any JSON number as its whole part when it is finite and not negative, else 0, then capped;
/// nothing when the value is not a number.
inline std::optional<std::uint64_t> whole_number(const json::Value& value, std::uint64_t cap) {
  if (value.is_number_unsigned()) return std::min(value.get<std::uint64_t>(), cap);
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v < 0 ? 0 : std::min(static_cast<std::uint64_t>(v), cap);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (!std::isfinite(v) || v < 0) return 0;
    // 2^64 and above are past every cap.
    if (v >= 18446744073709551616.0) return cap;
    return std::min(static_cast<std::uint64_t>(v), cap);
  }
  return std::nullopt;
}

}  // namespace velkor::cdp
