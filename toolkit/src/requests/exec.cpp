#include "requests/exec.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <cmath>
#include <nlohmann/json.hpp>

#include "pagelib.hpp"
#include "redact.hpp"
#include "requests/expect.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {

namespace {

std::string no_decimals(double value) {
  return fmt::format("{:.0f}", value);
}

std::string size_text(std::uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  if (size < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(size) / 1048576);
}

bool is_status_result(const model::ExpectResult& result) {
  return result.check.starts_with("status ");
}

}  // namespace

bool request_sample_ok(const model::Expect& expect, std::uint16_t status) {
  if (expect.status) return status_spec_matches(*expect.status, status);
  return status < 400;
}

bool request_run_ok(const model::RequestRunRecord& record) {
  if (record.error || !record.response) return false;
  if (record.stats && record.stats->failed != 0) return false;
  bool status_expected = false;
  for (const auto& result : record.expects) {
    if (!result.pass) return false;
    status_expected = status_expected || is_status_result(result);
  }
  return status_expected || record.response->status < 400;
}

Async<Result<model::RequestRunRecord>> execute_request(RequestRunArgs, host::PageHost&) {
  co_return fail("sending saved requests is not available yet");
}

std::string format_repeat_line(const model::RepeatStats& stats) {
  const auto& s = stats.stats;
  std::string line = fmt::format("repeat {}: min {} · median {} · p95 {} · max {} ms · {} failed",
                                 s.n, no_decimals(s.min), no_decimals(s.median), no_decimals(s.p95),
                                 no_decimals(s.max), stats.failed);
  if (s.n >= 2) line += " (first cold)";
  return line;
}

std::string format_run_headline(const model::RequestRunRecord& record) {
  std::string line = fmt::format("{} [{}]", record.request.method, record.target);
  if (!record.response) return line + " failed";
  const auto& response = *record.response;
  line += fmt::format(" {}", response.status);
  if (record.stats) line += fmt::format(" · {} ms", no_decimals(record.stats->stats.median));
  if (record.timings && record.timings->ttfb_ms && record.timings->dns_ms) {
    line += fmt::format(" (ttfb {}, dns {})", no_decimals(*record.timings->ttfb_ms),
                        no_decimals(*record.timings->dns_ms));
  }
  line += " · " + size_text(response.size);
  if (response.redirected) line += " · redirected (not followed)";
  if (!record.expects.empty()) {
    std::size_t passed = 0;
    for (const auto& result : record.expects) passed += result.pass ? 1 : 0;
    line += fmt::format(" · expects {}/{} {}", passed, record.expects.size(),
                        passed == record.expects.size() ? "PASS" : "FAIL");
  }
  return line;
}

std::optional<std::string> repeat_text(const model::RequestRunRecord& record) {
  if (!record.stats || record.stats->stats.n < 2) return std::nullopt;
  std::string text = format_repeat_line(*record.stats);
  if (record.stats->cold_extra_ms) {
    text += fmt::format(" · cold start ≈ +{} ms (connect + TLS, approx)",
                        no_decimals(*record.stats->cold_extra_ms));
  }
  return text;
}

std::string run_details_text(const model::RequestRunRecord& record) {
  std::string text;
  if (record.error) text += fmt::format("error: {}\n", *record.error);
  if (record.response && record.response->redirected && record.response->location) {
    text += fmt::format("redirect location: {}\n", *record.response->location);
  }
  for (const auto& result : record.expects) {
    if (!result.pass) text += fmt::format("FAIL {}: {}\n", result.check, result.detail);
  }
  return text;
}

std::string request_run_text(const model::RequestRunRecord& record, std::size_t body_chars) {
  std::string text = format_run_headline(record);
  if (auto repeat = repeat_text(record)) text += "\n" + *repeat;
  for (const auto& note : record.notes) text += "\nnote: " + note;
  for (const auto& result : record.expects) {
    if (!result.pass)
      text += fmt::format("\nFAIL {} (what was found is in the block below)", result.check);
  }
  std::string block = fmt::format("request: {} {}\n", record.request.method, record.request.path);
  block += run_details_text(record);
  if (record.response && record.response->body) {
    const std::string& body = *record.response->body;
    const std::string_view piece = util::first_scalars(body, body_chars);
    if (!piece.empty()) {
      block += piece;
      if (piece.size() < body.size()) block += "\n… (cut)";
    }
  }
  text += "\n";
  text += pagelib::fence_untrusted_page_text(
      fmt::format("the request path and the response to {}", record.request.method), block);
  return redact::mask_registered_secrets(text);
}

json::Value request_run_data(const model::RequestRunRecord& record,
                             const std::optional<std::string>& run_id) {
  json::Value value = model::request_run_record_to_value(record);
  redact::mask_registered_secrets_in_json(value);
  if (!value.is_object()) return nullptr;
  const json::Value* response = nullptr;
  if (auto it = value.find("response"); it != value.end() && it->is_object()) response = &*it;
  auto response_member = [&](const char* name) -> json::Value {
    if (!response) return nullptr;
    auto it = response->find(name);
    return it == response->end() ? json::Value() : *it;
  };
  json::Value headers = json::Value::object();
  if (response) {
    if (auto it = response->find("headers"); it != response->end() && it->is_array()) {
      for (const auto& pair : *it) {
        if (pair.is_array() && pair.size() >= 2 && pair[0].is_string()) {
          headers[pair[0].get<std::string>()] = pair[1];
        }
      }
    }
  }
  json::Value ms = nullptr;
  if (const auto pointer = json::Value::json_pointer("/stats/stats/median");
      value.contains(pointer)) {
    ms = value.at(pointer);
  }
  json::Value expects = json::Value::array();
  if (auto it = value.find("expects"); it != value.end()) expects = *it;

  value["status"] = response_member("status");
  value["ok"] = request_run_ok(record);
  value["ms"] = std::move(ms);
  value["size"] = response_member("size");
  value["body"] = response_member("body");
  value["headers"] = std::move(headers);
  value["expects"] = std::move(expects);
  value["headline"] = redact::mask_registered_secrets(format_run_headline(record));
  if (auto repeat = repeat_text(record)) value["repeat"] = redact::mask_registered_secrets(*repeat);
  if (run_id) value["runId"] = *run_id;
  return value;
}

}  // namespace velkor::requests
