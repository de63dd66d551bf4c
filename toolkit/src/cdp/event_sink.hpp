#pragma once
// The per-tab record that the DevTools connection hands a tab session's events to: the
// cached execution context of the tab's agent world and the WebSockets seen over DevTools.
// The sockets are bounded: a page that streams for hours keeps its last messages only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::cdp {

/// The most WebSockets a tab keeps; a new one pushes out the oldest closed one, else the oldest.
inline constexpr std::size_t kMaxDevtoolsSockets = 40;
/// The most events a WebSocket keeps; a new one pushes out its oldest.
inline constexpr std::size_t kMaxSocketEvents = 500;
/// The characters of a text frame's payload that are kept.
inline constexpr std::size_t kMaxFrameTextChars = 65536;
/// The Base64 characters of a binary frame's payload that are kept (its first 66 bytes).
inline constexpr std::size_t kMaxFrameBase64Chars = 88;

/// One WebSocket event of the tab (or of one of its workers) as DevTools reported it.
struct DevtoolsStreamEvent {
  std::string method;       ///< "Network.webSocket…"
  std::string params_json;  ///< the event's params as compact JSON text, a frame's payload cut
  std::int64_t at_ms = 0;   ///< wall clock, ms since the Unix epoch (0 before 1970)
  std::size_t payload_bytes = 0;  ///< a frame's whole payload text, in bytes, before the cut
  bool payload_cut = false;       ///< the frame's payload was longer than what is kept
};

/// One WebSocket as DevTools reported it, from its creation event on.
struct DevtoolsSocket {
  std::string request_id;
  bool closed = false;
  std::uint64_t dropped = 0;               ///< events pushed out by newer ones
  std::deque<DevtoolsStreamEvent> events;  ///< the last kMaxSocketEvents, oldest first
};

/// Shared by the tab, its DevTools session handle and the connection's session table. Each
/// member has its own mutex, held for one read or write only.
class TabEventSink {
 public:
  /// The agent world's execution context id, when one is cached.
  std::optional<std::int64_t> world_context() const;
  void set_world_context(std::int64_t id);
  /// Forgets the cached id (the world must be created again).
  void clear_world_context();

  /// A copy of the WebSockets recorded so far, in creation order.
  std::vector<DevtoolsSocket> sockets() const;
  /// Records one Network.webSocket* event (`now_ms` its time). A creation starts a socket; an
  /// event of a socket never created, a frame that is neither text nor binary and
  /// Network.webSocketWillSendHandshakeRequest are not kept.
  void record_socket_event(std::string_view method, const nlohmann::json& params,
                           std::int64_t now_ms);
  void clear_streams();

 private:
  mutable std::mutex state_mutex_;
  std::optional<std::int64_t> world_context_;
  mutable std::mutex streams_mutex_;
  std::vector<DevtoolsSocket> sockets_;
};

/// Keeps the sink up to date with one event of its session: records Network.webSocket*
/// events (false); a main-frame Page.frameNavigated empties the streams and forgets the world
/// context (true); Runtime.executionContextsCleared forgets it (true);
/// Runtime.executionContextDestroyed forgets it when the id matches (true). Others: false.
bool stream_registry_on_cdp_event(TabEventSink& sink, std::string_view method,
                                  const nlohmann::json& params);

}  // namespace velkor::cdp
