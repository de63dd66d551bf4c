/*
 * Cleans page text and reads values out of it. WhitespaceCollapser does the collapsing in one
 * pass, and clean_text and the splitting functions build on it. Number reading is layered:
 * json_number trims a string, parse_amount removes digit separators, parse_float checks the
 * grammar and converts. Text that does not fit gives an absent value, except that name_id falls
 * back to a fixed id. Multi-byte characters go through next_char and next_char_multibyte, which
 * move the position past what they read.
 */
#include "orvik/text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "orvik/unicode.hpp"

namespace velkor::orvik {

// White space is remembered in pending_ rather than written, and the flag outlives the call: "a "
// and then " b" give "a b". A space at the end is not written unless more text follows.
void WhitespaceCollapser::append(std::string_view piece) {
  // A piece never writes more than its own bytes and the one space pending from before it:
  // spaces are written only in place of white space.
  const std::size_t start_size = out_.size();
  out_.resize(start_size + piece.size() + 1);
  char* const begin = out_.data();
  char* w = begin + start_size;
  for (std::size_t pos = 0; pos < piece.size();) {
    const auto b = static_cast<unsigned char>(piece[pos]);
    if (b < 0x80) {
      ++pos;
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        // False while nothing has been written yet, which drops leading white space.
        pending_ = w != begin;
        continue;
      }
      if (pending_) *w++ = ' ';
      pending_ = false;
      *w++ = static_cast<char>(b);
      continue;
    }
    const std::size_t start = pos;
    if (is_white_space(next_char_multibyte(piece, pos))) {
      pending_ = w != begin;
      continue;
    }
    if (pending_) *w++ = ' ';
    pending_ = false;
    for (std::size_t i = start; i < pos; ++i) *w++ = piece[i];
  }
  out_.resize(static_cast<std::size_t>(w - begin));
}

std::string collapse_whitespace(std::string_view text) {
  WhitespaceCollapser c;
  c.append(text);
  return c.take();
}

std::optional<std::string> clean_text(std::string_view text) {
  std::string out = collapse_whitespace(text);
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> split_clean_all(std::string_view text, char separator) {
  std::vector<std::string> out;
  split_clean(text, separator, [&](std::string piece) { out.push_back(std::move(piece)); });
  return out;
}

std::optional<std::uint64_t> reading_time_s(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    bool space;
    if (b < 0x80) {
      space = b == ' ' || (b >= 0x09 && b <= 0x0D);
      ++pos;
    } else {
      space = is_white_space(next_char_multibyte(text, pos));
    }
    // Counts a word at its first character, where a non-space follows a space or the start of the
    // text.
    words += !space && !in_word;
    in_word = !space;
  }
  if (words == 0) return std::nullopt;
  // Adding 229 rounds the division up: 230 words give 60, and 231 give 14089 / 230 = 61.
  return (words * 60 + 229) / 230;
}

std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const std::string lower = ascii_lower(body);
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    double v = lower == "nan" ? std::numeric_limits<double>::quiet_NaN()
                              : std::numeric_limits<double>::infinity();
    return text[0] == '-' ? -v : v;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_ascii_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_ascii_digit(body[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so ".5" and "5." pass and "." fails.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < body.size() && is_ascii_digit(body[i])) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // The grammar is checked above; from_chars takes no leading '+'.
  const std::string_view number = text[0] == '+' ? body : text;
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) return std::nullopt;
  // from_chars leaves value at 0 here, for too large and too small alike, so the text has to
  // decide.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: infinity when the number is large, zero when it is tiny,
    // as a decimal reader rounds. The decimal magnitude tells which.
    const std::size_t e = lower.find('e');
    const std::string_view mantissa = std::string_view(lower).substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
      std::string_view exp_text = std::string_view(lower).substr(e + 1);
      const bool negative = !exp_text.empty() && exp_text[0] == '-';
      if (!exp_text.empty() && (exp_text[0] == '-' || exp_text[0] == '+'))
        exp_text.remove_prefix(1);
      // The cap keeps a very long exponent from overflowing.
      for (char c : exp_text) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
      if (negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    // int_digits counts the digits from the first non-zero one to the point, frac_zeros the zeros
    // straight after the point when the integer part is zero. "1e400" gives 1 - 0 + 400 = 401 and
    // so infinity; "0.001e-400" gives 0 - 2 - 400 = -402 and so zero.
    const long long int_digits =
        static_cast<long long>(point) - static_cast<long long>(first < point ? first : point);
    const long long frac_zeros =
        first > point && first != std::string::npos ? static_cast<long long>(first - point - 1) : 0;
    const long long magnitude = int_digits - frac_zeros + exponent;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (number[0] == '-') value = -value;
  }
  return value;
}

// Characters other than separators are kept, so a currency sign makes parse_float refuse the text.
std::optional<double> parse_amount(std::string_view text) {
  const std::size_t comma = text.find(',');
  const std::string_view after = comma == std::string_view::npos ? "" : text.substr(comma + 1);
  // Three digits after the comma, as in "1,299", or a second comma rule out a decimal comma.
  const bool decimal_comma = comma != std::string_view::npos && !after.empty() &&
                             after.size() <= 2 &&
                             std::all_of(after.begin(), after.end(), is_ascii_digit);
  std::string number;
  number.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (decimal_comma) {
      if (c == '.') continue;
      number += i == comma ? '.' : c;
    } else if (c != ',') {
      number += c;
    }
  }
  return parse_float(number);
}

std::optional<double> json_number(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  return parse_amount(trim_white_space(value.get_ref<const std::string&>()));
}

// A run of other characters becomes one hyphen, written only when a letter or digit follows:
// "Daily  News!" gives "name:daily-news". Names that differ in case or punctuation can therefore
// share an id.
std::string name_id(std::string_view name) {
  std::string slug;
  bool separator = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = next_char(name, pos);
    if (!is_letter_or_digit(c)) {
      separator = true;
      continue;
    }
    if (separator && !slug.empty()) slug += '-';
    separator = false;
    append_lower(slug, c);
  }
  return slug.empty() ? "name:unknown" : "name:" + slug;
}

Person person_from_name(std::string name) {
  Person person;
  // The id is made first because the next line moves the name away.
  person.id = name_id(name);
  person.display_name = std::move(name);
  return person;
}

std::optional<std::string> normalize_lang_tag(std::string_view text) {
  std::string tag(trim_white_space(text));
  for (char& c : tag)
    if (c == '_') c = '-';
  std::string out;
  std::size_t index = 0;
  for (std::size_t start = 0;; ++index) {
    const std::size_t end = tag.find('-', start);
    // For the last subtag `end` is npos, and substr cuts the length to what is left.
    const std::string_view sub = std::string_view(tag).substr(start, end - start);
    if (index == 0) {
      if (sub.size() < 2 || sub.size() > 3) return std::nullopt;
      for (char c : sub)
        if (!is_ascii_alpha(c)) return std::nullopt;
      out = ascii_lower(sub);
    } else {
      if (sub.empty() || sub.size() > 8) return std::nullopt;
      bool letters = true;
      for (char c : sub) {
        if (!is_ascii_alnum(c)) return std::nullopt;
        letters = letters && is_ascii_alpha(c);
      }
      out += '-';
      // A two-letter subtag after the first is upper-cased, others keep their case: "zh-Hant-tw"
      // gives "zh-Hant-TW".
      out += sub.size() == 2 && letters ? ascii_upper(sub) : std::string(sub);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace velkor::orvik
