/*
 * Reads JSON from a text in memory by moving one cursor, index_, forward over data_, and reports
 * failures with line and column. A caller pulls values one at a time: the read functions skip
 * whitespace and take one scalar, or describe the value found instead. Once its opening bracket is
 * consumed, an array is read by next_element before each element and then end_array, an object by
 * next_key, read_colon and the value, then end_object; end checks that nothing follows. Strings
 * with escapes are decoded into the shared scratch_, so a returned view must be used or copied
 * before the next string is parsed.
 */
#include "json/reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "json/writer.hpp"
#include "util/text.hpp"

namespace velkor::json {

namespace {

// Takes an int so that the negative value peek() gives at the end of the text can be passed and is
// simply not a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Accepts both cases; -1 marks a byte that is no hex digit, which decode_hex_escape reports as an
// invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes 1 to 4 bytes by the size of the code point: U+00E9 becomes C3 A9 and U+20AC becomes E2 82
// AC. It doesn't reject surrogates, so parse_escape has to pair or refuse them first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Strings are checked byte by byte only past their ASCII prefix, which is most text.
bool valid_utf8(std::string_view s) {
  // An ASCII byte is a whole character, so the remainder starts on a character boundary and can be
  // checked on its own.
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i == s.size() || util::is_valid_utf8(s.substr(i));
}

// Wraps an error so that one return expression fits both Status and Expected results.
std::unexpected<JsonError> unexpected(JsonError e) {
  return std::unexpected<JsonError>(std::move(e));
}

}  // namespace

std::string_view error_text(ErrorCode code) {
  // With no default case, compilers that warn about unhandled enum values can point out a code
  // without a text; the return after the switch covers a value outside the list.
  switch (code) {
    case ErrorCode::eof_while_parsing_list:
      return "EOF while parsing a list";
    case ErrorCode::eof_while_parsing_object:
      return "EOF while parsing an object";
    case ErrorCode::eof_while_parsing_string:
      return "EOF while parsing a string";
    case ErrorCode::eof_while_parsing_value:
      return "EOF while parsing a value";
    case ErrorCode::expected_colon:
      return "expected `:`";
    case ErrorCode::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case ErrorCode::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case ErrorCode::expected_some_ident:
      return "expected ident";
    case ErrorCode::expected_some_value:
      return "expected value";
    case ErrorCode::expected_double_quote:
      return "expected `\"`";
    case ErrorCode::invalid_escape:
      return "invalid escape";
    case ErrorCode::invalid_number:
      return "invalid number";
    case ErrorCode::number_out_of_range:
      return "number out of range";
    case ErrorCode::invalid_unicode_code_point:
      return "invalid unicode code point";
    case ErrorCode::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::key_must_be_a_string:
      return "key must be a string";
    case ErrorCode::lone_leading_surrogate_in_hex_escape:
      return "lone leading surrogate in hex escape";
    case ErrorCode::trailing_comma:
      return "trailing comma";
    case ErrorCode::trailing_characters:
      return "trailing characters";
    case ErrorCode::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case ErrorCode::recursion_limit_exceeded:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

std::string JsonError::text() const {
  // An error built from a bare message has no position until Reader::fix gives it one, and is
  // shown without the suffix.
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// --- messages -------------------------------------------------------------------------------

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  // Like the builders after it, this gives text only; the position is added later, as
  // invalid_type_here does through fix.
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(const std::string_view* names, std::size_t count) {
  // Expects at least one name; both callers handle a count of 0 with their own wording first.
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

std::string unknown_variant(std::string_view text, const std::string_view* names,
                            std::size_t count) {
  std::string out = fmt::format("unknown variant `{}`, ", text);
  if (count == 0) return out + "there are no variants";
  return out + "expected " + expected_one_of(names, count);
}

std::string unknown_field(std::string_view key, const std::string_view* names, std::size_t count) {
  std::string out = fmt::format("unknown field `{}`, ", key);
  if (count == 0) return out + "there are no fields";
  return out + "expected " + expected_one_of(names, count);
}

std::string untagged_mismatch(std::string_view name) {
  return fmt::format("data did not match any variant of untagged enum {}", name);
}

std::string unexpected_integer(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}
std::string unexpected_integer(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}
std::string unexpected_float(double value) {
  // Formatted by format_f64 rather than by fmt's default, so the text of a float follows that
  // function's rules.
  return fmt::format("floating point `{}`", format_f64(value));
}
std::string unexpected_string(std::string_view text) {
  return "string " + quote_literal(text);
}

std::string unexpected_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return unexpected_integer(n.u);
    case Number::Kind::signed_int:
      return unexpected_integer(n.i);
    case Number::Kind::floating:
      return unexpected_float(n.f);
  }
  // Reached only for a kind outside the three listed.
  return {};
}

std::string quote_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        // Goes on with the for loop, past the checks below the switch; the default case alone
        // reaches them.
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case 0:
        out += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    // C1 controls (U+0080–U+009F) are unprintable too; they are the two bytes C2 80–C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", d);
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  out += '"';
  return out;
}

// --- positions ------------------------------------------------------------------------------

JsonError Reader::error_at(std::size_t index, ErrorCode code) const {
  // Texts that fail to read are often large and have few lines (a body cut short, a page's
  // script): the line breaks before the error are found with memchr, not byte by byte.
  std::size_t line = 1;
  // Only the bytes before index are searched, so index may equal the size of the text but must not
  // exceed it.
  const char* from = data_.data();
  const char* const end = data_.data() + index;
  while (from < end) {
    const void* found = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
    if (!found) break;
    ++line;
    from = static_cast<const char*>(found) + 1;
  }
  // The column is the number of bytes, not characters, after the last line break before index. If
  // the last byte counted is itself a line break, the result is column 0 of the next line.
  return JsonError{std::string(error_text(code)), line, static_cast<std::size_t>(end - from)};
}

JsonError Reader::error(ErrorCode code) const {
  // For errors found after the offending byte has been consumed: the column then points at that
  // byte.
  return error_at(index_, code);
}

JsonError Reader::peek_error(ErrorCode code) const {
  // For errors about a byte that has only been looked at: adding 1 counts it as if consumed. With
  // `[1 x` and the cursor on x (index 3), the column is 4. At the end of the text the position is
  // held at its size.
  return error_at(std::min(data_.size(), index_ + 1), code);
}

JsonError Reader::fix(JsonError e) const {
  // An error that already has a position keeps it, so a more exact place found deeper in the read
  // isn't overwritten.
  if (e.has_position()) return e;
  // The code serves only to compute the position; its text is replaced on the next line.
  JsonError positioned = error(ErrorCode::expected_some_value);
  positioned.message = std::move(e.message);
  return positioned;
}

// Returns the next byte without consuming it, or a negative value at the end of the text. Callers
// branch on this result and advance index_ themselves.
int Reader::skip_whitespace() {
  while (index_ < data_.size()) {
    char c = data_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++index_;
  }
  return peek();
}

Status Reader::end() {
  // Whitespace after the value is allowed; any other byte fails.
  if (skip_whitespace() >= 0) return unexpected(peek_error(ErrorCode::trailing_characters));
  return {};
}

// --- scalars --------------------------------------------------------------------------------

Status Reader::parse_ident(std::string_view rest) {
  // The caller has already consumed the first letter, so `null` is checked with "ull". What
  // follows the word isn't examined here: `nullx` passes and x is left for the next step to
  // refuse.
  for (char expected : rest) {
    if (index_ >= data_.size()) return unexpected(error(ErrorCode::eof_while_parsing_value));
    if (data_[index_++] != expected) return unexpected(error(ErrorCode::expected_some_ident));
  }
  return {};
}

// The cursor must stand on the first digit, with a minus sign already consumed if positive is
// false.
Expected<Number> Reader::parse_integer(bool positive) {
  // Steps back over the minus sign, so that a conversion from the text sees the signed number.
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= data_.size()) return unexpected(error(ErrorCode::eof_while_parsing_value));
  const int c = static_cast<unsigned char>(data_[index_++]);
  if (c == '0') {
    // JSON allows no leading zeros: `01` fails here, while `0`, `0.5` and `0e1` go on.
    if (is_digit(peek())) return unexpected(peek_error(ErrorCode::invalid_number));
    return parse_after_digits(start, positive, 0, true);
  }
  if (c < '1' || c > '9') return unexpected(error(ErrorCode::invalid_number));
  std::uint64_t value = static_cast<std::uint64_t>(c - '0');
  bool fits = true;
  while (is_digit(peek())) {
    const auto digit = static_cast<std::uint64_t>(peek() - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 so far, a digit 5 still fits
    // (the result is UINT64_MAX), but for a 6 the limit is 1844674407370955160 and the number no
    // longer fits. The remaining digits are still consumed, and the number is converted as
    // floating point instead.
    if (fits && (value > (UINT64_MAX - digit) / 10)) fits = false;
    if (fits) value = value * 10 + digit;
    ++index_;
  }
  return parse_after_digits(start, positive, value, fits);
}

// Finishes a number once its integer digits are consumed, and picks its kind: unsigned, negative
// signed, or floating for a fraction, an exponent or an integer that fits neither.
Expected<Number> Reader::parse_after_digits(std::size_t start, bool positive, std::uint64_t value,
                                            bool fits) {
  bool is_float = !fits;
  // Tracks whether every digit before the exponent is 0. Such a number is zero whatever its
  // exponent, so `0e99999999999` is accepted.
  bool zero_significand = value == 0 && fits;
  if (peek() == '.') {
    ++index_;
    std::size_t digits = 0;
    while (is_digit(peek())) {
      if (peek() != '0') zero_significand = false;
      ++index_;
      ++digits;
    }
    if (digits == 0) {
      // A point needs at least one digit after it: `1.` at the end of the text is cut short, `1.x`
      // is an invalid number.
      return unexpected(
          peek_error(peek() >= 0 ? ErrorCode::invalid_number : ErrorCode::eof_while_parsing_value));
    }
    is_float = true;
  }
  bool exp_overflow = false;
  bool exp_negative = false;
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    if (peek() == '+' || peek() == '-') {
      exp_negative = peek() == '-';
      ++index_;
    }
    if (index_ >= data_.size()) return unexpected(error(ErrorCode::eof_while_parsing_value));
    if (!is_digit(static_cast<unsigned char>(data_[index_++]))) {
      return unexpected(error(ErrorCode::invalid_number));
    }
    std::int64_t exp = data_[index_ - 1] - '0';
    while (is_digit(peek())) {
      exp = exp * 10 + (peek() - '0');
      ++index_;
      // Stopping here also keeps exp far inside 64 bits however many digits follow.
      if (exp > INT32_MAX) {
        // An exponent beyond 32 bits: a huge value is out of range, a tiny one is zero.
        if (!zero_significand && !exp_negative) {
          return unexpected(error(ErrorCode::number_out_of_range));
        }
        while (is_digit(peek())) ++index_;
        exp_overflow = true;
        break;
      }
    }
    is_float = true;
  }
  Number n;
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::unsigned_int;
      n.u = value;
      return n;
    }
    // "-0" is not an integer here: an integer field refuses it like any fraction.
    if (value != 0 && value <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::signed_int;
      // 2^63 has no positive int64_t form, so it is mapped to INT64_MIN directly instead of being
      // negated. -9223372036854775809 is beyond the range and falls through to floating point.
      n.i = value == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
      return n;
    }
  }
  auto f = parse_float_text(start, positive, exp_overflow, zero_significand);
  if (!f) return unexpected(f.error());
  n.kind = Number::Kind::floating;
  n.f = *f;
  return n;
}

Expected<double> Reader::parse_float_text(std::size_t start, bool positive, bool exp_overflow,
                                          bool zero_significand) {
  // A huge exponent gets this far only if it is negative or the digits are all zero, so the result
  // is zero with its sign kept. Settling zeros here also guarantees that the search for a
  // significant digit below finds one.
  if (exp_overflow || zero_significand) return positive ? 0.0 : -0.0;
  const char* first = data_.data() + start;
  const char* last = data_.data() + index_;
  double value = 0;
  // The grammar has been checked already, so the conversion covers exactly the number's bytes,
  // sign included.
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc()) return value;
  // Out of range: decide between overflow (refused) and underflow (zero) from the decimal
  // order of magnitude of the first significant digit.
  std::string_view text(first, static_cast<std::size_t>(last - first));
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  const std::size_t mantissa_end = std::min(text.find_first_of("eE"), text.size());
  const std::string_view mantissa = text.substr(0, mantissa_end);
  // Without a point, the mantissa's end takes its place, so `123` and `123.0` both have the point
  // at 3.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t significant = mantissa.find_first_of("123456789");
  // The first significant digit stands for 10^(order - 1).
  std::int64_t order = significant < point ? static_cast<std::int64_t>(point - significant)
                                           : -static_cast<std::int64_t>(significant - point - 1);
  // Examples for the order: `123.4` has its first digit at 0 and the point at 3, giving 3; `0.001`
  // has them at 4 and 1, giving -(4 - 1 - 1) = -2.
  std::int64_t exp = 0;
  if (mantissa_end < text.size()) {
    std::size_t i = mantissa_end + 1;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Capped so that a long run of exponent digits can't overflow.
      exp = std::min<std::int64_t>(exp * 10 + (text[i] - '0'), 1'000'000'000'000);
    }
    if (neg) exp = -exp;
  }
  // `1e400` gives 1 + 400 = 401 and is refused; `1e-400` gives 1 - 400 = -399 and becomes zero.
  if (order + exp > 0) return unexpected(error(ErrorCode::number_out_of_range));
  return positive ? 0.0 : -0.0;
}

// Starts just after the opening quote and ends just after the closing one. Without escapes the
// result is a view straight into data_; with escapes it is a view of scratch_, which the next call
// clears.
Expected<std::string_view> Reader::parse_str() {
  scratch_.clear();
  bool copied = false;
  std::size_t start = index_;
  for (;;) {
    while (index_ < data_.size()) {
      auto c = static_cast<unsigned char>(data_[index_]);
      // Bytes of 0x80 and above pass here; the finished string is checked as UTF-8 in one go.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ >= data_.size()) return unexpected(error(ErrorCode::eof_while_parsing_string));
    const char c = data_[index_];
    if (c == '"') {
      std::string_view out;
      if (!copied) {
        out = data_.substr(start, index_ - start);
      } else {
        // Adds the plain run after the last escape; the earlier runs are already in scratch_.
        scratch_.append(data_.substr(start, index_ - start));
        out = scratch_;
      }
      ++index_;
      if (!valid_utf8(out)) return unexpected(error(ErrorCode::invalid_unicode_code_point));
      return out;
    }
    if (c == '\\') {
      // Saves the plain run before the escape, so that parse_escape appends its character in the
      // right order.
      scratch_.append(data_.substr(start, index_ - start));
      copied = true;
      ++index_;
      if (auto s = parse_escape(); !s) return unexpected(s.error());
      // The next plain run begins after the escape.
      start = index_;
      continue;
    }
    // Consumes the control character so that the error position includes it.
    ++index_;
    return unexpected(error(ErrorCode::control_character_while_parsing_string));
  }
}

Expected<std::uint16_t> Reader::decode_hex_escape() {
  // All four digits must be present before any is read. If not, the cursor moves to the end, so
  // the error points there rather than into the escape.
  if (index_ + 4 > data_.size()) {
    index_ = data_.size();
    return unexpected(error(ErrorCode::eof_while_parsing_string));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(static_cast<unsigned char>(data_[index_]));
    ++index_;
    if (v < 0) return unexpected(error(ErrorCode::invalid_escape));
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

// Called after the backslash; appends the decoded character to scratch_. An escaped slash is
// accepted as well as a plain one.
Status Reader::parse_escape() {
  if (index_ >= data_.size()) return unexpected(error(ErrorCode::eof_while_parsing_string));
  const char c = data_[index_++];
  switch (c) {
    case '"':
      scratch_ += '"';
      return {};
    case '\\':
      scratch_ += '\\';
      return {};
    case '/':
      scratch_ += '/';
      return {};
    case 'b':
      scratch_ += '\b';
      return {};
    case 'f':
      scratch_ += '\f';
      return {};
    case 'n':
      scratch_ += '\n';
      return {};
    case 'r':
      scratch_ += '\r';
      return {};
    case 't':
      scratch_ += '\t';
      return {};
    case 'u':
      break;
    default:
      return unexpected(error(ErrorCode::invalid_escape));
  }
  auto n1 = decode_hex_escape();
  if (!n1) return unexpected(n1.error());
  // A trailing surrogate can't come first.
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) {
    return unexpected(error(ErrorCode::lone_leading_surrogate_in_hex_escape));
  }
  // Outside the surrogate range, the four digits are the whole character.
  if (*n1 < 0xD800 || *n1 > 0xDBFF) {
    append_utf8(scratch_, *n1);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (index_ >= data_.size()) return unexpected(error(ErrorCode::eof_while_parsing_string));
    const bool matches = data_[index_] == expected;
    ++index_;
    if (!matches) return unexpected(error(ErrorCode::unexpected_end_of_hex_escape));
  }
  auto n2 = decode_hex_escape();
  if (!n2) return unexpected(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
    return unexpected(error(ErrorCode::lone_leading_surrogate_in_hex_escape));
  }
  const std::uint32_t cp =
      ((static_cast<std::uint32_t>(*n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
  append_utf8(scratch_, cp);
  return {};
}

// Passes over a string without storing it. Escapes are checked for their form only: pairing of
// surrogates and UTF-8 are left to parse_str.
Status Reader::ignore_str() {
  for (;;) {
    while (index_ < data_.size()) {
      auto c = static_cast<unsigned char>(data_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ >= data_.size()) return unexpected(error(ErrorCode::eof_while_parsing_string));
    const char c = data_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c != '\\') return unexpected(error(ErrorCode::control_character_while_parsing_string));
    ++index_;
    if (index_ >= data_.size()) return unexpected(error(ErrorCode::eof_while_parsing_string));
    const char e = data_[index_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        if (auto h = decode_hex_escape(); !h) return unexpected(h.error());
        break;
      default:
        return unexpected(error(ErrorCode::invalid_escape));
    }
  }
}

// Follows the same grammar as parse_integer but computes nothing, so there is no range check:
// `1e99999` passes here and is refused when read. A number cut off by the end of the text is an
// invalid number here, not an end-of-text error.
Status Reader::ignore_number() {
  const int c = index_ < data_.size() ? static_cast<unsigned char>(data_[index_]) : 0;
  if (index_ < data_.size()) ++index_;
  if (c == '0') {
    if (is_digit(peek())) return unexpected(peek_error(ErrorCode::invalid_number));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++index_;
  } else {
    return unexpected(error(ErrorCode::invalid_number));
  }
  if (peek() == '.') {
    ++index_;
    bool digit = false;
    while (is_digit(peek())) {
      ++index_;
      digit = true;
    }
    if (!digit) return unexpected(peek_error(ErrorCode::invalid_number));
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    const int d = index_ < data_.size() ? static_cast<unsigned char>(data_[index_]) : 0;
    if (index_ < data_.size()) ++index_;
    if (!is_digit(d)) return unexpected(error(ErrorCode::invalid_number));
    while (is_digit(peek())) ++index_;
  }
  return {};
}

// Describes the value at the cursor for an "invalid type" message. Scalars are actually parsed, so
// a malformed one returns its own syntax error instead: for `nul`, the end-of-text error.
JsonError Reader::invalid_type_here(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++index_;
      if (auto s = parse_ident("ull"); !s) return s.error();
      found = "null";
      break;
    case 't':
      ++index_;
      if (auto s = parse_ident("rue"); !s) return s.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++index_;
      if (auto s = parse_ident("alse"); !s) return s.error();
      found = "boolean `false`";
      break;
    case '-': {
      ++index_;
      auto n = parse_integer(false);
      if (!n) return n.error();
      found = unexpected_number(*n);
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = parse_integer(true);
      if (!n) return n.error();
      found = unexpected_number(*n);
      break;
    }
    case '"': {
      ++index_;
      auto s = parse_str();
      if (!s) return s.error();
      found = unexpected_string(*s);
      break;
    }
    // Containers are named by their opening bracket alone; their contents aren't read.
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_error(ErrorCode::expected_some_value);
  }
  // Taken after a scalar has been consumed, so the position is its end; for a container it is the
  // byte before the bracket.
  return fix(JsonError{invalid_type(found, expected)});
}

// `expected` is the wording for the message if another type is found. The returned view follows
// the lifetime rule of parse_str.
Expected<std::string_view> Reader::read_string(std::string_view expected) {
  const int c = skip_whitespace();
  if (c < 0) return unexpected(peek_error(ErrorCode::eof_while_parsing_value));
  if (c != '"') return unexpected(invalid_type_here(expected));
  ++index_;
  return parse_str();
}

Expected<bool> Reader::read_bool(std::string_view expected) {
  const int c = skip_whitespace();
  if (c < 0) return unexpected(peek_error(ErrorCode::eof_while_parsing_value));
  if (c == 't') {
    ++index_;
    if (auto s = parse_ident("rue"); !s) return unexpected(s.error());
    return true;
  }
  if (c == 'f') {
    ++index_;
    if (auto s = parse_ident("alse"); !s) return unexpected(s.error());
    return false;
  }
  return unexpected(invalid_type_here(expected));
}

Expected<Number> Reader::read_number(std::string_view expected) {
  const int c = skip_whitespace();
  if (c < 0) return unexpected(peek_error(ErrorCode::eof_while_parsing_value));
  if (c == '-') {
    // The minus sign is consumed here because parse_integer steps back over it.
    ++index_;
    return parse_integer(false);
  }
  if (is_digit(c)) return parse_integer(true);
  return unexpected(invalid_type_here(expected));
}

Expected<bool> Reader::read_null() {
  // False consumes nothing but whitespace, so the caller can go on to read the real value. The end
  // of the text also gives false and is left for that next read to report.
  if (skip_whitespace() != 'n') return false;
  ++index_;
  if (auto s = parse_ident("ull"); !s) return unexpected(s.error());
  return true;
}

Status Reader::read_unit(std::string_view expected) {
  const int c = skip_whitespace();
  if (c < 0) return unexpected(peek_error(ErrorCode::eof_while_parsing_value));
  // Unlike read_null, anything other than null is an error.
  if (c != 'n') return unexpected(invalid_type_here(expected));
  ++index_;
  return parse_ident("ull");
}

Status Reader::skip_value() {
  return skip(false);
}

Status Reader::check_value() {
  return skip(true);
}

// Skipping passes over unknown members without decoding them; checking (`as_read`) decodes
// strings and numbers and counts the nesting as a read would, so both fail alike.
Status Reader::skip(bool as_read) {
  // Nesting is kept in this string rather than in recursive calls, so deep input costs one byte a
  // level and no call stack.
  std::string stack;  // the open containers below `enclosing`, innermost last
  // The container that the value being read belongs to, or 0 for the outermost value.
  char enclosing = 0;
  int open = 0;  // containers open inside the skipped value
  for (;;) {
    const int c = skip_whitespace();
    if (c < 0) return unexpected(peek_error(ErrorCode::eof_while_parsing_value));
    char frame = 0;
    switch (c) {
      case 'n':
        ++index_;
        if (auto s = parse_ident("ull"); !s) return s;
        break;
      case 't':
        ++index_;
        if (auto s = parse_ident("rue"); !s) return s;
        break;
      case 'f':
        ++index_;
        if (auto s = parse_ident("alse"); !s) return s;
        break;
      case '-':
        ++index_;
        if (as_read) {
          if (auto n = parse_integer(false); !n) return unexpected(n.error());
        } else if (auto s = ignore_number(); !s) {
          return s;
        }
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (as_read) {
          if (auto n = parse_integer(true); !n) return unexpected(n.error());
        } else if (auto s = ignore_number(); !s) {
          return s;
        }
        break;
      case '"':
        ++index_;
        if (as_read) {
          if (auto text = parse_str(); !text) return unexpected(text.error());
        } else if (auto s = ignore_str(); !s) {
          return s;
        }
        break;
      case '[':
      case '{':
        // Fails at the same level as enter: with 3 levels remaining, the third nested container is
        // refused in both.
        if (as_read && ++open >= remaining_depth_)
          return unexpected(peek_error(ErrorCode::recursion_limit_exceeded));
        // The outer container goes on the stack while the new one becomes frame, the innermost.
        if (enclosing) stack.push_back(enclosing);
        enclosing = 0;
        ++index_;
        frame = static_cast<char>(c);
        break;
      default:
        return unexpected(peek_error(ErrorCode::expected_some_value));
    }
    bool accept_comma = false;
    // A container just opened may close at once but can't start with a comma. After a finished
    // value, its container is taken back as frame and a comma is allowed; with no container left,
    // the whole value is done.
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = stack.back();
      stack.pop_back();
    } else {
      return {};
    }
    // Closes as many containers as end here. In `[{"a":1}]`, after the 1, `}` closes the object
    // and takes `[` off the stack; the next turn meets `]`, finds the stack empty and returns.
    for (;;) {
      const int p = skip_whitespace();
      if (p == ',' && accept_comma) {
        ++index_;
        // A comma commits to another member: in `[1,]` the next turn meets `]` where a value must
        // start and fails with "expected value".
        break;
      }
      if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
        ++index_;
        --open;
        if (stack.empty()) return {};
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      // After a finished member only a comma or the matching bracket may follow; right after an
      // opening bracket, any other byte is left for the key or value check.
      if (p >= 0) {
        if (accept_comma) {
          return unexpected(peek_error(frame == '[' ? ErrorCode::expected_list_comma_or_end
                                                    : ErrorCode::expected_object_comma_or_end));
        }
        break;
      }
      return unexpected(peek_error(frame == '[' ? ErrorCode::eof_while_parsing_list
                                                : ErrorCode::eof_while_parsing_object));
    }
    // An object's key and colon are consumed here, so the top of the loop always stands before a
    // value.
    if (frame == '{') {
      int p = skip_whitespace();
      if (p == '"') {
        ++index_;
      } else {
        return unexpected(peek_error(p >= 0 ? ErrorCode::key_must_be_a_string
                                            : ErrorCode::eof_while_parsing_object));
      }
      if (as_read) {
        if (auto key = parse_str(); !key) return unexpected(key.error());
      } else if (auto s = ignore_str(); !s) {
        return s;
      }
      p = skip_whitespace();
      if (p == ':') {
        ++index_;
      } else {
        return unexpected(
            peek_error(p >= 0 ? ErrorCode::expected_colon : ErrorCode::eof_while_parsing_object));
      }
    }
    enclosing = frame;
  }
}

// --- containers -----------------------------------------------------------------------------

Status Reader::enter() {
  // Lowers the remaining depth before testing it, so a starting depth of N admits N - 1 nested
  // containers.
  if (--remaining_depth_ == 0) {
    return unexpected(peek_error(ErrorCode::recursion_limit_exceeded));
  }
  return {};
}

// The caller passes first as true for a new array and keeps the same variable for its later calls.
// True leaves the cursor on an element, which must be read before the next call; false leaves it
// on `]` for end_array.
Expected<bool> Reader::next_element(bool& first) {
  int c = skip_whitespace();
  if (c == ']') return false;
  // A comma before the first element isn't consumed: `[,` returns true, and reading the element
  // then meets the comma.
  if (c == ',' && !first) {
    ++index_;
    c = skip_whitespace();
  } else if (c >= 0) {
    if (!first) return unexpected(peek_error(ErrorCode::expected_list_comma_or_end));
    first = false;
  } else {
    return unexpected(peek_error(ErrorCode::eof_while_parsing_list));
  }
  // Only reachable after a comma, since a bracket without one has returned false above.
  if (c == ']') return unexpected(peek_error(ErrorCode::trailing_comma));
  if (c < 0) return unexpected(peek_error(ErrorCode::eof_while_parsing_value));
  return true;
}

Status Reader::end_array() {
  const int c = skip_whitespace();
  if (c == ']') {
    ++index_;
    return {};
  }
  // Happens when the caller stops before the array does: after two elements, `[1,2,3]` gives
  // trailing characters and `[1,2,]` a trailing comma.
  if (c == ',') {
    ++index_;
    const bool closing = skip_whitespace() == ']';
    return unexpected(
        peek_error(closing ? ErrorCode::trailing_comma : ErrorCode::trailing_characters));
  }
  return unexpected(
      peek_error(c >= 0 ? ErrorCode::trailing_characters : ErrorCode::eof_while_parsing_list));
}

// Works like next_element for objects, with an empty optional at `}`. The key may be a view of
// scratch_, so it has to be compared or copied before the value is read; read_colon comes next and
// leaves it intact.
Expected<std::optional<std::string_view>> Reader::next_key(bool& first) {
  int c = skip_whitespace();
  if (c == '}') return std::optional<std::string_view>{};
  if (c == ',' && !first) {
    ++index_;
    c = skip_whitespace();
  } else if (c >= 0) {
    if (!first) return unexpected(peek_error(ErrorCode::expected_object_comma_or_end));
    first = false;
  } else {
    return unexpected(peek_error(ErrorCode::eof_while_parsing_object));
  }
  if (c == '"') {
    ++index_;
    auto key = parse_str();
    if (!key) return unexpected(key.error());
    return std::optional<std::string_view>(*key);
  }
  // As in arrays, a closing brace here can only follow a comma.
  if (c == '}') return unexpected(peek_error(ErrorCode::trailing_comma));
  if (c >= 0) return unexpected(peek_error(ErrorCode::key_must_be_a_string));
  return unexpected(peek_error(ErrorCode::eof_while_parsing_value));
}

Status Reader::read_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    ++index_;
    return {};
  }
  // The end of the text counts as an unfinished object, any other byte as a missing colon.
  return unexpected(
      peek_error(c >= 0 ? ErrorCode::expected_colon : ErrorCode::eof_while_parsing_object));
}

Status Reader::end_object() {
  // Expects the cursor where next_key leaves it when it finds no further key: on the closing
  // brace.
  const int c = skip_whitespace();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c == ',') return unexpected(peek_error(ErrorCode::trailing_comma));
  return unexpected(
      peek_error(c >= 0 ? ErrorCode::trailing_characters : ErrorCode::eof_while_parsing_object));
}

}  // namespace velkor::json
