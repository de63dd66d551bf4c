#pragma once
// JSON records: declare a record's fields once, get its four operations from that declaration.
//
// Every stored record follows one rule set, which lives here and nowhere else:
//   * a record is read from an object (keys in any order, matched exactly; unknown keys skipped
//     with their value; a key given twice fails with "duplicate field `k`" before its second
//     value is read) or from an array of its field values in declared order (the array form:
//     too short fails with "invalid length i, expected struct Name with N elements" at the first
//     missing field without default; too long fails with "trailing characters" in text and
//     "invalid length n, expected fewer elements in array" from a value). Anything else fails
//     with "invalid type: …, expected struct Name";
//   * after the whole object, the first absent field in declared order that is neither optional
//     nor defaulted fails with "missing field `k`"; an absent optional field is none, an absent
//     defaulted field takes its default; a present null is none for an optional field and a
//     type error for every other field;
//   * text is read in document order, a value in its sorted key order, so with several faults the
//     two readers may name different ones; text errors end with " at line L column C";
//   * writers write the members in declared order (a value then sorts them), leave out absent
//     optional fields and the members whose omit rule says so, and never write null for a field.
//
// Declaring a record (in the model's .cpp; its header has `VELKOR_JSON_RECORD(Action);`):
//
//   namespace velkor::model {
//   namespace {
//   constexpr auto action_json = json::record<Action>(
//       "Action",
//       json::field("tool", &Action::tool),                      // required
//       json::field("target", &Action::target).defaulted(),      // std::optional: absent or null
//       json::field("ok", &Action::ok),
//       json::field("ms", &Action::ms),                          // std::uint64_t: "u64"
//       json::field("ts", &Action::ts).defaulted(),              // std::int64_t, absent: 0
//       json::field("point", &Action::point).defaulted(),        // std::optional<Point>, nested
//       json::field("navigated", &Action::navigated).defaulted(),
//       json::field("notes", &Action::notes).defaulted().omit_empty(),   // list left out if empty
//       json::field("dpr", &Action::dpr).defaulted([] { return 1.0; })); // another default
//   }  // namespace
//   VELKOR_JSON_RECORD_DEFINE(Action, action_json)
//   }  // namespace velkor::model
//
// Field types map to their JSON kinds by C++ type: std::string ("a string"), bool ("a boolean"),
// std::uint32_t ("u32"), std::uint64_t ("u64"), std::int64_t ("i64"), double ("f64"),
// std::optional<T>, std::vector<T> ("a sequence"), std::map<std::string, T> ("a map"), a record
// (a type with VELKOR_JSON_RECORD: "struct Name"), an enumeration (VELKOR_JSON_ENUM: a string
// or a single-key object with a null value), and json::Value (any JSON, carried as it is).
// Another kind word or rule is chosen by naming the codec: `json::field<json::Usize>("n", &X::n)`
// ("usize"), `json::field<json::OptionalOf<json::Usize>>(…)`.
// `json::flatten(&ViewportRun::spec)` reads and writes a nested record's fields at the
// enclosing level (that record then has no array form; its fields are read after the object,
// from the members the enclosing record did not claim).
//
// Stricter records and other shapes:
//   * `json::record<T>(…).deny_unknown()`: a key that is not declared fails with
//     "unknown field `k`, expected one of `a`, `b`, …" (the declared keys in order);
//   * `.omit_default()` on a field: writers leave it out when it equals its default;
//   * `json::InternallyTagged<Traits>`: a std::variant of records told apart by a tag member
//     (`{"type": "text", "text": …}`), each variant declared with `.as_variant()`;
//   * `json::Untagged<Name, Codecs…>`: a std::variant read by trying each codec in turn.
//
// The declared order is the written order, the order of the array form and the order in which
// missing fields are looked for. A std::optional field without `.defaulted()` may be absent from
// an object but not from the end of an array (a table whose field reads "absent or null: absent"
// and may be left off an array wants `.defaulted()`).
//
// Using a record: `json::from_text<T>(text)` (a whole document), `json::read<T>(reader)` (at the
// cursor, inside another reader), `json::from_value<T>(value)`, `json::to_text(x, style)`,
// `json::write(writer, x)` (after `writer.key("name")` this is an entry writer) and
// `json::to_value(x)`. Hand-written readers nest records with `read_object`/`read_array` below.
// `json::visit_texts(x, visitor)` shows every text of a record, at any depth, to a visitor that
// may change it (masking a report's secrets uses it).
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "json/record_fwd.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "util/result.hpp"

namespace velkor::json {

struct KeptEntries {
  std::vector<std::pair<std::string, Value>> items;
};

namespace detail {
inline std::unexpected<JsonError> unexpected(JsonError e) {
  return std::unexpected<JsonError>(std::move(e));
}
}  // namespace detail

// --- containers for hand-written readers ------------------------------------------------------

/// Reads a JSON array at the cursor, calling `element()` with the cursor at each element (it
/// must read exactly that element). Not an array: "invalid type: …, expected {expected}".
template <class F>
Status read_array(Reader& r, std::string_view expected, F&& element) {
  const int c = r.skip_whitespace();
  if (c < 0) return detail::unexpected(r.peek_error(ErrorCode::eof_while_parsing_value));
  if (c != '[') return detail::unexpected(r.invalid_type_here(expected));
  if (auto s = r.enter(); !s) return s;
  r.eat();
  bool first = true;
  Status body;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) {
      body = detail::unexpected(more.error());
      break;
    }
    if (!*more) break;
    if (body = element(); !body) break;
  }
  r.leave();
  Status tail = r.end_array();
  if (!body) return detail::unexpected(r.fix(body.error()));
  return tail;
}

/// Reads a JSON object at the cursor, calling `member(key)` after each key: it checks the key,
/// then reads the colon (`r.read_colon()`) and the value. The key view is valid until the next
/// string is read. Not an object: "invalid type: …, expected {expected}".
template <class F>
Status read_object(Reader& r, std::string_view expected, F&& member) {
  const int c = r.skip_whitespace();
  if (c < 0) return detail::unexpected(r.peek_error(ErrorCode::eof_while_parsing_value));
  if (c != '{') return detail::unexpected(r.invalid_type_here(expected));
  if (auto s = r.enter(); !s) return s;
  r.eat();
  bool first = true;
  Status body;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) {
      body = detail::unexpected(key.error());
      break;
    }
    if (!*key) break;
    if (body = member(**key); !body) break;
  }
  r.leave();
  Status tail = r.end_object();
  if (!body) return detail::unexpected(r.fix(body.error()));
  return tail;
}

// --- codecs: how one C++ type is read and written ---------------------------------------------
//
// A codec has: expected() (the words naming the kind in type errors), read(Reader&, M&) from
// text, from_value(const Value&, M&), write(Writer&, const M&), to_value(const M&).

template <class T>
struct Codec;

namespace detail {

template <class I>
std::optional<std::string> integer_from(const Number& n, I& out, std::string_view word) {
  using Limits = std::numeric_limits<I>;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u <= static_cast<std::uint64_t>(Limits::max())) {
        out = static_cast<I>(n.u);
        return std::nullopt;
      }
      return invalid_value(unexpected_integer(n.u), word);
    case Number::Kind::signed_int:
      if (n.i >= static_cast<std::int64_t>(Limits::min()) &&
          (n.i < 0 ||
           static_cast<std::uint64_t>(n.i) <= static_cast<std::uint64_t>(Limits::max()))) {
        out = static_cast<I>(n.i);
        return std::nullopt;
      }
      return invalid_value(unexpected_integer(n.i), word);
    case Number::Kind::floating:
      return invalid_type(unexpected_float(n.f), word);
  }
  return invalid_type("number", word);
}

}  // namespace detail

/// An integer kind: the C++ type and the word that names it in messages.
template <class I, const std::string_view& Word>
struct IntegerCodec {
  static std::string expected() { return std::string(Word); }
  static Status read(Reader& r, I& out) {
    auto n = r.read_number(Word);
    if (!n) return detail::unexpected(n.error());
    if (auto message = detail::integer_from(*n, out, Word)) return r.fail_here(*message);
    return {};
  }
  static Status from_value(const Value& v, I& out) {
    auto n = number_of(v);
    if (!n) return failure(invalid_type(describe(v), Word));
    if (auto message = detail::integer_from(*n, out, Word)) return failure(*message);
    return {};
  }
  static void write(Writer& w, const I& value) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(static_cast<std::int64_t>(value));
    } else {
      w.u64(static_cast<std::uint64_t>(value));
    }
  }
  static Value to_value(const I& value) {
    if constexpr (std::is_signed_v<I>) {
      return Value(static_cast<std::int64_t>(value));
    } else {
      return Value(static_cast<std::uint64_t>(value));
    }
  }
};

inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF64 = "f64";

template <>
struct Codec<std::uint8_t> : IntegerCodec<std::uint8_t, kU8> {};
template <>
struct Codec<std::uint16_t> : IntegerCodec<std::uint16_t, kU16> {};
template <>
struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t, kU32> {};
template <>
struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t, kU64> {};
template <>
struct Codec<std::int32_t> : IntegerCodec<std::int32_t, kI32> {};
template <>
struct Codec<std::int64_t> : IntegerCodec<std::int64_t, kI64> {};
/// A size or count field named "usize" in messages (same range as u64).
struct Usize : IntegerCodec<std::uint64_t, kUsize> {};

template <>
struct Codec<double> {
  static std::string expected() { return std::string(kF64); }
  static double from_number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_int:
        return static_cast<double>(n.u);
      case Number::Kind::signed_int:
        return static_cast<double>(n.i);
      case Number::Kind::floating:
        return n.f;
    }
    return 0;
  }
  static Status read(Reader& r, double& out) {
    auto n = r.read_number(kF64);
    if (!n) return detail::unexpected(n.error());
    out = from_number(*n);
    return {};
  }
  static Status from_value(const Value& v, double& out) {
    auto n = number_of(v);
    if (!n) return failure(invalid_type(describe(v), kF64));
    out = from_number(*n);
    return {};
  }
  static void write(Writer& w, const double& value) { w.f64(value); }
  static Value to_value(const double& value) {
    return number_value({.kind = Number::Kind::floating, .f = value});
  }
};

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Status read(Reader& r, std::string& out) {
    auto s = r.read_string("a string");
    if (!s) return detail::unexpected(s.error());
    out.assign(s->data(), s->size());
    return {};
  }
  static Status from_value(const Value& v, std::string& out) {
    if (!v.is_string()) return failure(invalid_type(describe(v), "a string"));
    out = v.get_ref<const std::string&>();
    return {};
  }
  static void write(Writer& w, const std::string& value) { w.string(value); }
  static Value to_value(const std::string& value) { return Value(value); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Status read(Reader& r, bool& out) {
    auto b = r.read_bool("a boolean");
    if (!b) return detail::unexpected(b.error());
    out = *b;
    return {};
  }
  static Status from_value(const Value& v, bool& out) {
    if (!v.is_boolean()) return failure(invalid_type(describe(v), "a boolean"));
    out = v.get<bool>();
    return {};
  }
  static void write(Writer& w, const bool& value) { w.boolean(value); }
  static Value to_value(const bool& value) { return Value(value); }
};

/// Any JSON, carried as it is (objects with a key twice keep the last value).
template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static Status read(Reader& r, Value& out) { return read_value(r, out); }
  static Status from_value(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& value) { write_value(w, value); }
  static Value to_value(const Value& value) { return value; }
};

/// null is none; anything else is read by `Inner`. Written as null when none (record fields
/// leave the member out instead).
template <class Inner>
struct OptionalOf {
  static std::string expected() { return Inner::expected(); }
  template <class M>
  static Status read(Reader& r, std::optional<M>& out) {
    auto is_null = r.read_null();
    if (!is_null) return detail::unexpected(is_null.error());
    if (*is_null) {
      out.reset();
      return {};
    }
    M value{};
    if (auto s = Inner::read(r, value); !s) return s;
    out = std::move(value);
    return {};
  }
  template <class M>
  static Status from_value(const Value& v, std::optional<M>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    M value{};
    if (auto s = Inner::from_value(v, value); !s) return s;
    out = std::move(value);
    return {};
  }
  template <class M>
  static void write(Writer& w, const std::optional<M>& value) {
    if (value) {
      Inner::write(w, *value);
    } else {
      w.null();
    }
  }
  template <class M>
  static Value to_value(const std::optional<M>& value) {
    return value ? Inner::to_value(*value) : Value(nullptr);
  }
};

template <class M>
struct Codec<std::optional<M>> : OptionalOf<Codec<M>> {};

/// A JSON array read element by element with `Inner`.
template <class Inner>
struct VectorOf {
  static std::string expected() { return "a sequence"; }
  template <class M>
  static Status read(Reader& r, std::vector<M>& out) {
    out.clear();
    return read_array(r, "a sequence", [&]() -> Status {
      M element{};
      if (auto s = Inner::read(r, element); !s) return s;
      out.push_back(std::move(element));
      return {};
    });
  }
  template <class M>
  static Status from_value(const Value& v, std::vector<M>& out) {
    if (!v.is_array()) return failure(invalid_type(describe(v), "a sequence"));
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
      M element{};
      if (auto s = Inner::from_value(item, element); !s) return s;
      out.push_back(std::move(element));
    }
    return {};
  }
  template <class M>
  static void write(Writer& w, const std::vector<M>& value) {
    w.begin_array();
    for (const auto& element : value) Inner::write(w, element);
    w.end_array();
  }
  template <class M>
  static Value to_value(const std::vector<M>& value) {
    Value out = Value::array();
    for (const auto& element : value) out.push_back(Inner::to_value(element));
    return out;
  }
};

template <class M>
struct Codec<std::vector<M>> : VectorOf<Codec<M>> {};

/// A JSON object as a map from its keys to values read with `Inner` (a key given twice keeps
/// its last value).
template <class Inner>
struct MapOf {
  static std::string expected() { return "a map"; }
  template <class M>
  static Status read(Reader& r, std::map<std::string, M>& out) {
    out.clear();
    return read_object(r, "a map", [&](std::string_view key) -> Status {
      std::string name(key);
      if (auto s = r.read_colon(); !s) return s;
      M element{};
      if (auto s = Inner::read(r, element); !s) return s;
      out.insert_or_assign(std::move(name), std::move(element));
      return {};
    });
  }
  template <class M>
  static Status from_value(const Value& v, std::map<std::string, M>& out) {
    if (!v.is_object()) return failure(invalid_type(describe(v), "a map"));
    out.clear();
    for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
      M element{};
      if (auto s = Inner::from_value(item, element); !s) return s;
      out.emplace(key, std::move(element));
    }
    return {};
  }
  template <class M>
  static void write(Writer& w, const std::map<std::string, M>& value) {
    w.begin_object();
    for (const auto& [key, element] : value) {
      w.key(key);
      Inner::write(w, element);
    }
    w.end_object();
  }
  template <class M>
  static Value to_value(const std::map<std::string, M>& value) {
    Value out = Value::object();
    for (const auto& [key, element] : value) out[key] = Inner::to_value(element);
    return out;
  }
};

template <class M>
struct Codec<std::map<std::string, M>> : MapOf<Codec<M>> {};

/// Enumerations declared with VELKOR_JSON_ENUM: written as their variant's text; read from that
/// text or from an object whose single key is the text and whose value is null.
template <class E>
requires std::is_enum_v<E>
struct Codec<E> {
  static std::string expected() { return "string or map"; }

  static Status match(Reader* r, std::string_view text, E& out) {
    if (auto e = enum_from_name<E>(text)) {
      out = *e;
      return {};
    }
    const auto names = json_enum_names(Tag<E>{});
    std::string message = unknown_variant(text, names.data(), names.size());
    if (r) return r->fail_here(std::move(message));
    return failure(std::move(message));
  }

  static Status read(Reader& r, E& out) {
    const int c = r.skip_whitespace();
    if (c == '"') {
      auto text = r.read_string();
      if (!text) return detail::unexpected(text.error());
      return match(&r, *text, out);
    }
    if (c != '{') {
      return detail::unexpected(r.peek_error(c < 0 ? ErrorCode::eof_while_parsing_value
                                                   : ErrorCode::expected_some_value));
    }
    if (auto s = r.enter(); !s) return s;
    r.eat();
    // The variant's name stands where an object's key stands, so the key's syntax errors apply.
    if (const int k = r.skip_whitespace(); k != '"') {
      return detail::unexpected(r.peek_error(k < 0      ? ErrorCode::eof_while_parsing_object
                                             : k == '}' ? ErrorCode::expected_some_value
                                                        : ErrorCode::key_must_be_a_string));
    }
    auto text = r.read_string();
    if (!text) return detail::unexpected(text.error());
    if (auto s = match(&r, *text, out); !s) return s;
    if (auto s = r.read_colon(); !s) return s;
    if (auto s = r.read_unit("unit"); !s) return s;
    r.leave();
    const int end = r.skip_whitespace();
    if (end == '}') {
      r.eat();
      return {};
    }
    return detail::unexpected(
        r.error(end < 0 ? ErrorCode::eof_while_parsing_object : ErrorCode::expected_some_value));
  }

  static Status from_value(const Value& v, E& out) {
    if (v.is_string()) return match(nullptr, v.get_ref<const std::string&>(), out);
    if (!v.is_object()) return failure(invalid_type(describe(v), "string or map"));
    if (v.size() != 1) return failure(invalid_value("map", "map with a single key"));
    const auto& [key, unit] = *v.get_ref<const Value::object_t&>().begin();
    if (auto s = match(nullptr, key, out); !s) return s;
    if (!unit.is_null()) return failure(invalid_type(describe(unit), "unit"));
    return {};
  }

  static void write(Writer& w, const E& value) { w.string(enum_name(value)); }
  static Value to_value(const E& value) { return Value(std::string(enum_name(value))); }
};

/// Records declared with VELKOR_JSON_RECORD.
template <class T>
struct Codec {
  static std::string expected() { return fmt::format("struct {}", json_record_name(Tag<T>{})); }
  static Status read(Reader& r, T& out) { return json_read(r, out, Tag<T>{}); }
  static Status from_value(const Value& v, T& out) { return json_from_value(v, out, Tag<T>{}); }
  static void write(Writer& w, const T& value) {
    w.begin_object();
    json_write_members(w, value, Tag<T>{});
    w.end_object();
  }
  static Value to_value(const T& value) {
    Value out = Value::object();
    json_members_to_value(out, value, Tag<T>{});
    return out;
  }
};

/// An enumeration whose variants are records, told apart by a tag member inside the object
/// ("internally tagged"): `{"type": "text", "text": "hi"}`. `Traits` gives `name` ("Body", named
/// "internally tagged enum Body" in type errors), `tag_key` ("type") and `tags`, the variant
/// texts in the order of the std::variant's alternatives; each alternative is a record declared
/// with `.as_variant()` (a unit variant is a record without fields).
///
/// Reading an object: the tag is read where it stands and must be a string naming a variant
/// (else "invalid type: …, expected variant identifier" or "unknown variant …"); a second tag
/// fails with "duplicate field"; every other member is read in full and kept, then the variant's
/// record is read from the kept members (its keys given twice fail, other keys are dropped); no
/// tag at all fails with "missing field". Reading an array: the first element is the tag, the
/// rest the variant's fields in declared order (an empty array: "missing field"). Written as an
/// object whose first member is the tag.
template <class Traits>
struct InternallyTagged {
  static std::string expected() { return fmt::format("internally tagged enum {}", Traits::name); }

  template <class... V>
  static Status read(Reader& r, std::variant<V...>& out) {
    const int c = r.skip_whitespace();
    if (c < 0) return detail::unexpected(r.peek_error(ErrorCode::eof_while_parsing_value));
    if (c == '[') {
      Value array;
      if (auto s = read_value(r, array); !s) return s;
      if (auto s = from_array(array, out); !s) return r.fail_here(s.error().message);
      return {};
    }
    if (c != '{') return detail::unexpected(r.invalid_type_here(expected()));
    std::optional<std::size_t> tag;
    KeptEntries kept;
    auto s = read_object(r, expected(), [&](std::string_view key) -> Status {
      if (key == Traits::tag_key) {
        if (tag) return failure(duplicate_field(Traits::tag_key));
        if (auto s = r.read_colon(); !s) return s;
        const int q = r.skip_whitespace();
        if (q != '"') return detail::unexpected(r.invalid_type_here("variant identifier"));
        auto text = r.read_string();
        if (!text) return detail::unexpected(text.error());
        auto index = match(*text);
        if (!index) return r.fail_here(index.error().message);
        tag = *index;
        return {};
      }
      std::string name(key);
      if (auto s = r.read_colon(); !s) return s;
      Value member;
      if (auto s = read_value(r, member); !s) return s;
      kept.items.emplace_back(std::move(name), std::move(member));
      return {};
    });
    if (!s) return s;
    if (!tag) return r.fail_here(missing_field(Traits::tag_key));
    if (auto s = from_entries(*tag, kept, out); !s) return r.fail_here(s.error().message);
    return {};
  }

  template <class... V>
  static Status from_value(const Value& v, std::variant<V...>& out) {
    if (v.is_array()) return from_array(v, out);
    if (!v.is_object()) return failure(invalid_type(describe(v), expected()));
    const auto& object = v.get_ref<const Value::object_t&>();
    const auto found = object.find(std::string(Traits::tag_key));
    if (found == object.end()) return failure(missing_field(Traits::tag_key));
    auto tag = match_value(found->second);
    if (!tag) return detail::unexpected(tag.error());
    KeptEntries kept;
    for (const auto& [key, item] : object)
      if (key != Traits::tag_key) kept.items.emplace_back(key, item);
    return from_entries(*tag, kept, out);
  }

  template <class... V>
  static void write(Writer& w, const std::variant<V...>& value) {
    w.begin_object();
    w.key(Traits::tag_key);
    w.string(Traits::tags[value.index()]);
    std::visit(
        [&](const auto& alt) { json_write_members(w, alt, Tag<std::decay_t<decltype(alt)>>{}); },
        value);
    w.end_object();
  }

  template <class... V>
  static Value to_value(const std::variant<V...>& value) {
    Value out = Value::object();
    out[std::string(Traits::tag_key)] = std::string(Traits::tags[value.index()]);
    std::visit(
        [&](const auto& alt) {
          json_members_to_value(out, alt, Tag<std::decay_t<decltype(alt)>>{});
        },
        value);
    return out;
  }

 private:
  static Expected<std::size_t> match(std::string_view text) {
    for (std::size_t i = 0; i < std::size(Traits::tags); ++i)
      if (Traits::tags[i] == text) return i;
    return detail::unexpected(
        JsonError{unknown_variant(text, std::data(Traits::tags), std::size(Traits::tags))});
  }

  static Expected<std::size_t> match_value(const Value& tag) {
    if (!tag.is_string()) return failure(invalid_type(describe(tag), "variant identifier"));
    return match(tag.get_ref<const std::string&>());
  }

  // Builds alternative `index` and lets `fill` read it.
  template <class... V, class Fill>
  static Status emplace_at(std::size_t index, std::variant<V...>& out, Fill&& fill) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Status result;
      (void)((I == index ? (result = fill(out.template emplace<I>()), true) : false) || ...);
      return result;
    }
    (std::index_sequence_for<V...>{});
  }

  template <class... V>
  static Status from_entries(std::size_t index, const KeptEntries& kept, std::variant<V...>& out) {
    return emplace_at(index, out, [&](auto& alt) {
      return json_from_entries(kept, alt, Tag<std::decay_t<decltype(alt)>>{});
    });
  }

  template <class... V>
  static Status from_array(const Value& array, std::variant<V...>& out) {
    if (array.empty()) return failure(missing_field(Traits::tag_key));
    auto tag = match_value(array.front());
    if (!tag) return detail::unexpected(tag.error());
    const Value rest(array.begin() + 1, array.end());
    return emplace_at(*tag, out, [&](auto& alt) {
      return json_from_value(rest, alt, Tag<std::decay_t<decltype(alt)>>{});
    });
  }
};

/// A value that may take one of several forms with nothing to tell them apart but their shape
/// ("untagged"): each codec of `Alternatives` is tried in order on the whole value, reading into
/// the std::variant alternative of the same position; when none accepts it the reading fails with
/// "data did not match any variant of untagged enum {Name}" alone. Written by the codec of the
/// alternative held.
template <const std::string_view& Name, class... Alternatives>
struct Untagged {
  static std::string expected() { return fmt::format("untagged enum {}", Name); }

  template <class... M>
  static Status read(Reader& r, std::variant<M...>& out) {
    Value v;
    if (auto s = read_value(r, v); !s) return s;
    if (auto s = from_value(v, out); !s) return r.fail_here(s.error().message);
    return {};
  }

  template <class... M>
  static Status from_value(const Value& v, std::variant<M...>& out) {
    static_assert(sizeof...(M) == sizeof...(Alternatives), "one codec per alternative");
    const bool matched = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (try_one<I, Alternatives>(v, out) || ...);
    }
    (std::index_sequence_for<M...>{});
    if (matched) return {};
    return failure(untagged_mismatch(Name));
  }

  template <class... M>
  static void write(Writer& w, const std::variant<M...>& value) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((value.index() == I ? (Alternatives::write(w, std::get<I>(value)), true) : false) ||
             ...);
    }
    (std::index_sequence_for<M...>{});
  }

  template <class... M>
  static Value to_value(const std::variant<M...>& value) {
    Value out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((value.index() == I ? (out = Alternatives::to_value(std::get<I>(value)), true)
                                 : false) ||
             ...);
    }
    (std::index_sequence_for<M...>{});
    return out;
  }

 private:
  template <std::size_t I, class C, class... M>
  static bool try_one(const Value& v, std::variant<M...>& out) {
    std::variant_alternative_t<I, std::variant<M...>> candidate{};
    if (!C::from_value(v, candidate)) return false;
    out.template emplace<I>(std::move(candidate));
    return true;
  }
};

// --- field declarations -----------------------------------------------------------------------

/// When a writer leaves a present member out.
enum class Omit : std::uint8_t { never, when_empty, when_false };

template <class T, class M, class C, bool OmitDefault = false>
struct Field {
  using record_type = T;
  using member_type = M;
  using codec = C;
  static constexpr bool flattened = false;
  /// Writers leave the member out when it equals its default (compared only for such fields,
  /// so other member types need no equality).
  static constexpr bool omits_default = OmitDefault;

  std::string_view key;
  M T::*member;
  bool has_default = false;
  M (*make_default)() = nullptr;
  Omit omit = Omit::never;

  /// Absent (or missing from the end of the array form): the type's empty value.
  constexpr Field defaulted() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  /// Absent (or missing from the end of the array form): `make()`.
  constexpr Field defaulted(M (*make)()) const {
    Field f = *this;
    f.has_default = true;
    f.make_default = make;
    return f;
  }
  /// Writers leave the member out when it is empty (a list, a map, a text).
  constexpr Field omit_empty() const {
    Field f = *this;
    f.omit = Omit::when_empty;
    return f;
  }
  /// Writers leave the member out when it is false.
  constexpr Field omit_false() const {
    Field f = *this;
    f.omit = Omit::when_false;
    return f;
  }
  /// Writers leave the member out when it equals the field's default (`make()` or the type's
  /// empty value), so a record that holds nothing there reads back the same.
  constexpr Field<T, M, C, true> omit_default() const {
    return Field<T, M, C, true>{key, member, has_default, make_default, omit};
  }
};

template <class T, class M>
struct Flatten {
  using record_type = T;
  using member_type = M;
  static constexpr bool flattened = true;
  M T::*member;
};

/// A member under `key`, read and written by the codec of its type, or by `C` when given.
template <class C = void, class T, class M>
constexpr auto field(std::string_view key, M T::*member) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<T, M, Chosen>{key, member};
}

/// A nested record whose fields stand at the enclosing record's level.
template <class T, class M>
constexpr auto flatten(M T::*member) {
  return Flatten<T, M>{member};
}

template <class T, class... F>
struct RecordSpec {
  std::string_view name;
  std::tuple<F...> fields;
  /// How messages name the record's kind: "struct", or "struct variant" for the fields of one
  /// variant of a tagged enumeration.
  std::string_view kind = "struct";
  /// Object keys that are not declared fail instead of being skipped.
  bool refuse_unknown = false;
  static constexpr std::size_t size = sizeof...(F);
  static constexpr bool has_flatten = (F::flattened || ...);

  /// A key that is not one of the record's own fields fails with "unknown field `k`, expected
  /// …" listing the declared keys in order. Not for records with flattened fields, whose
  /// unclaimed keys belong to the flattened record.
  constexpr RecordSpec deny_unknown() const {
    static_assert(!has_flatten, "a record with flattened fields cannot refuse unknown keys");
    RecordSpec s = *this;
    s.refuse_unknown = true;
    return s;
  }
  /// The fields of one variant of a tagged enumeration: messages name the record
  /// "struct variant {name}" (name such as "Body::Text").
  constexpr RecordSpec as_variant() const {
    RecordSpec s = *this;
    s.kind = "struct variant";
    return s;
  }
};

/// The record `T` called `name` in messages ("struct {name}"), with its fields in declared order.
template <class T, class... F>
constexpr RecordSpec<T, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::record_type, T> && ...),
                "every field must be a member of the record");
  return RecordSpec<T, F...>{name, std::tuple<F...>{fields...}};
}

// --- the record algorithms (used by VELKOR_JSON_RECORD_DEFINE) --------------------------------

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};
template <class M>
struct is_vector : std::false_type {};
template <class M>
struct is_vector<std::vector<M>> : std::true_type {};
template <class M>
struct is_text_map : std::false_type {};
template <class M>
struct is_text_map<std::map<std::string, M>> : std::true_type {};
template <class M>
struct is_variant : std::false_type {};
template <class... M>
struct is_variant<std::variant<M...>> : std::true_type {};

/// Shows the texts of one member to the visitor, by the member's C++ type; a type that is none
/// of these and no record does not compile, so no member is passed over by accident.
template <class M>
void visit_member(TextVisitor& visitor, M& member) {
  if constexpr (std::is_same_v<M, std::string>) {
    visitor.text(member);
  } else if constexpr (std::is_same_v<M, Value>) {
    visitor.carried(member);
  } else if constexpr (std::is_arithmetic_v<M> || std::is_enum_v<M>) {
    // numbers, flags and enumeration names are not texts
  } else if constexpr (is_optional<M>::value) {
    if (member) visit_member(visitor, *member);
  } else if constexpr (is_vector<M>::value) {
    for (auto& item : member) visit_member(visitor, item);
  } else if constexpr (is_text_map<M>::value) {
    // Keys are data here (a step's name, say), not member names of a record.
    M visited;
    for (auto& [key, item] : member) {
      std::string name = key;
      visitor.text(name);
      visit_member(visitor, item);
      visited.insert_or_assign(std::move(name), std::move(item));
    }
    member = std::move(visited);
  } else if constexpr (is_variant<M>::value) {
    // Tagged and untagged unions: only the alternative that is held carries texts.
    std::visit([&](auto& held) { visit_member(visitor, held); }, member);
  } else {
    json_visit_texts(visitor, member, Tag<M>{});
  }
}

template <class Spec>
std::string length_expected(const Spec& spec) {
  return fmt::format("{} {} with {} element{}", spec.kind, spec.name, Spec::size,
                     Spec::size == 1 ? "" : "s");
}

/// The declared keys in order, for the unknown-field message.
template <class Spec>
std::array<std::string_view, Spec::size> field_keys(const Spec& spec) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, Spec::size>{std::get<I>(spec.fields).key...};
  }
  (std::make_index_sequence<Spec::size>{});
}

template <class Spec>
std::string unknown_field_of(const Spec& spec, std::string_view key) {
  const auto keys = field_keys(spec);
  return unknown_field(key, keys.data(), keys.size());
}

template <class F, class T>
void set_default(const F& f, T& out) {
  using M = typename F::member_type;
  out.*f.member = f.make_default ? f.make_default() : M{};
}

template <class F>
bool omitted(const F& f, const typename F::member_type& value) {
  using M = typename F::member_type;
  if constexpr (is_optional<M>::value) {
    if (!value) return true;
  }
  if (f.omit == Omit::when_empty) {
    if constexpr (requires { value.empty(); }) return value.empty();
  }
  if (f.omit == Omit::when_false) {
    if constexpr (std::is_same_v<M, bool>) return !value;
  }
  if constexpr (F::omits_default) {
    if (value == (f.make_default ? f.make_default() : M{})) return true;
  }
  return false;
}

template <class F>
bool field_named(const F& f, std::string_view key) {
  if constexpr (F::flattened) {
    return false;
  } else {
    return f.key == key;
  }
}

/// The index of the own (not flattened) field named `key`, or Spec::size.
template <class Spec>
std::size_t find_field(const Spec& spec, std::string_view key) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t found = Spec::size;
    (void)((field_named(std::get<I>(spec.fields), key) ? (found = I, true) : false) || ...);
    return found;
  }
  (std::make_index_sequence<Spec::size>{});
}

/// Runs `fn(field, index)` for field `index` only.
template <class Spec, class Fn>
auto at_field(const Spec& spec, std::size_t index, Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Status result;
    (void)((I == index ? (result = fn(std::get<I>(spec.fields)), true) : false) || ...);
    return result;
  }
  (std::make_index_sequence<Spec::size>{});
}

/// Runs `fn(field, index)` for each field in order while it returns a success.
template <class Spec, class Fn>
Status each_field(const Spec& spec, Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Status result;
    (void)(((result = fn(std::get<I>(spec.fields), I)).has_value()) && ...);
    return result;
  }
  (std::make_index_sequence<Spec::size>{});
}

template <class F, class T>
Status read_field_text(const F& f, Reader& r, T& out) {
  return F::codec::read(r, out.*f.member);
}

template <class F, class T>
Status read_field_value(const F& f, const Value& v, T& out) {
  return F::codec::from_value(v, out.*f.member);
}

/// After the object: defaults and absences of the own fields in declared order, then the
/// flattened records from the members the record did not claim.
template <class T, class Spec, class Seen>
Status finish_fields(const Spec& spec, T& out, const Seen& seen, const KeptEntries& kept) {
  auto own = each_field(spec, [&](const auto& f, std::size_t i) -> Status {
    using F = std::decay_t<decltype(f)>;
    if constexpr (F::flattened) {
      return {};
    } else {
      if (seen[i]) return {};
      if (f.has_default) {
        set_default(f, out);
        return {};
      }
      if constexpr (is_optional<typename F::member_type>::value) {
        (out.*f.member).reset();
        return {};
      } else {
        return failure(missing_field(f.key));
      }
    }
  });
  if (!own || !Spec::has_flatten) return own;
  return each_field(spec, [&](const auto& f, std::size_t) -> Status {
    using F = std::decay_t<decltype(f)>;
    if constexpr (F::flattened) {
      return json_from_entries(kept, out.*f.member, Tag<typename F::member_type>{});
    } else {
      return {};
    }
  });
}

template <class T, class Spec>
Status read_array_form_text(Reader& r, T& out, const Spec& spec) {
  bool first = true;
  return each_field(spec, [&](const auto& f, std::size_t i) -> Status {
    using F = std::decay_t<decltype(f)>;
    if constexpr (F::flattened) {
      return {};
    } else {
      auto more = r.next_element(first);
      if (!more) return unexpected(more.error());
      if (*more) return read_field_text(f, r, out);
      if (f.has_default) {
        set_default(f, out);
        return {};
      }
      return failure(invalid_length(i, length_expected(spec)));
    }
  });
}

template <class T, class Spec>
Status read_object_form_text(Reader& r, T& out, const Spec& spec) {
  std::array<bool, Spec::size> seen{};
  KeptEntries kept;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return unexpected(key.error());
    if (!*key) break;
    const std::size_t index = find_field(spec, **key);
    if (index < Spec::size) {
      if (seen[index]) return failure(duplicate_field(**key));
      if (auto s = r.read_colon(); !s) return s;
      auto s = at_field(spec, index, [&](const auto& f) -> Status {
        using F = std::decay_t<decltype(f)>;
        if constexpr (F::flattened) {
          return {};
        } else {
          return read_field_text(f, r, out);
        }
      });
      if (!s) return s;
      seen[index] = true;
    } else if constexpr (Spec::has_flatten) {
      std::string name(**key);
      if (auto s = r.read_colon(); !s) return s;
      Value member;
      if (auto s = read_value(r, member); !s) return s;
      kept.items.emplace_back(std::move(name), std::move(member));
    } else {
      if (spec.refuse_unknown) return failure(unknown_field_of(spec, **key));
      if (auto s = r.read_colon(); !s) return s;
      if (auto s = r.skip_value(); !s) return s;
    }
  }
  return finish_fields(spec, out, seen, kept);
}

template <class T, class Spec>
Status read_record_text(Reader& r, T& out, const Spec& spec) {
  const int c = r.skip_whitespace();
  if (c < 0) return unexpected(r.peek_error(ErrorCode::eof_while_parsing_value));
  const bool array_form = c == '[' && !Spec::has_flatten;
  if (!array_form && c != '{') {
    return unexpected(r.invalid_type_here(fmt::format("{} {}", spec.kind, spec.name)));
  }
  if (auto s = r.enter(); !s) return s;
  r.eat();
  Status body =
      array_form ? read_array_form_text(r, out, spec) : read_object_form_text(r, out, spec);
  r.leave();
  // The closing bracket is looked for even after a failure: a content error is reported at
  // the place where the record's reading stopped.
  Status tail = array_form ? r.end_array() : r.end_object();
  if (!body) return unexpected(r.fix(body.error()));
  return tail;
}

template <class T, class Spec, class Members>
Status read_members_value(const Members& members, T& out, const Spec& spec, bool refuse_twice) {
  std::array<bool, Spec::size> seen{};
  KeptEntries kept;
  for (const auto& entry : members) {
    const std::string& key = entry.first;
    const Value& item = entry.second;
    const std::size_t index = find_field(spec, key);
    if (index < Spec::size) {
      if (seen[index] && refuse_twice) return failure(duplicate_field(key));
      auto s = at_field(spec, index, [&](const auto& f) -> Status {
        using F = std::decay_t<decltype(f)>;
        if constexpr (F::flattened) {
          return {};
        } else {
          return read_field_value(f, item, out);
        }
      });
      if (!s) return s;
      seen[index] = true;
    } else if constexpr (Spec::has_flatten) {
      kept.items.emplace_back(key, item);
    } else if (spec.refuse_unknown) {
      return failure(unknown_field_of(spec, key));
    }
  }
  return finish_fields(spec, out, seen, kept);
}

template <class T, class Spec>
Status read_record_value(const Value& v, T& out, const Spec& spec) {
  if (v.is_array() && !Spec::has_flatten) {
    const std::size_t length = v.size();
    auto s = each_field(spec, [&](const auto& f, std::size_t i) -> Status {
      using F = std::decay_t<decltype(f)>;
      if constexpr (F::flattened) {
        return {};
      } else {
        if (i < length) return read_field_value(f, v[i], out);
        if (f.has_default) {
          set_default(f, out);
          return {};
        }
        return failure(invalid_length(i, length_expected(spec)));
      }
    });
    if (!s) return s;
    if (length > Spec::size) return failure(invalid_length(length, "fewer elements in array"));
    return {};
  }
  if (v.is_object()) {
    return read_members_value(v.get_ref<const Value::object_t&>(), out, spec, false);
  }
  return failure(invalid_type(describe(v), fmt::format("{} {}", spec.kind, spec.name)));
}

template <class T, class Spec>
Status read_record_entries(const KeptEntries& entries, T& out, const Spec& spec) {
  return read_members_value(entries.items, out, spec, true);
}

template <class T, class Spec>
void write_members(Writer& w, const T& value, const Spec& spec) {
  (void)each_field(spec, [&](const auto& f, std::size_t) -> Status {
    using F = std::decay_t<decltype(f)>;
    using M = typename F::member_type;
    if constexpr (F::flattened) {
      json_write_members(w, value.*f.member, Tag<M>{});
    } else {
      if (!omitted(f, value.*f.member)) {
        w.key(f.key);
        F::codec::write(w, value.*f.member);
      }
    }
    return {};
  });
}

template <class T, class Spec>
void members_to_value(Value& out, const T& value, const Spec& spec) {
  (void)each_field(spec, [&](const auto& f, std::size_t) -> Status {
    using F = std::decay_t<decltype(f)>;
    using M = typename F::member_type;
    if constexpr (F::flattened) {
      json_members_to_value(out, value.*f.member, Tag<M>{});
    } else {
      if (!omitted(f, value.*f.member))
        out[std::string(f.key)] = F::codec::to_value(value.*f.member);
    }
    return {};
  });
}

template <class T, class Spec>
void visit_record_texts(TextVisitor& visitor, T& value, const Spec& spec) {
  (void)each_field(spec, [&](const auto& f, std::size_t) -> Status {
    visit_member(visitor, value.*f.member);
    return {};
  });
}

}  // namespace detail

// --- the operations ---------------------------------------------------------------------------

/// Reads a `T` at the cursor (a record, a list, an optional …); the cursor ends behind it.
template <class T>
Status read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}
template <class T>
Expected<T> read(Reader& r) {
  T out{};
  if (auto s = Codec<T>::read(r, out); !s) return detail::unexpected(s.error());
  return out;
}

/// Reads a whole document as a `T`: the value, then only whitespace. Errors carry a position.
template <class T>
Result<T> from_text(std::string_view text) {
  Reader r(text);
  T out{};
  if (auto s = Codec<T>::read(r, out); !s) return fail(s.error().text());
  if (auto s = r.end(); !s) return fail(s.error().text());
  return out;
}

/// Reads a `T` from a JSON value. Errors carry no position.
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  if (auto s = Codec<T>::from_value(v, out); !s) return fail(s.error().message);
  return out;
}

/// Writes `value` at the writer's position (after a `key()` inside an object, as an entry).
template <class T>
void write(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

/// `value` as JSON text.
template <class T>
std::string to_text(const T& value, Style style = Style::compact) {
  Writer w(style);
  Codec<T>::write(w, value);
  return w.take();
}

/// `value` as a JSON value (object keys sorted).
template <class T>
Value to_value(const T& value) {
  return Codec<T>::to_value(value);
}

}  // namespace velkor::json

/// Defines the JSON operations of record `T` from its constexpr `json::record<T>(…)` spec.
#define VELKOR_JSON_RECORD_DEFINE(T, SPEC)                                                         \
  ::velkor::json::Status json_read(::velkor::json::Reader& r, T& out, ::velkor::json::Tag<T>) {    \
    return ::velkor::json::detail::read_record_text(r, out, SPEC);                                 \
  }                                                                                                \
  ::velkor::json::Status json_from_value(const ::velkor::json::Value& v, T& out,                   \
                                         ::velkor::json::Tag<T>) {                                 \
    return ::velkor::json::detail::read_record_value(v, out, SPEC);                                \
  }                                                                                                \
  ::velkor::json::Status json_from_entries(const ::velkor::json::KeptEntries& entries, T& out,     \
                                           ::velkor::json::Tag<T>) {                               \
    return ::velkor::json::detail::read_record_entries(entries, out, SPEC);                        \
  }                                                                                                \
  void json_write_members(::velkor::json::Writer& w, const T& value, ::velkor::json::Tag<T>) {     \
    ::velkor::json::detail::write_members(w, value, SPEC);                                         \
  }                                                                                                \
  void json_members_to_value(::velkor::json::Value& out, const T& value, ::velkor::json::Tag<T>) { \
    ::velkor::json::detail::members_to_value(out, value, SPEC);                                    \
  }                                                                                                \
  void json_visit_texts(::velkor::json::TextVisitor& visitor, T& value, ::velkor::json::Tag<T>) {  \
    ::velkor::json::detail::visit_record_texts(visitor, value, SPEC);                              \
  }                                                                                                \
  std::string_view json_record_name(::velkor::json::Tag<T>) {                                      \
    return SPEC.name;                                                                              \
  }
