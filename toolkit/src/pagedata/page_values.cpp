/*
 * Picks single values out of page JSON and answers an unusable one with null, none or a substitute
 * instead of an error. The functions that take a value pointer accept null, so the result of
 * member can be handed to them unchecked. Returned pointers lead into the caller's object and hold
 * only while it lives unchanged.
 */
#include "pagedata/page_values.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "util/text.hpp"

namespace velkor::pagedata {

namespace {
constexpr double kThirtyDaysMs = 2'592'000'000.0;
constexpr double kOneMinuteMs = 60'000.0;
}  // namespace

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<double> number_of(const json::Value* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

bool in_time_window(double value, std::int64_t now) {
  const double n = static_cast<double>(now);
  return std::isfinite(value) && value > n - kThirtyDaysMs && value < n + kOneMinuteMs;
}

std::int64_t page_time(const json::Value* value, std::int64_t now) {
  const auto number = number_of(value);
  if (!number || !in_time_window(*number, now)) return now;
  // The window keeps the number close to now, so the cast stays in range.
  return static_cast<std::int64_t>(std::trunc(*number));
}

double clamped(const json::Value* value, double lo, double hi, double fallback) {
  const auto number = number_of(value);
  if (!number || !std::isfinite(*number)) return fallback;
  return std::clamp(*number, lo, hi);
}

std::uint64_t clamped_count(const json::Value* value, std::uint64_t max) {
  const auto number = number_of(value);
  if (!number || !std::isfinite(*number) || *number <= 0) return 0;
  const double top = static_cast<double>(max);
  // Compared before the cast, because converting a double too large for the integer type is
  // undefined. With max 100, 99.9 gives 99 and 250 gives 100.
  if (*number >= top) return max;
  return static_cast<std::uint64_t>(std::floor(*number));
}

std::string page_method(const json::Value* value) {
  if (!value || !value->is_string()) return "GET";
  std::string method = util::clip_text(value->get_ref<const std::string&>(), 16, false);
  if (method.empty()) return "GET";
  for (char& c : method) {
    // Upper-cased before the range check: "post" passes as "POST", while the hyphen in "M-SEARCH"
    // turns the whole method into "GET".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return "GET";
  }
  return method;
}

}  // namespace velkor::pagedata
