// libFuzzer target for a page's answer through body redaction: the page's fetch answer read by
// `parse_page_fetch_result`, and any body through `redact_body`. Any bytes must end as a value
// or an error, never a crash or a stack overflow; what comes out is UTF-8 within its limit;
// and a body that is JSON comes out as JSON in which no credential member keeps its value, at
// any depth.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "pagefetch/pagefetch.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"

namespace {

namespace redact = velkor::redact;

// No member whose name hides its value keeps one.
void check_redacted(const nlohmann::json& value) {
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* v = pending.back();
    pending.pop_back();
    if (v->is_array()) {
      for (const auto& item : *v) pending.push_back(&item);
      continue;
    }
    if (!v->is_object()) continue;
    for (const auto& [key, member] : v->items()) {
      if (member.is_structured()) {
        pending.push_back(&member);
        continue;
      }
      const int rule = redact::key_rule(key);
      const bool hidden =
          member.is_string() && member.get_ref<const std::string&>() == "[redacted]";
      if (rule == 1 && !member.is_null() && !hidden) __builtin_trap();
      if (rule == 2 && member.is_string() && !hidden) __builtin_trap();
    }
  }
}

void check_body(const std::string& body, std::size_t limit) {
  const redact::RedactedBody safe = redact::redact_body(body, limit);
  if (safe.text.size() > limit || !velkor::util::is_valid_utf8(safe.text)) __builtin_trap();
  if (safe.truncated) return;
  // Trimmed as the redaction trims: ASCII white space.
  std::string_view trimmed = body;
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!trimmed.empty() && space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && space(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) return;
  if (!velkor::json::parse(trimmed)) return;
  auto out = velkor::json::parse(safe.text);
  if (!out) __builtin_trap();
  check_redacted(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is copied so that a read past its end lands outside the heap block.
  const std::string input(reinterpret_cast<const char*>(data), size);
  // A body reaches the redaction as text that a JSON reader gave (the page's answer, a DevTools
  // event): valid UTF-8 by then.
  const std::string body =
      velkor::util::is_valid_utf8(input) ? input : velkor::util::utf8_lossy(input);
  check_body(body, 1u << 20);
  check_body(body, 64);

  velkor::pagefetch::PageFetchSpec spec;
  spec.method = "GET";
  spec.url = "https://shop.example/api/items?token=abc";
  auto result = velkor::pagefetch::parse_page_fetch_result(input, spec);
  if (!result) return 0;
  const std::string written = velkor::json::dump(*result);
  if (!velkor::json::parse(written)) __builtin_trap();
  if (const auto body = result->find("body"); body != result->end()) {
    if (!body->is_string() || !velkor::util::is_valid_utf8(body->get_ref<const std::string&>()))
      __builtin_trap();
  }
  return 0;
}
