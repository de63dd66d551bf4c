/*
 * Turns the JSON text a script run hands back into either a value or a typed error. A first pass
 * checks the whole text and picks out the few members that matter, leaving the value as a span of
 * the input; the second step parses that span if it is small enough, keeps just its start if not,
 * or chooses the error to report. The input text must stay alive until both steps are done.
 */
#include "sandbox/answer.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "json/value.hpp"
#include "util/unicode.hpp"

namespace velkor::sandbox {
namespace {

// The members of the answer object, found without building the value: its text is kept as a
// span, so that a long one need never become a tree.
struct AnswerParts {
  bool is_object = false;
  bool ok = false;
  bool thrown_null = false;
  // Points into the text given to split_answer, unlike `error`, which is a decoded copy.
  std::optional<std::string_view> value;
  std::optional<std::string> error;
};

json::Expected<AnswerParts> split_answer(std::string_view text) {
  json::Reader r(text);
  AnswerParts parts;
  // Valid JSON that is no object is still checked to its end, then returned with the defaults,
  // which the caller reports as a failed script.
  if (r.skip_whitespace() != '{') {
    if (auto s = r.check_value(); !s) return std::unexpected(s.error());
    if (auto s = r.end(); !s) return std::unexpected(s.error());
    return parts;
  }
  parts.is_object = true;
  if (auto s = r.enter(); !s) return std::unexpected(s.error());
  r.eat();
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const std::string name(**key);
    if (auto s = r.read_colon(); !s) return std::unexpected(s.error());
    const int c = r.skip_whitespace();
    // A member named twice counts as its last value, as in every other read.
    if (name == "ok" && (c == 't' || c == 'f')) {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      parts.ok = *b;
      continue;
    }
    if (name == "thrownNull" && (c == 't' || c == 'f')) {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      parts.thrown_null = *b;
      continue;
    }
    if (name == "error" && c == '"') {
      auto s = r.read_string();
      if (!s) return std::unexpected(s.error());
      parts.error = std::string(*s);
      continue;
    }
    // Whitespace is already skipped, so the span starts on the value. In {"ok":true,"value":[1,2]}
    // it runs from offset 19 to 24 and holds "[1,2]".
    const std::size_t start = r.offset();
    if (auto s = r.check_value(); !s) return std::unexpected(s.error());
    // Reached when the member has another type than expected. The reset keeps the last one
    // decisive: {"ok":true,"ok":1} counts as not ok.
    if (name == "ok") parts.ok = false;
    if (name == "thrownNull") parts.thrown_null = false;
    if (name == "error") parts.error.reset();
    if (name == "value") parts.value = text.substr(start, r.offset() - start);
  }
  r.leave();
  if (auto s = r.end_object(); !s) return std::unexpected(s.error());
  // Refuses anything but the one object in the text.
  if (auto s = r.end(); !s) return std::unexpected(s.error());
  return parts;
}

}  // namespace

ScriptAnswer read_script_answer(std::string_view text, const ScriptLimits& limits,
                                bool memory_refused, std::size_t keep_chars,
                                std::size_t max_parsed_bytes) {
  auto parts = split_answer(text);
  if (!parts) {
    return {ScriptError{ScriptErrorKind::exception,
                        "the script result was not valid JSON: " + parts.error().text()}};
  }
  if (parts->is_object && parts->ok) {
    // {"ok":true} alone is a success with null as its value.
    if (!parts->value) return {json::Value(nullptr)};
    // The limit counts bytes, while keep_chars counts characters. What is kept is raw JSON text
    // handed over as a string, so a long string keeps its opening quote; the true marks the answer
    // as cut.
    if (parts->value->size() > max_parsed_bytes) {
      // Already checked by the split; only its start is kept.
      return {json::Value(std::string(util::first_scalars(*parts->value, keep_chars))), true};
    }
    auto value = json::parse(*parts->value);
    if (!value) {
      return {ScriptError{ScriptErrorKind::exception,
                          "the script result was not valid JSON: " + value.error().text()}};
    }
    return {std::move(*value)};
  }
  std::string error = parts->error.value_or("the script failed");
  const std::string memory =
      fmt::format("the script ran out of memory (limit {} MB)", limits.max_memory_bytes / 1048576);
  // Tested before memory_refused, so a null throw gets the wording that names both causes even
  // when memory was refused too. In both cases the script's own error text is dropped.
  if (parts->thrown_null)
    return {ScriptError{ScriptErrorKind::memory, memory + " (or the script threw null)"}};
  if (memory_refused) return {ScriptError{ScriptErrorKind::memory, memory}};
  return {ScriptError{ScriptErrorKind::exception, std::move(error)}};
}

}  // namespace velkor::sandbox
