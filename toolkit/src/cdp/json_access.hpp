#pragma once
// Reading members of DevTools messages, which are outside input: every look-up answers nothing
// rather than throwing when the value has another shape. For .cpp files only.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/value_fwd.hpp"

namespace velkor::cdp {

/// The value at an RFC 6901 pointer, or null when the path does not resolve.
inline const json::Value* json_at(const json::Value& value, const char* pointer) {
  try {
    const json::Value::json_pointer ptr(pointer);
    if (!value.contains(ptr)) return nullptr;
    return &value.at(ptr);
  } catch (const json::Value::exception&) {
    return nullptr;
  }
}

/// The member as a text, when the value is an object and the member a string.
inline const std::string* json_string(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

/// An integer that fits a signed 64-bit value (no fractions).
inline std::optional<std::int64_t> json_int64(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

inline std::optional<std::int64_t> json_int64_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_int64(&*it);
}

}  // namespace velkor::cdp
