#pragma once
// The per-tab record that the DevTools connection hands a tab session's events to: the
// cached execution context of the tab's agent world and the registry of the WebSockets seen
// over DevTools.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::streams {
struct DevtoolsStreamRegistry;
}

namespace velkor::cdp {

/// What the tab's host wants to hear of its session: the page opening a window, and the
/// session ending without the host closing the tab. Called on the connection's reading thread.
struct TabHooks {
  std::function<void(std::string_view url)> window_opened;
  std::function<void()> gone;
};

/// Shared by the tab, its DevTools session handle and the connection's session table. Each
/// member has its own mutex, held for one read or write only.
class TabEventSink {
 public:
  TabEventSink();
  ~TabEventSink();
  TabEventSink(const TabEventSink&) = delete;
  TabEventSink& operator=(const TabEventSink&) = delete;

  /// The agent world's execution context id, when one is cached.
  std::optional<std::int64_t> world_context() const;
  void set_world_context(std::int64_t id);
  /// Forgets the cached id (the world must be created again).
  void clear_world_context();

  /// The WebSockets of the tab and of its workers as DevTools reported them
  /// (cdp/stream_registry.hpp); it lives as long as its longest holder.
  const std::shared_ptr<streams::DevtoolsStreamRegistry>& streams() const { return streams_; }

  /// The hooks from now on; empty hooks hear nothing (a host clears them before it closes the
  /// tab itself).
  void set_hooks(TabHooks hooks);
  /// A copy of the hooks, to call without the lock.
  TabHooks hooks() const;
  /// The gone hook, once: later calls (a crash, then the detach) find it cleared.
  std::function<void()> take_gone_hook();

 private:
  mutable std::mutex state_mutex_;
  std::optional<std::int64_t> world_context_;
  TabHooks hooks_;
  std::shared_ptr<streams::DevtoolsStreamRegistry> streams_;
};

/// Keeps the sink up to date with one event of its session: records Network.webSocket*
/// events in the stream registry (false); Page.windowOpen goes to the window hook (false); a
/// main-frame Page.frameNavigated empties the registry and forgets the world context (true);
/// Runtime.executionContextsCleared forgets it (true); Runtime.executionContextDestroyed forgets it
/// when the id matches (true). Others: false. Malformed events are ignored.
bool stream_registry_on_cdp_event(TabEventSink& sink, std::string_view method,
                                  const nlohmann::json& params);

/// The session of the sink ended (detached, or its page crashed): calls the gone hook once.
void tab_session_gone(TabEventSink& sink);

}  // namespace velkor::cdp
