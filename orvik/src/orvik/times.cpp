/*
 * Reads page times into Unix seconds and ISO 8601 durations into seconds. parse_page_time tries
 * several forms in turn; each runs a TimeReader over the trimmed text, fills a Fields and must
 * reach the end of the text before to_unix checks the ranges. parse_iso_duration splits at "T" and
 * runs sum_duration_units over both halves with different unit tables, adding into one total.
 * Input that does not fit gives an absent value.
 */
#include "orvik/times.hpp"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "orvik/text.hpp"
#include "orvik/unicode.hpp"

namespace velkor::orvik {
namespace {

// A strict reader over the pattern letters of the page time forms.
class TimeReader {
 public:
  explicit TimeReader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool one_of(std::string_view chars) {
    if (pos_ >= text_.size() || chars.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }

  // Takes exactly `count` digits, so "2024-1-5" is no date. The position stays put on failure,
  // though `out` may already have been changed.
  bool digits(int count, int& out) {
    if (pos_ + static_cast<std::size_t>(count) > text_.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (!is_ascii_digit(c)) return false;
      out = out * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    return true;
  }

  // "." and one or more digits, when a point comes next; the fraction itself is dropped.
  bool optional_fraction() {
    // No point at all is fine; a point without a digit after it is not.
    if (!literal('.')) return true;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_ascii_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool read_date(TimeReader& r, Fields& f) {
  return r.digits(4, f.year) && r.literal('-') && r.digits(2, f.month) && r.literal('-') &&
         r.digits(2, f.day);
}

bool read_hm(TimeReader& r, Fields& f) {
  return r.digits(2, f.hour) && r.literal(':') && r.digits(2, f.minute);
}

bool read_hms(TimeReader& r, Fields& f) {
  return read_hm(r, f) && r.literal(':') && r.digits(2, f.second) && r.optional_fraction();
}

// Unix seconds of valid fields; a leap second counts as the last second of its minute.
std::optional<std::int64_t> to_unix(const Fields& f, std::int64_t offset_s = 0) {
  const date::year_month_day ymd{date::year{f.year}, date::month{static_cast<unsigned>(f.month)},
                                 date::day{static_cast<unsigned>(f.day)}};
  // ok() knows the lengths of months and the leap years, so 2023-02-29 is refused.
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // Local time minus its offset is UTC: 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
  return days * 86400 + f.hour * 3600 + f.minute * 60 + std::min(f.second, 59) - offset_s;
}

std::optional<std::int64_t> rfc3339(std::string_view text) {
  TimeReader r(text);
  Fields f;
  if (!read_date(r, f) || !r.one_of("Tt ") || !read_hms(r, f)) return std::nullopt;
  std::int64_t offset_s = 0;
  if (!r.one_of("Zz")) {
    const bool plus = r.literal('+');
    if (!plus && !r.literal('-')) return std::nullopt;
    int oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_s = (plus ? 1 : -1) * (oh * 3600 + om * 60);
  }
  if (!r.done()) return std::nullopt;
  return to_unix(f, offset_s);
}

// These forms carry no offset, so the time is taken as UTC.
std::optional<std::int64_t> local_form(std::string_view text, char separator, bool seconds) {
  TimeReader r(text);
  Fields f;
  if (!read_date(r, f) || !r.literal(separator)) return std::nullopt;
  if (!(seconds ? read_hms(r, f) : read_hm(r, f)) || !r.done()) return std::nullopt;
  return to_unix(f);
}

std::optional<std::int64_t> date_only(std::string_view text) {
  TimeReader r(text);
  Fields f;
  if (!read_date(r, f) || !r.done()) return std::nullopt;
  return to_unix(f);
}

// Months and years have no entry, so "P1M" is refused; "M" stands for minutes, after the "T".
constexpr DurationUnit kDateUnits[] = {{'D', 86400}, {'W', 604800}};
constexpr DurationUnit kTimeUnits[] = {{'H', 3600}, {'M', 60}, {'S', 1}};

}  // namespace

std::optional<std::int64_t> parse_page_time(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // The forms exclude one another, as each must match the whole text, so their order does not
  // change the result.
  if (auto v = rfc3339(t)) return v;
  if (auto v = local_form(t, 'T', true)) return v;
  if (auto v = local_form(t, ' ', true)) return v;
  if (auto v = local_form(t, 'T', false)) return v;
  return date_only(t);
}

// Digits and points gather in `number` until a unit letter closes it: "1H30M" adds 3600 and 1800.
// Units may come in any order and may repeat. On false, total may hold part of the sum and must be
// discarded.
bool sum_duration_units(std::string_view part, std::span<const DurationUnit> units,
                        std::uint64_t& total, bool& found_unit) {
  std::string number;
  for (char c : part) {
    if (is_ascii_digit(c) || c == '.') {
      number += c;
      continue;
    }
    const DurationUnit* unit = nullptr;
    for (const auto& u : units)
      if (u.first == c) unit = &u;
    if (!unit) return false;
    const auto value = parse_float(number);
    if (!value) return false;
    const double seconds = std::round(*value * static_cast<double>(unit->second));
    std::uint64_t add = 0;
    // The limit is 2 to the 64th; converting a double that large to the integer type is undefined,
    // so the value is capped instead.
    if (seconds >= 18446744073709551616.0) {
      add = std::numeric_limits<std::uint64_t>::max();
    } else if (seconds > 0) {
      add = static_cast<std::uint64_t>(seconds);
    }
    if (add > std::numeric_limits<std::uint64_t>::max() - total) return false;
    total += add;
    found_unit = true;
    number.clear();
  }
  // Digits left without a unit letter, as in "PT5", fail.
  return number.empty();
}

std::optional<std::uint64_t> parse_iso_duration(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty() || t[0] != 'P') return std::nullopt;
  const std::string_view rest = t.substr(1);
  const std::size_t split = rest.find('T');
  const std::string_view date_part = rest.substr(0, split);
  const std::string_view time_part =
      split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  std::uint64_t total = 0;
  bool found = false;
  // `found` is shared by both halves: "P" and "PT" name no unit and are refused, while "P1DT2H"
  // gives 86400 + 7200 = 93600.
  if (!sum_duration_units(date_part, kDateUnits, total, found) ||
      !sum_duration_units(time_part, kTimeUnits, total, found) || !found)
    return std::nullopt;
  return total;
}

}  // namespace velkor::orvik
