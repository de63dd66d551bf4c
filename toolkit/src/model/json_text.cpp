/*
 * Turns a JSON value into text through json::dump; the two functions differ only in the style they
 * pass.
 */
#include "model/json_text.hpp"

#include "json/value.hpp"

namespace velkor::model {

std::string json_compact_text(const nlohmann::json& value) {
  return json::dump(value, json::Style::compact);
}

std::string json_pretty_text(const nlohmann::json& value) {
  return json::dump(value, json::Style::pretty);
}

}  // namespace velkor::model
