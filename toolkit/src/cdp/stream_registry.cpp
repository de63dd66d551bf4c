/*
 * Keeps a bounded record of the page's WebSockets as DevTools events report them and answers
 * queries about it. An event becomes a message, which gets the stream's next number and goes into
 * that stream's ring; the oldest messages and streams give way when their limits are passed. The
 * registry's mutex guards the streams and data_bytes, the running total of kept text. Functions
 * that take a registry from outside lock it themselves, while those that take a single stream
 * leave locking to the caller. Readers page through a ring with a cursor of message numbers.
 */
#include "cdp/stream_registry.hpp"

#include <algorithm>

#include "cdp/stream_fields.hpp"
#include "json/value_fwd.hpp"
#include "redact/redact.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::cdp {

namespace {

constexpr std::size_t kUrlChars = 2048;
constexpr std::size_t kReasonChars = 200;
constexpr std::int64_t kTwinWindowMs = 3000;
// A text frame is redacted from at most this many characters: its first 65536 are all that is
// ever kept, and the rest only matters to redaction (a credential that straddles the cut).
constexpr std::size_t kRedactedChars = 1048576;

// The measure behind registry.data_bytes: only the "data" text counts, so hex previews and meta
// messages weigh nothing. Adding and releasing must both use it, or the total drifts.
std::size_t data_bytes_of(const json::Value& message) {
  const std::string* data = string_member(message, "data");
  return data ? data->size() : 0;
}

// A missing or non-integer member reads as 0. An unsigned value above INT64_MAX is capped instead
// of refused, so such a message still sorts last.
std::int64_t signed_or_zero(const json::Value& message, const char* key) {
  if (!message.is_object()) return 0;
  const auto it = message.find(key);
  if (it == message.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// Searches from the back, so if a request id occurs twice, events go to the stream created last.
DevtoolsStream* newest_with_request_id(DevtoolsStreamRegistry& registry, std::string_view id) {
  for (auto it = registry.streams.rbegin(); it != registry.streams.rend(); ++it)
    if (it->request_id == id) return &*it;
  return nullptr;
}

// Picks the oldest closed stream, or the oldest of all when none is closed. The registry must not
// be empty, and the caller holds the lock.
void evict_one(DevtoolsStreamRegistry& registry) {
  auto gone = std::find_if(registry.streams.begin(), registry.streams.end(),
                           [](const DevtoolsStream& s) { return s.state == "closed"; });
  if (gone == registry.streams.end()) gone = registry.streams.begin();
  // The stream's texts leave the budget before the erase, while the ring can still be read.
  for (const json::Value& message : gone->ring) registry.data_bytes -= data_bytes_of(message);
  registry.streams.erase(gone);
}

void create_stream(DevtoolsStreamRegistry& registry, const std::string& request_id,
                   const json::Value& params, std::int64_t now) {
  DevtoolsStream stream;
  // The counter only goes up, so an id is not given out again after its stream is evicted or the
  // registry is cleared.
  stream.id = "nws" + std::to_string(++registry.counter);
  stream.request_id = request_id;
  if (const std::string* url = string_member(params, "url"))
    stream.url = util::clip_text(*url, kUrlChars, false);
  stream.opened_at = now;
  stream.last_ts = now;
  registry.streams.push_back(std::move(stream));
  while (registry.streams.size() > kMaxDevtoolsStreams) evict_one(registry);
}

// The frame's payload as the tab's settings allow it to be kept: a text redacted and cut, a
// binary frame as its size and first bytes in hex; only the size when bodies are not kept.
json::Value frame_message(const json::Value& params, bool sent, bool keep_bodies) {
  const json::Value* response = nullptr;
  if (const auto it = params.find("response"); it != params.end()) response = &*it;
  static const json::Value kEmpty = json::Value::object();
  if (!response || !response->is_object()) response = &kEmpty;
  std::optional<std::int64_t> opcode;
  if (const auto it = response->find("opcode"); it != response->end()) {
    if (it->is_number_unsigned() || it->is_number_integer()) opcode = it->get<std::int64_t>();
  }
  // In the WebSocket protocol 1 is a text frame and 2 a binary one. Control frames, continuations
  // and frames without an opcode give a null value, which the caller takes as nothing to record.
  if (opcode != 1 && opcode != 2) return nullptr;
  static const std::string kNoPayload;
  const std::string* found = string_member(*response, "payloadData");
  const std::string& payload = found ? *found : kNoPayload;

  json::Value message = json::Value::object();
  message["dir"] = sent ? "out" : "in";
  if (sent) message["initiator"] = "page";
  if (opcode == 1) {
    message["type"] = "text";
    // The size is that of the whole payload in bytes, before redaction and cutting, so it can
    // exceed the length of the kept text.
    message["size"] = payload.size();
    if (keep_bodies) {
      const auto kept =
          redact::redact_body(util::first_scalars(payload, kRedactedChars), kMessageDataChars);
      message["data"] = kept.text;
      // The payload is measured as well because it was already shortened before redact_body saw it
      // and redaction can change its length. The byte test comes first as the cheap one: a text
      // never has more characters than bytes, so short texts are not counted.
      if (kept.truncated ||
          (payload.size() > kMessageDataChars && util::scalar_count(payload) > kMessageDataChars))
        message["truncated"] = true;
    }
    return message;
  }
  message["type"] = "binary";
  const auto bytes = util::base64_decode(payload);
  // A payload that is not valid Base64 is still recorded, with size 0 and an empty preview.
  message["size"] = bytes ? bytes->size() : 0;
  if (keep_bodies)
    message["hex"] = bytes ? util::hex_lower(std::string_view(*bytes).substr(0, kHexBytes)) : "";
  return message;
}

json::Value meta_message(const char* type) {
  return json::Value{{"dir", "meta"}, {"type", type}, {"size", 0}};
}

// Charges the message's text to the budget before storing it. The caller holds the lock.
void record(DevtoolsStreamRegistry& registry, DevtoolsStream& stream, json::Value message,
            std::int64_t now) {
  const std::size_t bytes = data_bytes_of(message);
  if (bytes > 0) {
    // A text that would pass the budget is replaced by a note, while the message keeps its number
    // and size. With a budget of 100 and 95 in use, a text of 10 is left out and one of 5 is kept.
    // Space that this message frees by pushing out an older one is not counted yet.
    if (registry.data_bytes + bytes > kDevtoolsDataBudget) {
      message.erase("data");
      message.erase("truncated");
      message["note"] = kBudgetNote;
    } else {
      registry.data_bytes += bytes;
    }
  }
  // A full ring drops its oldest message here, and the bytes of its text go back to the budget.
  registry.data_bytes -= note_devtools_message(stream, std::move(message), now);
}

}  // namespace

// Numbers the message, updates the stream's counters and trims the ring. It knows nothing of the
// registry, so it returns the text bytes it dropped, and the caller has to take them off
// data_bytes.
std::size_t note_devtools_message(DevtoolsStream& stream, json::Value message,
                                  std::int64_t now_ms) {
  stream.next += 1;
  stream.last_ts = now_ms;
  message["n"] = stream.next;
  message["ts"] = now_ms;
  message["stream"] = stream.id;
  const std::string* dir = string_member(message, "dir");
  const std::string direction = dir ? *dir : "meta";
  std::uint64_t size = 0;
  if (const auto it = message.find("size"); it != message.end())
    size = non_negative_integer(*it).value_or(0);
  if (direction == "out") stream.sent += 1;
  if (direction == "in") stream.received += 1;
  // Meta messages take a number and a place in the ring but count neither as traffic nor as bytes.
  if (direction != "meta") stream.bytes += size;
  stream.ring.push_back(std::move(message));
  std::size_t released = 0;
  while (stream.ring.size() > kRingMessages) {
    released += data_bytes_of(stream.ring.front());
    stream.ring.pop_front();
    stream.dropped += 1;
  }
  return released;
}

void record_devtools_ws_event(DevtoolsStreamRegistry& registry, std::string_view method,
                              const json::Value& params, std::int64_t now_ms) {
  const std::string* request_id = string_member(params, "requestId");
  if (!request_id) return;
  // Read once, before the lock, so the whole frame is handled under one setting.
  const bool keep_bodies = registry.keep_bodies.load();
  // The frame is redacted before the lock: a large text costs its time outside it.
  json::Value frame;
  const bool is_sent = method == "Network.webSocketFrameSent";
  if (is_sent || method == "Network.webSocketFrameReceived") {
    frame = frame_message(params, is_sent, keep_bodies);
    if (frame.is_null()) return;
  }

  std::lock_guard lock(registry.mutex);
  if (method == "Network.webSocketCreated") {
    create_stream(registry, *request_id, params, now_ms);
    return;
  }
  // Events of a stream that was evicted, cleared or never seen being created are ignored.
  DevtoolsStream* stream = newest_with_request_id(registry, *request_id);
  if (!stream) return;
  if (method == "Network.webSocketHandshakeResponseReceived") {
    stream->state = "open";
    record(registry, *stream, meta_message("open"), now_ms);
  } else if (!frame.is_null()) {
    // The frame is non-null only for the two frame events, so this branch needs no test of the
    // method.
    record(registry, *stream, std::move(frame), now_ms);
  } else if (method == "Network.webSocketFrameError") {
    stream->error = true;
    json::Value message = meta_message("error");
    if (const std::string* text = string_member(params, "errorMessage"))
      message["reason"] = util::clip_text(*text, kReasonChars, false);
    record(registry, *stream, std::move(message), now_ms);
  } else if (method == "Network.webSocketClosed") {
    // A closed stream stays readable, but is now among the first to go when room is needed.
    stream->state = "closed";
    stream->closed_at = now_ms;
    record(registry, *stream, meta_message("close"), now_ms);
  }
}

void clear_devtools_streams(DevtoolsStreamRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  registry.streams.clear();
  registry.data_bytes = 0;
}

// Pairs streams with the page's own entries and returns the ids left over. Each entry can stand
// for one stream only: two sockets to the same URL opened together, with a single page entry,
// leave the second one unmatched.
std::vector<std::string> unmatched_devtools_streams(const DevtoolsStreamRegistry& registry,
                                                    const json::Value& page_entries) {
  static const json::Value kNone = json::Value::array();
  const json::Value& entries = page_entries.is_array() ? page_entries : kNone;
  std::vector<bool> taken(entries.size(), false);
  const auto is_twin = [](const json::Value& entry, const DevtoolsStream& stream) {
    if (!entry.is_object()) return false;
    const std::string* kind = string_member(entry, "kind");
    const std::string* url = string_member(entry, "url");
    if (!kind || *kind != "websocket" || !url || *url != stream.url) return false;
    const auto opened = entry.find("openedAt");
    if (opened == entry.end()) return false;
    if (!opened->is_number_integer()) return false;
    // is_number_integer is true for unsigned values too, so those that do not fit the signed type
    // are refused before the conversion.
    if (opened->is_number_unsigned() &&
        opened->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return false;
    // Both ends of the window belong to it: a stream opened at 10000 matches entries from 7000 to
    // 13000.
    const std::int64_t at = opened->get<std::int64_t>();
    // Both are wall-clock times: their difference cannot overflow in the range compared.
    if (at < stream.opened_at - kTwinWindowMs || at > stream.opened_at + kTwinWindowMs)
      return false;
    return true;
  };

  std::vector<std::string> unmatched;
  std::lock_guard lock(registry.mutex);
  for (const DevtoolsStream& stream : registry.streams) {
    bool found = false;
    for (std::size_t i = 0; i < entries.size() && !found; ++i) {
      if (taken[i] || !is_twin(entries[i], stream)) continue;
      taken[i] = true;
      found = true;
    }
    if (!found) unmatched.push_back(stream.id);
  }
  return unmatched;
}

// Reads the stream without locking; devtools_stream_infos calls it with the mutex held.
json::Value devtools_stream_info(const DevtoolsStream& stream) {
  json::Value info = json::Value::object();
  info["id"] = stream.id;
  info["kind"] = "websocket";
  info["url"] = stream.url;
  info["state"] = stream.state;
  info["openedAt"] = stream.opened_at;
  info["closedAt"] = stream.closed_at ? json::Value(*stream.closed_at) : json::Value(nullptr);
  info["lastTs"] = stream.last_ts;
  info["error"] = stream.error;
  // Counts traffic only, whereas "next" and "buffered" include meta messages: an open event and
  // three frames raise "messages" by 3 and "next" by 4.
  info["messages"] = stream.sent + stream.received;
  info["sent"] = stream.sent;
  info["received"] = stream.received;
  info["bytes"] = stream.bytes;
  info["buffered"] = stream.ring.size();
  info["dropped"] = stream.dropped;
  info["next"] = stream.next;
  info["canSend"] = false;
  info["source"] = "cdp";
  return info;
}

// The result follows the registry's order, not that of the ids. An id whose stream has gone since
// it was listed is left out, so there can be fewer infos than ids.
std::vector<json::Value> devtools_stream_infos(const DevtoolsStreamRegistry& registry,
                                               const std::vector<std::string>& ids) {
  std::vector<json::Value> infos;
  std::lock_guard lock(registry.mutex);
  for (const DevtoolsStream& stream : registry.streams)
    if (std::find(ids.begin(), ids.end(), stream.id) != ids.end())
      infos.push_back(devtools_stream_info(stream));
  return infos;
}

std::uint64_t read_limit(const json::Value& request) {
  if (!request.is_object()) return 100;
  const auto it = request.find("limit");
  if (it == request.end()) return 100;
  const auto limit = non_negative_integer(*it);
  if (!limit) return 100;
  // A limit of 0 becomes 1 and a large one is cut to the ring's size. Values that are no whole
  // number from 0 up, such as -5, 2.5 or "20", have already given 100.
  return std::clamp<std::uint64_t>(*limit, 1, kRingMessages);
}

// Copies the messages numbered above since, oldest first. With numbers 1 to 5 held, since 2 and
// limit 2, it gives 3 and 4, cursor 4 and more set; asking again with since 4 gives 5.
SelectedMessages select_stream_messages(const DevtoolsStream& stream, const json::Value& request,
                                        std::uint64_t since) {
  std::string dir;
  // Another value of "dir" means no filter, and then meta messages are included; with "in" or
  // "out" they are skipped.
  if (const std::string* d = string_member(request, "dir"); d && (*d == "in" || *d == "out"))
    dir = *d;
  const std::uint64_t limit = read_limit(request);
  SelectedMessages selected;
  selected.cursor = since;
  for (const json::Value& message : stream.ring) {
    const auto n_it = message.find("n");
    const auto n = n_it == message.end() ? std::nullopt : non_negative_integer(*n_it);
    if (!n || *n <= since) continue;
    if (!dir.empty()) {
      const std::string* d = string_member(message, "dir");
      if (!d || *d != dir) continue;
    }
    // Tested only once a further matching message has turned up, so a result that exactly fills
    // the limit does not claim there is more.
    if (selected.messages.size() >= limit) {
      selected.more = true;
      break;
    }
    selected.messages.push_back(message);
    // Moves only with selected messages: those the filter skipped after the last one are looked at
    // again next time, and with nothing selected the cursor stays at since.
    selected.cursor = *n;
  }
  return selected;
}

// No value means that no stream has this id, unlike an empty selection, which means nothing new.
// The messages are copied under the lock, so the caller can use them after it is released.
std::optional<SelectedMessages> select_devtools_stream(const DevtoolsStreamRegistry& registry,
                                                       std::string_view id,
                                                       const json::Value& request,
                                                       std::uint64_t since) {
  std::lock_guard lock(registry.mutex);
  for (const DevtoolsStream& stream : registry.streams)
    if (stream.id == id) return select_stream_messages(stream, request, since);
  return std::nullopt;
}

// Orders messages merged from several streams by time, then by number. Numbers run per stream, so
// they settle the order within one stream when frames share a millisecond. Messages equal in both
// compare as neither before the other, as std::sort requires.
bool message_order(const json::Value& a, const json::Value& b) {
  const std::int64_t ta = signed_or_zero(a, "ts");
  const std::int64_t tb = signed_or_zero(b, "ts");
  if (ta != tb) return ta < tb;
  return signed_or_zero(a, "n") < signed_or_zero(b, "n");
}

}  // namespace velkor::cdp
