/*
 * Builds JSON text by appending to one string, working out commas, line breaks and indentation as
 * it goes. Keys and values first pass through before_value, which uses a stack with one flag per
 * open container and a second flag that key sets and the next value clears. The methods rely on
 * the caller to pair begin and end calls and to follow each key with one value.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/text.hpp"

namespace velkor::json {

std::string format_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Gives the shortest digits that read back to the same double. 1536.5 becomes "1.5365e+03": five
  // digits and exponent 3, so kk is 4 and k is -1, and the second branch below puts the point
  // after four digits.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // the value lies in [10^(kk-1), 10^kk)
  const int k = kk - n;      // exponent of the last digit
  // A k of 0 or more means a whole number: 2048 has n 4, kk 4 and k 0. 1e16 has kk 17 and falls
  // through to exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk -4, so four zeros precede its digit; 1e-6 has kk -5 and takes the exponent
    // form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  // ASCII text is valid UTF-8 already, so the simple scan spares it the full check.
  if (is_ascii(text) || util::is_valid_utf8(text)) {
    util::append_json_escaped(out, text);
  } else {
    util::append_json_escaped(out, util::utf8_lossy(text));
  }
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(has_members_.size() * 2, ' ');
}

void Writer::before_value() {
  // The separator was written ahead of the key, so its value follows with nothing in between.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  // In [1,2] the flag is false at 1 and true at 2, so only the 2 gets a comma.
  if (has_members_.back()) out_ += ',';
  has_members_.back() = true;
  if (style_ == Style::pretty) newline_indent();
}

void Writer::open(char bracket) {
  // Must precede the push, so that the comma and the flag belong to the enclosing container.
  before_value();
  out_ += bracket;
  has_members_.push_back(false);
}

void Writer::close(char bracket) {
  // Read before the pop discards it. The indent comes after the pop, so the bracket lines up with
  // the line that opened the container.
  const bool had = !has_members_.empty() && has_members_.back();
  if (!has_members_.empty()) has_members_.pop_back();
  if (had && style_ == Style::pretty) newline_indent();
  out_ += bracket;
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::u64(std::uint64_t value) {
  before_value();
  // The largest value has 20 digits. to_chars writes no terminator, so res.ptr marks the end.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t value) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::f64(double value) {
  // Runs ahead of the finite check because a null needs its separator too.
  before_value();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  out_ += format_f64(value);
}

}  // namespace velkor::json
