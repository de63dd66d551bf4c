/*
 * Turns the untyped JSON of a drain into bounded, redacted ErrorEvent records. parse_error_events
 * hands each array element it visits to parse_error_event, which settles the kind first and then
 * takes one of two paths: page errors keep their own message and look for a source location, while
 * request errors need a readable request, from which their message is built. The user action is
 * read last, because the time it is measured against depends on the path taken. Optional parts
 * that cannot be read are left out; an unknown kind, or a request kind without a usable request,
 * drops the whole event.
 */
#include "errors/event_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "errors/inbox.hpp"
#include "json/value_fwd.hpp"
#include "pagedata/page_values.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::errors {
using pagedata::member;
using pagedata::text_member;

namespace {

constexpr std::size_t kMaxEvents = 200;
constexpr std::size_t kMaxMetrics = 16;

// A kept text: cut with line breaks, redacted (and cut again, so the bound holds), not blank.
std::optional<std::string> kept_text(const json::Value& object, std::string_view key,
                                     std::size_t n) {
  const std::string* text = text_member(object, key);
  if (!text) return std::nullopt;
  std::string cut = util::clip_text(redact::redact_text(util::clip_text(*text, n, true)), n, true);
  // A text of nothing but white space counts as absent, so parse_error_event can fall back to the
  // kind's name for a message.
  if (util::trim_white_space(cut).empty()) return std::nullopt;
  return cut;
}

// Gives a whole number from 0 to 1,000,000,000, a range that fits 32 bits, so the cast is defined;
// 12.9 becomes 12.
std::uint32_t clamped_position(const json::Value* value) {
  return static_cast<std::uint32_t>(std::trunc(pagedata::clamped(value, 0, 1e9, 0)));
}

std::optional<PageFrame> source_of(const json::Value& entry) {
  const json::Value* source = member(entry, "source");
  if (!source || !source->is_object()) return std::nullopt;
  const std::string* url = text_member(*source, "url");
  if (!url || url->empty()) return std::nullopt;
  // A location needs a finite line of at least 1: a line of 0.9 truncates to 0 and the whole
  // source is refused.
  const auto line = pagedata::number_of(member(*source, "line"));
  if (!line || !std::isfinite(*line)) return std::nullopt;
  const std::uint32_t row = clamped_position(member(*source, "line"));
  if (row < 1) return std::nullopt;
  PageFrame frame;
  frame.url = redact::redact_url(*url);
  frame.line = row;
  frame.col = clamped_position(member(*source, "col"));
  return frame;
}

// The path and query of a redacted URL, at most 200 characters; the whole URL when it does not
// parse. The origin and the fragment never appear.
std::string short_url(const std::string& url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return util::clip_text(url, 200, false);
  return util::clip_text(parsed->path + parsed->query, 200, false);
}

// Rounds to whole milliseconds, so 1234.5 gives "1235"; an absent duration reads as "0".
std::string duration_text(const std::optional<double>& ms) {
  return fmt::format("{}", ms ? static_cast<std::int64_t>(std::round(*ms)) : 0);
}

// Answers none for a missing or empty request object, or one without a url text, and
// parse_error_event then drops the event. A missing status or duration only leaves its own member
// empty.
std::optional<ErrorRequest> request_of(const json::Value& entry, ErrorKind kind) {
  const json::Value* request = member(entry, "request");
  if (!request || !request->is_object() || request->empty()) return std::nullopt;
  const std::string* url = text_member(*request, "url");
  if (!url) return std::nullopt;
  ErrorRequest out;
  out.url = redact::redact_url(*url);
  out.method = pagedata::page_method(member(*request, "method"));
  if (const auto status = pagedata::number_of(member(*request, "status"));
      status && std::isfinite(*status)) {
    // Clamping comes before the cast so that the value fits 16 bits: 404.7 becomes 404 and 1200
    // becomes 999. Both -5 and 0.4 end as 0, which stands for no answer and is not stored.
    const auto value = static_cast<std::uint16_t>(std::trunc(std::clamp(*status, 0.0, 999.0)));
    if (value != 0) out.status = value;
  }
  if (const auto ms = pagedata::number_of(member(*request, "durationMs")); ms && std::isfinite(*ms))
    out.durationMs = std::clamp(*ms, 0.0, 3'600'000.0);
  out.responseHeaders = redact::parse_header_pairs(*request, "responseHeaders");
  // Only the first server-timing header counts. The loop stops there even when it yields no
  // metric, and serverTiming then stays none instead of holding an empty list.
  for (const auto& [name, value] : out.responseHeaders) {
    if (name != "server-timing") continue;
    auto metrics = parse_server_timing(value);
    if (!metrics.empty()) out.serverTiming = std::move(metrics);
    break;
  }
  if (kind == ErrorKind::http)
    if (const std::string* preview = text_member(*request, "bodyPreview"))
      out.responseBodyPreview = body_preview_text(*preview);
  out.requestHeaders = redact::parse_header_pairs(*request, "requestHeaders");
  return out;
}

// Builds the message from `r`, whose URL is already redacted; `entry` and `request` supply only
// the page's own words, which are bounded here. Status 404 with the text "Not Found" gives "GET
// /api/items → 404 Not Found".
std::string request_message(const json::Value& entry, const json::Value& request,
                            const ErrorRequest& r, ErrorKind kind) {
  const std::string path = short_url(r.url);
  switch (kind) {
    case ErrorKind::http: {
      const unsigned status = r.status.value_or(0);
      std::string status_text;
      if (const std::string* text = text_member(request, "statusText"))
        status_text = util::clip_text(*text, 60, false);
      if (!status_text.empty())
        return fmt::format("{} {} → {} {}", r.method, path, status, status_text);
      return fmt::format("{} {} → {}", r.method, path, status);
    }
    case ErrorKind::network: {
      std::string reason = "network error";
      if (const std::string* text = text_member(entry, "message")) {
        // This text does not pass through kept_text, so it is redacted here and cut again in case
        // redaction made it longer. An empty result leaves "network error".
        std::string cut =
            util::clip_text(redact::redact_text(util::clip_text(*text, 200, false)), 200, false);
        if (!cut.empty()) reason = std::move(cut);
      }
      return fmt::format("{} {} failed: {}", r.method, path, reason);
    }
    case ErrorKind::slow:
      return fmt::format("{} {} took {} ms", r.method, path, duration_text(r.durationMs));
    case ErrorKind::resource: {
      std::string tag = "resource";
      if (const std::string* text = text_member(entry, "tag")) {
        std::string cut = util::clip_text(*text, 16, false);
        // The tag is printed between angle brackets, so one with other characters is refused:
        // "IMG" becomes "img", while "a b" leaves "resource".
        const bool plain = std::all_of(cut.begin(), cut.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
        if (plain) tag = util::ascii_lower(cut);
      }
      return fmt::format("<{}> failed to load: {}", tag, path);
    }
    // Page error kinds do not get here, since parse_error_event calls this for request kinds only.
    default:
      return {};
  }
}

// White space is trimmed outside the quotes only; spaces just inside them stay.
std::string trimmed_unquoted(std::string_view text) {
  text = util::trim_white_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::vector<ErrorEvent> parse_error_events(const json::Value& drain, std::int64_t now) {
  std::vector<ErrorEvent> events;
  const json::Value* errs = member(drain, "errs");
  if (!errs || !errs->is_array()) return events;
  pagedata::for_first(*errs, kMaxEvents, [&](const json::Value& entry) {
    if (auto event = parse_error_event(entry, now)) events.push_back(std::move(*event));
  });
  return events;
}

std::optional<ErrorEvent> parse_error_event(const json::Value& entry, std::int64_t now) {
  const std::string* kind_text = text_member(entry, "kind");
  if (!kind_text) return std::nullopt;
  const auto kind = error_kind_from_str(*kind_text);
  if (!kind) return std::nullopt;
  ErrorEvent event;
  event.kind = *kind;
  event.ts = pagedata::page_time(member(entry, "ts"), now);
  if (const std::string* page = text_member(entry, "pageUrl"))
    event.pageUrl = redact::redact_url(*page);
  event.stack = kept_text(entry, "stack", 4096);

  // A request error is measured from the start of its request, because a failure can come long
  // after the click that caused it. With a click at 900, a start at 1000 and a failure at 31000,
  // the click is 100 ms early and kept; measured from the failure it would be too old.
  std::int64_t reference = event.ts;
  if (!is_request_kind(*kind)) {
    auto message = kept_text(entry, "message", 1000);
    event.message = message ? std::move(*message) : std::string(error_kind_name(*kind));
    event.source = source_of(entry);
    // The stack is searched only when the page gave no usable source, and only in its kept part.
    // first_stack_location returns the URL as it stands in the text, hence the redaction here.
    if (!event.source && event.stack) {
      if (auto found = first_stack_location(*event.stack)) {
        found->url = redact::redact_url(found->url);
        event.source = std::move(found);
      }
    }
  } else {
    event.request = request_of(entry, *kind);
    if (!event.request) return std::nullopt;
    // request_of has answered, so the member is known to exist and to be an object.
    const json::Value& request = *member(entry, "request");
    event.message = request_message(entry, request, *event.request, *kind);
    if (member(request, "startTs"))
      reference = pagedata::page_time(member(request, "startTs"), now);
  }
  event.action = parse_user_action(entry, reference, now);
  return event;
}

// Splits at commas, then each part at semicolons. "db;dur=53.2, cache" gives db with 53.2 ms and
// cache without a duration; a part with an empty name is skipped and does not count towards the
// limit.
std::vector<ServerTiming> parse_server_timing(std::string_view value) {
  std::vector<ServerTiming> metrics;
  std::size_t start = 0;
  while (start <= value.size() && metrics.size() < kMaxMetrics) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view part = value.substr(start, end - start);
    start = end + 1;
    const std::size_t semi = part.find(';');
    std::string name(util::first_scalars(util::trim_white_space(part.substr(0, semi)), 64));
    if (!name.empty()) {
      ServerTiming metric;
      metric.name = std::move(name);
      std::string_view params =
          semi == std::string_view::npos ? std::string_view() : part.substr(semi + 1);
      // Entered only when the part has a semicolon; the break after the last parameter ends it.
      while (semi != std::string_view::npos) {
        const std::size_t next = params.find(';');
        const std::string_view param = params.substr(0, next);
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos) {
          const std::string key = util::ascii_lower(util::trim_white_space(param.substr(0, eq)));
          const std::string val = trimmed_unquoted(param.substr(eq + 1));
          if (key == "dur") {
            // A repeated dur replaces the earlier one, even when the new value cannot be read.
            metric.dur.reset();
            double d = 0;
            const auto [tail, ec] = std::from_chars(val.data(), val.data() + val.size(), d);
            // The number must fill the whole value, so "12ms" gives no duration. from_chars also
            // accepts "inf" and "nan", which the finite check refuses; -3 is raised to 0.
            if (ec == std::errc() && tail == val.data() + val.size() && std::isfinite(d))
              metric.dur = std::clamp(d, 0.0, 3'600'000.0);
          } else if (key == "desc") {
            metric.desc = std::string(util::first_scalars(val, 120));
          }
        }
        if (next == std::string_view::npos) break;
        params.remove_prefix(next + 1);
      }
      metrics.push_back(std::move(metric));
    }
    if (end == value.size()) break;
  }
  return metrics;
}

std::string body_preview_text(std::string_view text) {
  const redact::RedactedBody body = redact::redact_body(text, 65536);
  std::string_view kept(body.text);
  if (kept.size() > 2048) {
    // Steps back to the first byte of a UTF-8 character so that none is split. If a three-byte
    // character fills bytes 2046 to 2048, the cut moves from 2048 to 2046 and the character goes
    // as a whole.
    std::size_t cut = 2048;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
    kept = kept.substr(0, cut);
  }
  return util::clip_text(kept, 2048, true);
}

}  // namespace velkor::errors
