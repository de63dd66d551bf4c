#pragma once
// One tab of the command line's page host: its target, its DevTools session and what the host
// keeps about its emulation, and the session as a channel for the tab-level DevTools functions.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cdp/channel.hpp"
#include "cdp/event_sink.hpp"
#include "json/value_fwd.hpp"
#include "model/viewport_run.hpp"
#include "util/result.hpp"

namespace velkor::engine {
class CdpConnection;
}

namespace velkor::headless {

/// One tab of the host.
struct HostTab {
  std::string target_id;
  std::string session_id;
  std::shared_ptr<cdp::TabEventSink> events;
  /// The engine refused the isolated world in this tab: agent calls run in the page's world.
  std::atomic<bool> page_world_only{false};
  /// The engine's own user agent, remembered before viewport emulation first replaces it, and
  /// whether an emulated one is in force; a viewport reset puts the engine's back. The mutex
  /// guards every emulation field below.
  std::mutex user_agent_mutex;
  std::optional<std::string> engine_user_agent;
  bool user_agent_emulated = false;
  /// The viewport emulated now (none: the engine's own), for callers that put it back.
  std::optional<model::ViewportSpec> emulated_viewport;
  /// What emulating the viewport answered when the tab was opened at it, until
  /// `emulate_viewport` hands it out for that same viewport.
  std::optional<model::Emulation> opening_emulation;
  /// The language `set_locale` announces in the user agent override (none: the browser's own),
  /// so that an override sent later keeps announcing it.
  std::optional<std::string> announced_language;
  /// The tab's page opened a window: the tab is put in front again before each screenshot, so
  /// that a window shown later in front of it cannot leave the capture waiting for a frame.
  std::atomic<bool> opened_popup{false};
};

/// A tab's DevTools session as a channel for the tab-level DevTools functions.
class CdpSession final : public cdp::CdpChannel {
 public:
  CdpSession(std::string session_id, std::shared_ptr<engine::CdpConnection> connection,
             std::shared_ptr<cdp::TabEventSink> events);
  Async<Result<json::Value>> send_command(std::string method, json::Value params) override;
  Async<Result<std::vector<json::Value>>> send_commands(
      std::vector<std::pair<std::string, json::Value>> commands) override;
  Async<Result<json::Value>> send_child_command(std::string session, std::string method,
                                                json::Value params) override;
  cdp::TabEventSink& events() override { return *events_; }
  const std::string& session_id() const { return session_id_; }

 private:
  std::string session_id_;
  std::shared_ptr<engine::CdpConnection> connection_;
  std::shared_ptr<cdp::TabEventSink> events_;
};

/// Sends one command on the session, which the coroutine holds for as long as the command
/// takes; the browser's answer, or its error.
Async<Result<json::Value>> session_command(CdpSession session, std::string method,
                                           json::Value params);

}  // namespace velkor::headless
