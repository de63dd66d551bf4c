#include "pagelib/page_result.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "json/value.hpp"
#include "util/text.hpp"

namespace velkor::pagelib {

namespace {

constexpr const char* kMalformedAnswer = "the page returned a malformed result";

// A round asked of a caller that cannot run it reads as a failure that says so.
std::string tree_round_text(std::uint64_t round) {
  return "the page library asks for the browser's accessibility tree (round " +
         std::to_string(round) + ")";
}

}  // namespace

PageCallAnswer read_page_call_answer(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return {fail(kMalformedAnswer)};
  json::Value& doc = *parsed;
  const auto ok = doc.find("ok");
  if (ok == doc.end()) {
    const auto round = doc.find("axRound");
    if (round == doc.end() || !round->is_number_unsigned() || round->get<std::uint64_t>() == 0)
      return {fail(kMalformedAnswer)};
    const std::uint64_t asked = round->get<std::uint64_t>();
    return {fail(tree_round_text(asked)), asked};
  }
  if (!ok->is_boolean()) return {fail(kMalformedAnswer)};
  if (ok->get<bool>()) {
    const auto value = doc.find("value");
    return {value == doc.end() ? json::Value() : std::move(*value)};
  }
  const auto error = doc.find("error");
  const std::string message =
      error != doc.end() && error->is_string() ? error->get<std::string>() : "failed";
  return {fail(util::clip_text(message, 500, false))};
}

Result<json::Value> parse_page_call_result(std::string_view text) {
  return std::move(read_page_call_answer(text).outcome);
}

}  // namespace velkor::pagelib
