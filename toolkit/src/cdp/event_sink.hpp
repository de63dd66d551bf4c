#pragma once
// The per-tab record that the DevTools connection hands a tab session's events to: the
// cached execution context of the tab's page library's world and the registry of the WebSockets
// seen over DevTools.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/notifier.hpp"

namespace velkor::cdp {
struct DevtoolsStreamRegistry;
}

namespace velkor::cdp {

/// What the tab's host wants to hear of its session: the page opening a window, and the
/// session ending without the host closing the tab. Called on the connection's reading thread.
struct TabHooks {
  std::function<void(std::string_view url)> window_opened;
  std::function<void()> gone;
};

/// A frame of another process that the frames' guard attached to while a secret is typed: the
/// session attached to it, and the guard's world there.
struct GuardedFrame {
  std::string session;
  std::int64_t context = 0;
};

/// Shared by the tab, its DevTools session handle and the connection's session table. Each
/// member has its own mutex, held for one read or write only.
class TabEventSink {
 public:
  TabEventSink();
  ~TabEventSink();
  TabEventSink(const TabEventSink&) = delete;
  TabEventSink& operator=(const TabEventSink&) = delete;

  /// The page library's world's execution context id, when one is cached.
  std::optional<std::int64_t> world_context() const;
  void set_world_context(std::int64_t id);
  /// Forgets the cached id (the world must be created again).
  void clear_world_context();
  /// The id of the tab's main frame as its last navigation reported it, if one did.
  std::optional<std::string> main_frame() const;
  void set_main_frame(std::string id);

  /// The WebSockets of the tab and of its workers as DevTools reported them
  /// (cdp/stream_registry.hpp); it lives as long as its longest holder.
  const std::shared_ptr<cdp::DevtoolsStreamRegistry>& streams() const { return streams_; }

  /// The hooks from now on; empty hooks hear nothing (a host clears them before it closes the
  /// tab itself).
  void set_hooks(TabHooks hooks);
  /// A copy of the hooks, to call without the lock.
  TabHooks hooks() const;
  /// The gone hook, once: later calls (a crash, then the detach) find it cleared.
  std::function<void()> take_gone_hook();
  /// How many times the page has reported a new document or a step of its loading; a poll
  /// compares it before and after its pause to look again as soon as the page moves on.
  std::uint64_t page_progress() const { return page_progress_.load(); }
  /// Counts one report and wakes the waiters.
  void note_page_progress();
  /// Completes once page_progress() differs from `seen`, or after `limit`. A report that comes
  /// between the comparison and the start of the wait is seen at the limit, never lost.
  Async<void> wait_page_progress(std::uint64_t seen, std::chrono::milliseconds limit);
  /// Whether the browser has reported a new document of the tab's main frame and not yet its
  /// load event: until then a look at the page can only find it loading.
  bool load_pending() const;
  /// A new main-frame document (true) or its load event (false).
  void note_load_pending(bool pending);
  /// How many load events the tab has reported.
  std::uint64_t loads_seen() const;
  /// Marks the load pending unless a load event came after `loads` was read.
  void note_load_pending_since(std::uint64_t loads);
  /// How many of the tab's requests the browser has reported answered or failed; a poll of the
  /// captured requests compares it around its pause to look again as soon as one completes.
  std::uint64_t network_progress() const { return network_progress_.load(); }
  /// Counts one report and wakes the waiters.
  void note_network_progress();
  /// Completes once network_progress() differs from `seen`, or after `limit`.
  Async<void> wait_network_progress(std::uint64_t seen, std::chrono::milliseconds limit);
  /// How many beforeunload dialogs the tab's pages have opened. Every dialog is dismissed, and
  /// a dismissed beforeunload dialog keeps the page: the navigation that asked is cancelled.
  std::uint64_t beforeunload_dialogs() const { return beforeunload_dialogs_.load(); }
  void note_beforeunload_dialog() { beforeunload_dialogs_.fetch_add(1); }

  /// The frames of other processes the guard holds while it is on, from their attach to their
  /// release.
  void add_guarded_frame(GuardedFrame frame);
  /// Hands over the frames held and forgets them.
  std::vector<GuardedFrame> take_guarded_frames();

 private:
  mutable std::mutex state_mutex_;
  std::optional<std::int64_t> world_context_;
  std::optional<std::string> main_frame_;
  TabHooks hooks_;
  std::shared_ptr<cdp::DevtoolsStreamRegistry> streams_;
  std::atomic<std::uint64_t> page_progress_{0};
  util::Notifier progress_;
  bool load_pending_ = false;
  std::uint64_t loads_seen_ = 0;
  std::atomic<std::uint64_t> network_progress_{0};
  util::Notifier network_;
  std::atomic<std::uint64_t> beforeunload_dialogs_{0};
  std::vector<GuardedFrame> guarded_frames_;  // guarded by state_mutex_
};

/// Keeps the sink up to date with one event of its session: records Network.webSocket*
/// events in the stream registry (false); Page.windowOpen goes to the window hook (false); a
/// main-frame Page.frameNavigated empties the registry and forgets the world context (true);
/// Runtime.executionContextsCleared forgets it (true); Runtime.executionContextDestroyed forgets it
/// when the id matches (true). Others: false. Malformed events are ignored.
bool stream_registry_on_cdp_event(TabEventSink& sink, std::string_view method,
                                  const json::Value& params);

/// The session of the sink ended (detached, or its page crashed): calls the gone hook once.
void tab_session_gone(TabEventSink& sink);
/// Counts the event as page progress when it reports a step of the page's life: a new
/// main-frame document (Page.frameNavigated without a parent), a same-document navigation (of
/// any frame: the event does not tell which), DOMContentLoaded or load (true). Others: false.
/// A new main-frame document makes the sink's load pending, the load event ends that.
bool page_progress_on_cdp_event(TabEventSink& sink, std::string_view method,
                                const json::Value& params);
/// Counts the event as network progress when it reports a request of the tab answered, finished
/// or failed (true). Others: false.
bool network_progress_on_cdp_event(TabEventSink& sink, std::string_view method);
/// Counts a Page.javascriptDialogOpening of type beforeunload (true). Others: false.
bool dialog_on_cdp_event(TabEventSink& sink, std::string_view method, const json::Value& params);

}  // namespace velkor::cdp
