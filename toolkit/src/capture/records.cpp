#include "capture/records.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "errors/inbox.hpp"
#include "json/value_fwd.hpp"
#include "pagedata/page_values.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"

namespace velkor::capture {

namespace {

constexpr std::size_t kBodyLimit = 65536;
constexpr std::string_view kNetKinds[] = {"fetch", "xhr", "resource"};
constexpr std::string_view kLevels[] = {"log", "info", "warn", "error", "debug"};
constexpr std::string_view kNavKinds[] = {"load", "reload", "spa"};

bool is_rid_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::optional<std::uint32_t> positive_position(const json::Value* value) {
  const auto number = pagedata::number_of(value);
  if (!number || !std::isfinite(*number) || *number <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::trunc(std::min(*number, 1e9)));
}

// Page texts are redacted before they are kept; the cut is made again after the redaction so
// that the bound holds whatever was hidden.
std::string redacted_text(const std::string& text, std::size_t n, bool keep_line_breaks) {
  return util::clip_text(redact::redact_text(util::clip_text(text, n, keep_line_breaks)), n,
                         keep_line_breaks);
}

json::Value header_pairs_json(const HeaderPairs& pairs) {
  json::Value out = json::Value::array();
  for (const auto& [name, value] : pairs) out.push_back(json::Value::array({name, value}));
  return out;
}

}  // namespace

std::string_view net_kind_name(NetKind kind) {
  return kNetKinds[static_cast<std::size_t>(kind)];
}

std::string_view console_level_name(ConsoleLevel level) {
  return kLevels[static_cast<std::size_t>(level)];
}

std::optional<ConsoleLevel> parse_console_level(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kLevels); ++i)
    if (kLevels[i] == text) return static_cast<ConsoleLevel>(i);
  return std::nullopt;
}

std::optional<NetEntry> parse_net(const json::Value& entry, std::int64_t now) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* kind = pagedata::text_member(entry, "kind");
  if (!kind || (*kind != "fetch" && *kind != "xhr")) return std::nullopt;
  const std::string* url = pagedata::text_member(entry, "url");
  if (!url) return std::nullopt;
  NetEntry out;
  out.kind = *kind == "fetch" ? NetKind::fetch : NetKind::xhr;
  out.url = redact::redact_url(*url);
  out.method = pagedata::page_method(pagedata::member(entry, "method"));
  out.status = static_cast<std::uint16_t>(
      std::trunc(pagedata::clamped(pagedata::member(entry, "status"), 0, 999)));
  const json::Value* truncated = pagedata::member(entry, "responseBodyTruncated");
  out.bodyTruncated = truncated && truncated->is_boolean() && truncated->get<bool>();
  for (auto [key, field] :
       {std::pair{"requestBody", &out.requestBody}, std::pair{"responseBody", &out.responseBody}}) {
    if (const std::string* body = pagedata::text_member(entry, key)) {
      auto redacted = redact::redact_body(*body, kBodyLimit);
      if (redacted.truncated) out.bodyTruncated = true;
      *field = std::move(redacted.text);
    }
  }
  out.ts = pagedata::page_time(pagedata::member(entry, "ts"), now);
  if (const std::string* rid = pagedata::text_member(entry, "rid")) {
    std::string cut = util::clip_text(*rid, 64, false);
    if (!cut.empty() && std::all_of(cut.begin(), cut.end(), is_rid_char)) out.rid = std::move(cut);
  }
  if (const std::string* status_text = pagedata::text_member(entry, "statusText")) {
    std::string cut = util::clip_text(*status_text, 120, false);
    if (!cut.empty()) out.statusText = std::move(cut);
  }
  out.action = errors::parse_user_action(entry, out.ts, now);
  if (auto frame = parse_stack_frame(entry)) out.at = page_frame_text(*frame);
  out.durationMs = pagedata::clamped(pagedata::member(entry, "duration"), 0, 3'600'000);
  out.requestHeaders = redact::parse_header_pairs(entry, "requestHeaders");
  out.responseHeaders = redact::parse_header_pairs(entry, "responseHeaders");
  if (const std::string* note = pagedata::text_member(entry, "responseBodyNote"))
    out.bodyNote = util::clip_text(*note, 120, false);
  else if (const std::string* request_note = pagedata::text_member(entry, "requestBodyNote"))
    out.bodyNote = "request body: " + util::clip_text(*request_note, 100, false);
  if (const std::string* error = pagedata::text_member(entry, "error"))
    out.error = redacted_text(*error, 300, false);
  return out;
}

std::vector<ConsoleEntry> parse_console_entries(const json::Value& elements, std::size_t limit,
                                                std::int64_t now) {
  std::vector<ConsoleEntry> out;
  pagedata::for_first(elements, limit, [&](const json::Value& element) {
    const std::string* level_text = pagedata::text_member(element, "level");
    const auto level = level_text ? parse_console_level(*level_text) : std::nullopt;
    if (!level) return;
    ConsoleEntry entry;
    entry.level = *level;
    if (const std::string* kind = pagedata::text_member(element, "kind")) {
      std::string cut = util::clip_text(*kind, 32, false);
      if (cut == "unhandledrejection" || cut == "uncaught") entry.kind = std::move(cut);
    }
    if (const std::string* text = pagedata::text_member(element, "text"))
      entry.text = redacted_text(*text, 4096, true);
    if (const std::string* source = pagedata::text_member(element, "source");
        source && !source->empty())
      entry.source = redact::redact_url(*source);
    entry.line = positive_position(pagedata::member(element, "line"));
    entry.column = positive_position(pagedata::member(element, "column"));
    if (const std::string* stack = pagedata::text_member(element, "stack")) {
      std::string cut = redacted_text(*stack, 4096, true);
      if (!cut.empty()) entry.stack = std::move(cut);
    }
    entry.ts = pagedata::page_time(pagedata::member(element, "ts"), now);
    entry.at = parse_stack_frame(element);
    out.push_back(std::move(entry));
  });
  return out;
}

std::vector<NavMark> parse_nav_marks(const json::Value& elements, std::size_t limit,
                                     std::int64_t now) {
  std::vector<NavMark> out;
  pagedata::for_first(elements, limit, [&](const json::Value& element) {
    const std::string* kind = pagedata::text_member(element, "kind");
    const std::string* url = pagedata::text_member(element, "url");
    if (!kind || !url) return;
    NavMark mark;
    bool known = false;
    for (std::size_t i = 0; i < std::size(kNavKinds); ++i) {
      if (kNavKinds[i] != *kind) continue;
      mark.kind = static_cast<NavKind>(i);
      known = true;
    }
    if (!known) return;
    mark.url = redact::redact_url(*url);
    mark.ts = pagedata::page_time(pagedata::member(element, "ts"), now);
    out.push_back(std::move(mark));
  });
  return out;
}

std::optional<PageFrame> parse_stack_frame(const json::Value& entry) {
  const std::string* at = pagedata::text_member(entry, "at");
  if (!at) return std::nullopt;
  auto frame = errors::first_stack_location(util::clip_text(*at, 2048, false));
  if (!frame) return std::nullopt;
  frame->url = redact::redact_url(frame->url);
  return frame;
}

std::string page_frame_text(const PageFrame& frame) {
  return fmt::format("{}:{}:{}", frame.url, frame.line, frame.col);
}

json::Value resource_timing_to_json(const ResourceTiming& timing) {
  json::Value out = json::Value::object();
  out["connect"] = timing.connect;
  out["decodedBodySize"] = timing.decodedBodySize;
  out["detailed"] = timing.detailed;
  out["dns"] = timing.dns;
  out["download"] = timing.download;
  out["encodedBodySize"] = timing.encodedBodySize;
  out["initiatorType"] = timing.initiatorType;
  out["nextHopProtocol"] = timing.nextHopProtocol;
  out["queue"] = timing.queue;
  out["tls"] = timing.tls;
  out["transferSize"] = timing.transferSize;
  out["ttfb"] = timing.ttfb;
  return out;
}

Result<json::Value> net_entry_to_json(const NetEntry& entry) {
  try {
    json::Value out = json::Value::object();
    out["seq"] = entry.seq;
    out["kind"] = net_kind_name(entry.kind);
    if (entry.method) out["method"] = *entry.method;
    out["url"] = entry.url;
    out["status"] = entry.status;
    out["ts"] = entry.ts;
    out["durationMs"] = entry.durationMs;
    if (!entry.requestHeaders.empty())
      out["requestHeaders"] = header_pairs_json(entry.requestHeaders);
    if (!entry.responseHeaders.empty())
      out["responseHeaders"] = header_pairs_json(entry.responseHeaders);
    if (entry.requestBody) out["requestBody"] = *entry.requestBody;
    if (entry.responseBody) out["responseBody"] = *entry.responseBody;
    if (entry.bodyNote) out["bodyNote"] = *entry.bodyNote;
    if (entry.bodyTruncated) out["bodyTruncated"] = true;
    if (entry.error) out["error"] = *entry.error;
    if (entry.timing) out["timing"] = resource_timing_to_json(*entry.timing);
    if (entry.initiator) out["initiator"] = *entry.initiator;
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace velkor::capture
