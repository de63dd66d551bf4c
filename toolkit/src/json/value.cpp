/*
 * Reads JSON text into value trees by recursive descent and writes trees back out through a
 * Writer. Reading starts in read_any with a fresh ValueRead; it looks at the first byte and hands
 * arrays and objects to read_array and read_object, which call it again for what they hold. That
 * one ValueRead is passed by reference down the recursion, so the path, the duplicate flag and the
 * remaining count apply to the read as a whole. Errors travel back up as a failed Status, and the
 * output value may then be partly filled.
 */
#include "json/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace velkor::json {

namespace {

std::unexpected<JsonError> value_error(JsonError e) {
  return std::unexpected<JsonError>(std::move(e));
}

// One read of a value: the rule for a key written twice and, where keys twice are refused, the
// path of the value being read, so that the refusal names the key wherever it sits.
struct ValueRead {
  DuplicateKeys duplicates;
  std::string path;
  // Set just before a duplicate key is refused. find_duplicate_key needs it to tell that refusal
  // from a syntax error, since both arrive as a failed Status.
  bool duplicate_found = false;
  /// The values this read may still build, counted down as each one starts, and how many it
  /// was given (for the refusal's words).
  std::size_t values_left = SIZE_MAX;
  std::size_t values_limit = SIZE_MAX;

  // Growing the path costs string work for each member and element, so it stays empty unless a
  // refusal may have to name a key.
  [[nodiscard]] bool tracks_path() const { return duplicates == DuplicateKeys::refuse; }
};

// An empty key is not plain, so it shows up quoted in the path instead of vanishing. The ranges
// are spelled out in ASCII, so the locale has no say and a key with other bytes is quoted.
bool is_plain_path_segment(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '$';
  });
}

// The path grows by one segment while a member or element is read, and shrinks back after.
class PathSegment {
 public:
  // The dot goes only between segments: while {"a":[5,{"b":1}]} is read, the path grows from a to
  // a[1] to a[1].b.
  PathSegment(ValueRead& read, std::string_view key) : read_(read), size_(read.path.size()) {
    if (!read_.tracks_path()) return;
    if (!read_.path.empty()) read_.path += '.';
    read_.path += is_plain_path_segment(key) ? std::string(key) : quote_literal(key);
  }
  PathSegment(ValueRead& read, std::size_t index) : read_(read), size_(read.path.size()) {
    if (read_.tracks_path()) read_.path += '[' + std::to_string(index) + ']';
  }
  // Cutting back to the saved length covers early breaks too, provided segments end in the reverse
  // order of their creation, as nested scopes ensure.
  ~PathSegment() { read_.path.resize(size_); }
  PathSegment(const PathSegment&) = delete;
  PathSegment& operator=(const PathSegment&) = delete;

 private:
  ValueRead& read_;
  std::size_t size_;
};

Status read_any(Reader& r, Value& out, ValueRead& read);

Status read_array(Reader& r, Value& out, ValueRead& read) {
  // A failed enter returns before the bracket is eaten and without a leave; only a successful
  // enter is paired with one.
  if (auto s = r.enter(); !s) return s;
  r.eat();
  out = Value::array();
  bool first = true;
  Status body;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) {
      body = value_error(more.error());
      break;
    }
    if (!*more) break;
    Value element;
    {
      // The size before the push is the index of the element being read, 0 for the first. The
      // inner block ends the segment before the next index is added.
      PathSegment segment(read, out.size());
      body = read_any(r, element, read);
    }
    if (!body) break;
    out.push_back(std::move(element));
  }
  // Reached after success and failure alike, so the enter above gets its leave. An error from the
  // body came first and wins; the status of end_array counts only when the body succeeded.
  r.leave();
  Status tail = r.end_array();
  if (!body) return value_error(r.fix(body.error()));
  return tail;
}

Status read_object(Reader& r, Value& out, ValueRead& read) {
  if (auto s = r.enter(); !s) return s;
  r.eat();
  out = Value::object();
  bool first = true;
  Status body;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) {
      body = value_error(key.error());
      break;
    }
    if (!*key) break;
    // Kept through the member's read, because it is needed again for the store. The segment has
    // copied its text into the path, so the name can be moved out while the segment still lives.
    std::string name(**key);
    PathSegment segment(read, name);
    // Checked before the colon, so the second value is not read. The path already ends in this
    // key: {"a":{"b":1,"b":2}} is refused as a.b.
    if (read.duplicates == DuplicateKeys::refuse && out.contains(name)) {
      body = failure(duplicate_field(read.path));
      read.duplicate_found = true;
      break;
    }
    if (body = r.read_colon(); !body) break;
    Value member;
    if (body = read_any(r, member, read); !body) break;
    // Stored only once the member was read whole. An existing key yields its old slot here, which
    // is how the later value replaces the earlier one under last_wins.
    out[std::move(name)] = std::move(member);
  }
  r.leave();
  Status tail = r.end_object();
  if (!body) return value_error(r.fix(body.error()));
  return tail;
}

Status read_any(Reader& r, Value& out, ValueRead& read) {
  const int c = r.skip_whitespace();
  // End of input takes nothing from the count, so a text that breaks off at the limit still gets
  // the end-of-input error below.
  if (c != -1) {
    // Counted before the value is built: a text of many small values costs far more memory
    // than its length, so the count bounds what one read can hold.
    if (read.values_left == 0) {
      // The peeked error supplies everything but the message. With a limit of 3, [1,2,3] spends
      // one on the array and two on 1 and 2, then fails at 3.
      JsonError past = r.peek_error(ErrorCode::expected_some_value);
      past.message = "more than " + std::to_string(read.values_limit) + " values";
      return value_error(std::move(past));
    }
    --read.values_left;
  }
  // The byte has only been looked at, not consumed; the reader called in each branch starts from
  // it.
  switch (c) {
    case -1:
      return value_error(r.peek_error(ErrorCode::eof_while_parsing_value));
    case 'n': {
      auto s = r.read_unit("unit");
      if (!s) return s;
      out = nullptr;
      return {};
    }
    case 't':
    case 'f': {
      auto b = r.read_bool();
      if (!b) return value_error(b.error());
      out = *b;
      return {};
    }
    case '"': {
      auto s = r.read_string();
      if (!s) return value_error(s.error());
      out = std::string(*s);
      return {};
    }
    case '[':
      return read_array(r, out, read);
    case '{':
      return read_object(r, out, read);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = r.read_number("a number");
        if (!n) return value_error(n.error());
        out = number_value(*n);
        return {};
      }
      return value_error(r.peek_error(ErrorCode::expected_some_value));
  }
}

}  // namespace

Status read_value(Reader& r, Value& out, DuplicateKeys duplicates) {
  // Unlike parse, this does not call end, so whatever follows the value is left for the caller's
  // next read.
  ValueRead read{duplicates, {}};
  return read_any(r, out, read);
}

Result<Value> parse(std::string_view text, DuplicateKeys duplicates) {
  return parse(text, duplicates, SIZE_MAX);
}

Result<Value> parse(std::string_view text, DuplicateKeys duplicates, std::size_t max_values) {
  Reader r(text);
  Value v;
  ValueRead read{duplicates, {}};
  // Set together because one counts down while the other keeps the original limit for the message.
  read.values_left = read.values_limit = max_values;
  if (auto s = read_any(r, v, read); !s) return fail(s.error().text());
  // read_any stops after one value, so without this check the text "1 2" would be accepted as 1.
  if (auto s = r.end(); !s) return fail(s.error().text());
  return v;
}

// Builds the whole tree, because a repeated key is found by looking it up in the object read so
// far. Text after the first value is not examined.
std::optional<JsonError> find_duplicate_key(std::string_view text) {
  Reader r(text);
  Value v;
  ValueRead read{DuplicateKeys::refuse, {}};
  if (auto s = read_any(r, v, read); !s && read.duplicate_found) return s.error();
  return std::nullopt;
}

std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  if (text.starts_with(mark)) text.remove_prefix(mark.size());
  return text;
}

Result<Value> parse_project_document(std::string_view text) {
  text = without_byte_order_mark(text);
  // Must run before the parse below, which uses last_wins and would drop the earlier value without
  // a word. Its error goes out without the "not valid JSON" prefix.
  if (auto twice = find_duplicate_key(text)) return fail(twice->text());
  auto value = parse(text);
  if (!value) return fail("not valid JSON: " + value.error());
  return value;
}

void write_value(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      w.null();
      return;
    case Value::value_t::boolean:
      w.boolean(v.get<bool>());
      return;
    case Value::value_t::number_unsigned:
      w.u64(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_integer:
      w.i64(v.get<std::int64_t>());
      return;
    case Value::value_t::number_float:
      w.f64(v.get<double>());
      return;
    case Value::value_t::string:
      w.string(v.get_ref<const std::string&>());
      return;
    case Value::value_t::array:
      w.begin_array();
      for (const auto& element : v) write_value(w, element);
      w.end_array();
      return;
    case Value::value_t::object:
      w.begin_object();
      for (const auto& [key, member] : v.items()) {
        // The key must come directly before its value, because the writer leaves out the separator
        // for just the next value.
        w.key(key);
        write_value(w, member);
      }
      w.end_object();
      return;
    // These kinds have no JSON text. Writing null still fills the element's or member's place, so
    // a key is not left without a value.
    case Value::value_t::binary:
    case Value::value_t::discarded:
      w.null();
      return;
  }
}

std::string dump(const Value& v, Style style) {
  Writer w(style);
  write_value(w, v);
  return w.take();
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return unexpected_integer(v.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return unexpected_integer(v.get<std::int64_t>());
    case Value::value_t::number_float:
      return unexpected_float(v.get<double>());
    case Value::value_t::string:
      return unexpected_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return "unit value";
  }
  return "unit value";
}

// Only the field matching the kind is set, so a caller must look at the kind before reading u, i
// or f.
std::optional<Number> number_of(const Value& v) {
  Number n;
  switch (v.type()) {
    case Value::value_t::number_unsigned:
      n.kind = Number::Kind::unsigned_int;
      n.u = v.get<std::uint64_t>();
      return n;
    case Value::value_t::number_integer:
      n.kind = Number::Kind::signed_int;
      n.i = v.get<std::int64_t>();
      return n;
    case Value::value_t::number_float:
      n.kind = Number::Kind::floating;
      n.f = v.get<double>();
      return n;
    default:
      return std::nullopt;
  }
}

Value number_value(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      return Value(n.u);
    case Number::Kind::signed_int:
      return Value(n.i);
    case Number::Kind::floating:
      // JSON has no NaN or infinity, so the result is not always numeric; number_of gives nullopt
      // for such a null.
      return std::isfinite(n.f) ? Value(n.f) : Value(nullptr);
  }
  return Value(nullptr);
}

}  // namespace velkor::json
