#pragma once
// The JSON text writer that the program's files (report.json and every other record it stores),
// its event lines and the JSON its commands print (`list --json`, `doctor --json`) are written
// with. The audit log keeps a line builder of its own (audit/audit.cpp): its readers know its
// lines byte for byte, strings escaped as util::json_quote_string escapes them (bytes that are
// not UTF-8 kept) and the detail as the JSON library writes it ("1e+16", "1e-05"). Texts sent
// rather than stored (DevTools commands, a page's or a script's arguments, a tool's answer) are
// written where they are sent.
//
// Output rules, fixed for everything written with it:
//   * strings escape only `"`, `\` and U+0000–U+001F (\b \t \n \f \r, otherwise \u00xx with
//     lower-case digits); every other character is written as it is, in UTF-8;
//   * integers in decimal; floating-point numbers in the shortest form that reads back to the
//     same value, always with a fraction or an exponent ("1.0", "0.25", "1e16", "1e-6"),
//     exponent form from 1e16 up and below 1e-5; a number that is not finite is written null;
//   * compact: no white space; pretty: each member or element on its own line, indented two
//     spaces per level, ": " after a key, an empty array or object as "[]" or "{}", no final
//     line break.
//
//   json::Writer w(json::Style::pretty);
//   w.begin_object();
//   w.key("head"); w.string(head);
//   w.key("dirty"); w.boolean(false);
//   w.end_object();
//   std::string text = w.take();
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::json {

enum class Style : std::uint8_t { compact, pretty };

/// The shortest text that reads back to `value`, with ".0" for whole values and exponent
/// notation (no "+", no padding) for magnitudes from 1e16 and below 1e-5: "2048.0", "1e16",
/// "1e-6", "0.00001", "-0.0". Non-finite values give "NaN", "inf" or "-inf".
std::string format_f64(double value);

/// `text` as a JSON string literal, quotes included, under the escaping rules above. Invalid
/// UTF-8 is written with U+FFFD in place of each bad sequence, so the output always reads back.
void append_quoted(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  /// The next member's key; the member's value is the next value written.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  /// Non-finite values are written as null.
  void f64(double value);

  [[nodiscard]] Style style() const { return style_; }
  [[nodiscard]] const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent();

  Style style_;
  std::string out_;
  std::vector<bool> has_members_;  // one entry per open container
  bool after_key_ = false;
};

}  // namespace velkor::json
