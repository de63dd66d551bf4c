#pragma once
// What a record reader makes of a text, as one comparable string: "(read) " and the record
// written back compactly, or the reader's message.
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"

namespace velkor::testing {

/// The record read from JSON text.
template <class T>
std::string from_text(const std::string& text) {
  auto r = json::from_text<T>(text);
  return r ? "(read) " + json::to_text(*r) : r.error().text();
}

/// The record read from the JSON value the text parses to.
template <class T>
std::string from_value(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return "(bad test input) " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? "(read) " + json::to_text(*r) : r.error().text();
}

}  // namespace velkor::testing
