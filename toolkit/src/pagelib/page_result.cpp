#include "pagelib/page_result.hpp"

#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "util/text.hpp"

namespace velkor::pagelib {

Result<json::Value> parse_page_call_result(std::string_view text) {
  static constexpr const char* malformed = "the page returned a malformed result";
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return fail(malformed);
  json::Value& doc = *parsed;
  const auto ok = doc.find("ok");
  if (ok == doc.end() || !ok->is_boolean()) return fail(malformed);
  if (ok->get<bool>()) {
    const auto value = doc.find("value");
    return value == doc.end() ? json::Value() : std::move(*value);
  }
  const auto error = doc.find("error");
  const std::string message =
      error != doc.end() && error->is_string() ? error->get<std::string>() : "failed";
  return fail(util::clip_text(message, 500, false));
}

}  // namespace velkor::pagelib
