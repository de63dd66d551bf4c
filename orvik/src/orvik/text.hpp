#pragma once
// The text rules every page text goes through before it reaches a record: white space
// collapsed, lists split, names made into identifiers, language tags normalised, numbers read
// and reading times counted. Pure functions.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/page_structure.hpp"

namespace velkor::orvik {

/// Leading and trailing white space dropped, every inner run of it made one space.
std::string collapse_whitespace(std::string_view text);

/// `collapse_whitespace` of several pieces read as one text, without joining them first.
class WhitespaceCollapser {
 public:
  void append(std::string_view piece);
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_ = false;
};

/// `collapse_whitespace`, absent when that leaves nothing.
std::optional<std::string> clean_text(std::string_view text);

/// Calls `piece` with each `clean_text` piece of the text split at `separator`, in order.
template <class F>
void split_clean(std::string_view text, char separator, F&& piece) {
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    if (auto cleaned = clean_text(text.substr(start, end - start))) piece(std::move(*cleaned));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

/// The pieces of `split_clean` as a list.
std::vector<std::string> split_clean_all(std::string_view text, char separator);

/// Seconds to read the text at 230 words a minute, rounded up; absent without a word.
std::optional<std::uint64_t> reading_time_s(std::string_view text);

/// Reads the whole text as a floating-point number: optional sign, digits with an optional
/// point and fraction (".5" and "5." too), optional exponent, or inf, infinity, nan in any case.
std::optional<double> parse_float(std::string_view text);

/// Reads a number written with digit separators. A single comma followed by one or two digits
/// at the end is a decimal comma ("12,50" is 12.5, "1.000,50" is 1000.5); otherwise commas are
/// thousands separators and are dropped ("1,299.00" is 1299).
std::optional<double> parse_amount(std::string_view text);

/// A JSON number, or a string that reads as one after trimming (`parse_amount`).
std::optional<double> json_number(const nlohmann::json& value);

/// "name:" and the name's lower-case slug of letters and digits; "name:unknown" when empty.
std::string name_id(std::string_view name);

/// A person known by name only.
Person person_from_name(std::string name);

/// A language tag in normal form ("en_us" gives "en-US"); absent when it is no tag.
std::optional<std::string> normalize_lang_tag(std::string_view text);

}  // namespace velkor::orvik
