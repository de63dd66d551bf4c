#include "json/value.hpp"

#include <cmath>
#include <cstdint>
#include <string>

namespace velkor::json {

namespace {

std::unexpected<JsonError> value_error(JsonError e) {
  return std::unexpected<JsonError>(std::move(e));
}

// What one read may still build: the values left, counted down as each one starts.
struct ValueBudget {
  std::size_t limit = SIZE_MAX;
  std::size_t left = SIZE_MAX;
};

Status read_bounded(Reader& r, Value& out, DuplicateKeys duplicates, ValueBudget& budget);

Status read_array(Reader& r, Value& out, DuplicateKeys duplicates, ValueBudget& budget) {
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
    body = read_bounded(r, element, duplicates, budget);
    if (!body) break;
    out.push_back(std::move(element));
  }
  r.leave();
  Status tail = r.end_array();
  if (!body) return value_error(r.fix(body.error()));
  return tail;
}

Status read_object(Reader& r, Value& out, DuplicateKeys duplicates, ValueBudget& budget) {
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
    std::string name(**key);
    if (duplicates == DuplicateKeys::refuse && out.contains(name)) {
      body = failure(duplicate_field(name));
      break;
    }
    if (body = r.read_colon(); !body) break;
    Value member;
    if (body = read_bounded(r, member, duplicates, budget); !body) break;
    out[std::move(name)] = std::move(member);
  }
  r.leave();
  Status tail = r.end_object();
  if (!body) return value_error(r.fix(body.error()));
  return tail;
}

Status read_bounded(Reader& r, Value& out, DuplicateKeys duplicates, ValueBudget& budget) {
  const int c = r.skip_whitespace();
  if (c != -1) {
    // Counted before the value is built: a text of many small values costs far more memory
    // than its length, so the count bounds what one read can hold.
    if (budget.left == 0) {
      JsonError past = r.peek_error(ErrorCode::expected_some_value);
      past.message = "more than " + std::to_string(budget.limit) + " values";
      return value_error(std::move(past));
    }
    --budget.left;
  }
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
      return read_array(r, out, duplicates, budget);
    case '{':
      return read_object(r, out, duplicates, budget);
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
  ValueBudget unlimited;
  return read_bounded(r, out, duplicates, unlimited);
}

Result<Value> parse(std::string_view text, DuplicateKeys duplicates) {
  return parse(text, duplicates, SIZE_MAX);
}

Result<Value> parse(std::string_view text, DuplicateKeys duplicates, std::size_t max_values) {
  Reader r(text);
  Value v;
  ValueBudget budget{max_values, max_values};
  if (auto s = read_bounded(r, v, duplicates, budget); !s) return fail(s.error().text());
  if (auto s = r.end(); !s) return fail(s.error().text());
  return v;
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
        w.key(key);
        write_value(w, member);
      }
      w.end_object();
      return;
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
      return std::isfinite(n.f) ? Value(n.f) : Value(nullptr);
  }
  return Value(nullptr);
}

}  // namespace velkor::json
