#pragma once
// The records both stream recorders share and the host's per-tab registry of the WebSockets
// seen over DevTools.
//
// Stream ids: a page-recorded stream is "ws"/"es"/"fx", a per-document number, "-" and four
// characters of the document id (ws3-k2j9); a DevTools-recorded one is "nws" and a per-tab
// counter that no navigation resets (nws12). Each stream numbers its messages 1, 2, 3…, keeps
// the last 500 in a ring, and counts those pushed out, so that a reader that remembers the
// highest number it saw can ask for what came after it (the cursor protocol: `since`, per
// stream `cursors`, and `more` when a limit cut the answer).
//
// The registry is written by the DevTools connection's reader task (one event at a time) and
// read by the stream tools; every operation takes its mutex for its whole run and never waits
// while holding it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"

namespace velkor::cdp {

inline constexpr std::size_t kRingMessages = 500;
inline constexpr std::size_t kMaxDevtoolsStreams = 40;
/// Characters of message text kept per message.
inline constexpr std::size_t kMessageDataChars = 65536;
/// Bytes of binary data shown as hexadecimal.
inline constexpr std::size_t kHexBytes = 64;
/// Bytes of message text that all DevTools rings of a tab hold together.
inline constexpr std::size_t kDevtoolsDataBudget = 16777216;
/// The note of a message whose text did not fit the budget.
inline constexpr const char* kBudgetNote = "stream budget exhausted";

/// One WebSocket recorded from DevTools events.
struct DevtoolsStream {
  std::optional<std::int64_t> closed_at;
  std::string id;                    ///< "nws" + counter
  std::string request_id;            ///< the protocol's id of the socket
  std::string url;                   ///< cleaned, at most 2048 characters; empty when unknown
  std::deque<json::Value> ring;      ///< recorded messages, oldest first, at most 500
  std::string state = "connecting";  ///< "connecting", "open" or "closed"
  std::int64_t opened_at = 0;
  std::uint64_t next = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t bytes = 0;
  std::uint64_t dropped = 0;
  std::int64_t last_ts = 0;
  bool error = false;
};

/// One tab's DevTools-recorded WebSockets, in creation order.
struct DevtoolsStreamRegistry {
  mutable std::mutex mutex;
  std::vector<DevtoolsStream> streams;  ///< under `mutex`; at most 40
  std::uint64_t counter = 0;            ///< under `mutex`; the last id number given
  std::size_t data_bytes = 0;           ///< under `mutex`; text held by all rings
  /// Whether message texts and binary previews are kept: the tab's capture setting for bodies,
  /// so that neither recorder keeps message data the tab does not keep.
  std::atomic<bool> keep_bodies{false};
};

/// Records one Network.webSocket* event (see the hook in cdp/event_sink.hpp). Events without
/// a text `requestId`, of a socket never created, or of an unknown kind are ignored.
void record_devtools_ws_event(DevtoolsStreamRegistry& registry, std::string_view method,
                              const json::Value& params, std::int64_t now_ms);

/// Numbers one message of the stream (n, ts, stream), counts it and appends it to the ring;
/// answers how many bytes of text left the ring with the messages it pushed out.
std::size_t note_devtools_message(DevtoolsStream& stream, json::Value message, std::int64_t now_ms);

/// Removes every stream; the id counter stays.
void clear_devtools_streams(DevtoolsStreamRegistry& registry);

/// The ids of the streams that no entry of the page recorder's list has as its twin (same
/// kind "websocket", the same url byte for byte, an integer openedAt within 3000 ms), in
/// creation order; each page entry hides at most one stream, the older first.
std::vector<std::string> unmatched_devtools_streams(const DevtoolsStreamRegistry& registry,
                                                    const json::Value& page_entries);

/// The listing form of a stream (a StreamInfo object with source "cdp").
json::Value devtools_stream_info(const DevtoolsStream& stream);

/// The listing forms of the streams with these ids that are still held, in creation order.
std::vector<json::Value> devtools_stream_infos(const DevtoolsStreamRegistry& registry,
                                               const std::vector<std::string>& ids);

/// What a read of one stream's ring gives.
struct SelectedMessages {
  json::Value messages = json::Value::array();
  std::uint64_t cursor = 0;  ///< the last n returned, or the since when none was
  bool more = false;         ///< messages were left out because of the limit
};

/// The read's `limit`: a non-negative integer with 0 read as 1 and above 500 as 500; else 100.
std::uint64_t read_limit(const json::Value& request);

/// Messages of the ring with n above `since` that pass the request's `dir` ("in"/"out"),
/// oldest first, at most the request's limit.
SelectedMessages select_stream_messages(const DevtoolsStream& stream, const json::Value& request,
                                        std::uint64_t since);

/// The read of one stream under the lock, or nothing when the registry holds no such id.
std::optional<SelectedMessages> select_devtools_stream(const DevtoolsStreamRegistry& registry,
                                                       std::string_view id,
                                                       const json::Value& request,
                                                       std::uint64_t since);

/// Message order: by ts, then by n (a missing or non-integer value counts as 0).
bool message_order(const json::Value& a, const json::Value& b);

}  // namespace velkor::cdp
