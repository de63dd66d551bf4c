#pragma once
// Declaring that a type is a JSON record or enumeration, without the machinery.
//
// A model header stays light: it declares its plain struct and one line that promises the
// record's JSON operations; the .cpp declares the fields once (see json/record.hpp).
//
//   // report.hpp
//   #include "json/record_fwd.hpp"
//   namespace velkor::model {
//   enum class RecordMode { off, steps, actions, video };   // values 0..n-1, in declared order
//   VELKOR_JSON_ENUM(RecordMode);
//   struct Report { ... };
//   VELKOR_JSON_RECORD(Report);
//   }
//
// Then anywhere (with json/record.hpp included): `json::from_text<Report>(text)`,
// `json::from_value<Report>(value)`, `json::to_text(report, json::Style::pretty)`,
// `json::to_value(report)`, and `json::read<Report>(reader)` inside another reader.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/value_fwd.hpp"
#include "json/writer.hpp"

namespace velkor::json {

/// Selects a type's JSON hooks by argument-dependent lookup in the type's own namespace.
template <class T>
struct Tag {};

/// What a walk over a record's texts (`visit_texts`) is shown. Numbers, flags, enumeration
/// names and the record's own member names are never shown: they are not texts.
class TextVisitor {
 public:
  virtual ~TextVisitor() = default;
  /// A text field, an element of a list of texts, or a key of a map (also of a map of records).
  virtual void text(std::string& text) = 0;
  /// A JSON value the record carries as it is.
  virtual void carried(Value& value) = 0;
};

/// Object members kept for a record's flattened fields: key and value, in the order met.
struct KeptEntries;

/// The text of an enumeration's variant.
template <class E>
std::string_view enum_name(E value) {
  const auto names = json_enum_names(Tag<E>{});
  const auto index = static_cast<std::size_t>(value);
  return index < names.size() ? names[index] : std::string_view{};
}

/// The variant whose text equals `text` exactly (no trimming, no case folding).
template <class E>
std::optional<E> enum_from_name(std::string_view text) {
  const auto names = json_enum_names(Tag<E>{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

/// Shows every text of `record` and of the records inside it, at any depth, to `visitor`,
/// which may change them. Driven by the record's field declarations, so a field declared
/// later is shown too.
template <class T>
void visit_texts(T& record, TextVisitor& visitor) {
  json_visit_texts(visitor, record, Tag<T>{});
}

}  // namespace velkor::json

/// Declares the JSON operations of record `T` (use in T's namespace, after T).
#define VELKOR_JSON_RECORD(T)                                                            \
  ::velkor::json::Status json_read(::velkor::json::Reader&, T&, ::velkor::json::Tag<T>); \
  ::velkor::json::Status json_from_value(const ::velkor::json::Value&, T&,               \
                                         ::velkor::json::Tag<T>);                        \
  ::velkor::json::Status json_from_entries(const ::velkor::json::KeptEntries&, T&,       \
                                           ::velkor::json::Tag<T>);                      \
  void json_write_members(::velkor::json::Writer&, const T&, ::velkor::json::Tag<T>);    \
  void json_members_to_value(::velkor::json::Value&, const T&, ::velkor::json::Tag<T>);  \
  void json_visit_texts(::velkor::json::TextVisitor&, T&, ::velkor::json::Tag<T>);       \
  std::string_view json_record_name(::velkor::json::Tag<T>)

/// Declares the variant texts of enumeration `E` (use in E's namespace, after E).
#define VELKOR_JSON_ENUM(E) \
  std::span<const std::string_view> json_enum_names(::velkor::json::Tag<E>)

/// Defines the variant texts of `E`, in the order of its values 0, 1, 2 …
#define VELKOR_JSON_ENUM_DEFINE(E, ...)                                       \
  std::span<const std::string_view> json_enum_names(::velkor::json::Tag<E>) { \
    static constexpr std::string_view names[] = {__VA_ARGS__};                \
    return names;                                                             \
  }
