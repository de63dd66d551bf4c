#pragma once
// The per-tab record that the DevTools connection hands a tab session's events to: the
// cached execution context of the tab's agent world and the WebSockets seen over DevTools.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velkor::cdp {

/// One WebSocket event of the tab (or of one of its workers) as DevTools reported it.
struct DevtoolsStreamEvent {
  std::string method;       ///< "Network.webSocket…"
  std::string params_json;  ///< the event's params as compact JSON text
  std::int64_t at_ms = 0;   ///< wall clock, ms since the Unix epoch (0 before 1970)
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

  /// A copy of the WebSocket events recorded so far, oldest first.
  std::vector<DevtoolsStreamEvent> streams() const;
  void add_stream_event(DevtoolsStreamEvent event);
  void clear_streams();

 private:
  mutable std::mutex state_mutex_;
  std::optional<std::int64_t> world_context_;
  mutable std::mutex streams_mutex_;
  std::vector<DevtoolsStreamEvent> streams_;
};

/// Keeps the sink up to date with one event of its session: records Network.webSocket*
/// events (false); a main-frame Page.frameNavigated empties the streams and forgets the world
/// context (true); Runtime.executionContextsCleared forgets it (true);
/// Runtime.executionContextDestroyed forgets it when the id matches (true). Others: false.
bool stream_registry_on_cdp_event(TabEventSink& sink, std::string_view method,
                                  const nlohmann::json& params);

}  // namespace velkor::cdp
