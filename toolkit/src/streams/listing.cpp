/*
 * Turns the page's raw stream list into checked JSON entries for the streams_list tool.
 * streams_list_tool awaits list_streams, which sends a "list" request and passes the returned
 * entries through parse_stream_info. That function builds a new object from known keys instead of
 * editing the raw one, so an unknown key cannot slip through. A bad entry is dropped alone, while
 * a failed request ends the call with its error.
 */
#include "streams/listing.hpp"

#include <boost/asio/awaitable.hpp>

#include "cdp/stream_fields.hpp"
#include "json/value_fwd.hpp"
#include "redact/redact.hpp"
#include "streams/request.hpp"
#include "util/text.hpp"

namespace velkor::streams {

namespace {

constexpr std::size_t kMaxIdChars = 40;
constexpr std::size_t kMaxProtocols = 10;

constexpr const char* kListNote =
    "Read one with stream_messages {streamId}; wait for a message with stream_wait. canSend: "
    "true only for an open WebSocket (stream_send needs its own group).";
constexpr const char* kEmptyNote =
    "No stream connections yet. Only WebSockets, EventSource and streamed fetches the page opens "
    "in its main frame after Velkor started watching it are listed: reload the tab if it opened "
    "them earlier.";

// Leaves the key out when the text is missing or empty after the cut, so the result has no empty
// texts from here.
void keep_text(json::Value& out, const json::Value& entry, const char* key, std::size_t max_chars) {
  const std::string* text = cdp::string_member(entry, key);
  if (!text) return;
  std::string kept = util::clip_text(*text, max_chars, false);
  if (!kept.empty()) out[key] = std::move(kept);
}

void keep_number(json::Value& out, const json::Value& entry, const char* key, std::uint64_t cap) {
  const json::Value* value = cdp::member(entry, key);
  if (!value) return;
  if (const auto number = cdp::whole_number(*value, cap)) out[key] = *number;
}

// Unlike keep_number, this writes the key in every case, with 0 for a missing or refused number.
void keep_count(json::Value& out, const json::Value& entry, const char* key) {
  const json::Value* value = cdp::member(entry, key);
  out[key] = value ? cdp::whole_number(*value, cdp::kMaxRecordedCount).value_or(0) : 0;
}

}  // namespace

std::optional<json::Value> parse_stream_info(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* raw_id = cdp::string_member(entry, "id");
  if (!raw_id) return std::nullopt;
  // Cut before the check, so that the id tested is exactly the id stored.
  std::string id = util::clip_text(*raw_id, kMaxIdChars, false);
  if (!cdp::is_stream_id(id)) return std::nullopt;
  const std::string kind = cdp::text_member(entry, "kind");
  if (kind != "websocket" && kind != "eventsource" && kind != "fetch") return std::nullopt;

  json::Value info = json::Value::object();
  info["id"] = std::move(id);
  info["kind"] = kind;
  std::string state = cdp::text_member(entry, "state");
  // An unknown state does not drop the entry as an unknown kind does; it is read as open, and
  // canSend below uses this replaced value.
  if (state != "open" && state != "closed" && state != "connecting" && state != "reconnecting")
    state = "open";
  info["state"] = state;
  info["url"] = redact::redact_url(cdp::text_member(entry, "url"));
  keep_number(info, entry, "openedAt", cdp::kMaxRecordedNumber);
  keep_number(info, entry, "closedAt", cdp::kMaxRecordedNumber);
  keep_number(info, entry, "lastTs", cdp::kMaxRecordedNumber);
  keep_text(info, entry, "protocol", 100);
  if (const json::Value* protocols = cdp::member(entry, "protocols");
      protocols && protocols->is_array()) {
    json::Value kept = json::Value::array();
    for (const json::Value& p : *protocols) {
      // The limit counts kept texts, so entries of other types are skipped without using up a
      // place.
      if (kept.size() >= kMaxProtocols) break;
      if (p.is_string()) kept.push_back(util::clip_text(p.get<std::string>(), 100, false));
    }
    if (!kept.empty()) info["protocols"] = std::move(kept);
  }
  keep_text(info, entry, "extensions", 200);
  keep_text(info, entry, "method", 16);
  keep_text(info, entry, "contentType", 100);
  keep_number(info, entry, "status", 999);
  keep_number(info, entry, "closeCode", 65535);
  keep_number(info, entry, "reconnects", 1000000);
  if (const std::string* reason = cdp::string_member(entry, "closeReason")) {
    const std::string cut = util::clip_text(*reason, 123, false);
    if (!cut.empty()) info["closeReason"] = redact::redact_values(cut);
  }
  // The key appears only for a true boolean. The type is tested first because converting another
  // JSON type to bool throws.
  if (const json::Value* error = cdp::member(entry, "error");
      error && error->is_boolean() && *error)
    info["error"] = true;
  for (const char* key : {"messages", "sent", "received", "bytes", "buffered", "dropped", "next"})
    keep_count(info, entry, key);
  const json::Value* can_send = cdp::member(entry, "canSend");
  // The page's own flag is not enough: a websocket entry with state "closed" and canSend true is
  // reported as false.
  info["canSend"] = kind == "websocket" && state == "open" && can_send && can_send->is_boolean() &&
                    can_send->get<bool>();
  keep_text(info, entry, "at", 300);
  if (cdp::text_member(entry, "source") == "cdp") info["source"] = "cdp";
  return info;
}

// The coroutine owns tab_id, but host is a reference and must stay alive until the coroutine
// finishes.
Async<Result<std::vector<json::Value>>> list_streams(host::PageHost& host, std::string tab_id) {
  json::Value request = json::Value::object();
  request["op"] = "list";
  auto answer = co_await stream_request(host, std::move(tab_id), std::move(request));
  if (!answer) co_return fail(answer.error());
  std::vector<json::Value> listed;
  const json::Value* streams = cdp::member(*answer, "streams");
  // An answer without a list counts as no streams, not as an error.
  if (!streams || !streams->is_array()) co_return listed;
  for (const json::Value& entry : *streams) {
    // Rejected entries do not count towards the limit, so the loop may read more than 200 raw
    // entries.
    if (listed.size() >= kMaxListedStreams) break;
    if (auto info = parse_stream_info(entry)) listed.push_back(std::move(*info));
  }
  co_return listed;
}

Async<tools::ToolResult> streams_list_tool(const tools::ToolCall& call) {
  auto listed = co_await list_streams(call.host(), call.tab_id);
  if (!listed) co_return fail(listed.error());
  json::Value value = json::Value::object();
  // The note is chosen first because the next line moves the list away.
  value["note"] = listed->empty() ? kEmptyNote : kListNote;
  value["streams"] = json::Value(std::move(*listed));
  co_return tools::LabelledValue{"the stream connections of tab " + call.tab_id, std::move(value)};
}

}  // namespace velkor::streams
