#pragma once
// What a DevTools connection does with each message its socket reads: a reply goes to the
// command queue; an event keeps the session tables up to date and reaches the sink of the tab
// session it belongs to; workers that a tab starts are attached and let run.
#include <memory>
#include <string>
#include <string_view>

#include "cdp/event_sink.hpp"

namespace velkor::engine {

class CdpConnection;

/// Handles one incoming text message: a reply reaches its command; events keep the session
/// tables up to date and reach the tab's sink; a JavaScript dialog is dismissed as it opens
/// (Page.handleJavaScriptDialog with accept false); anything malformed is dropped.
void dispatch_cdp_message(const std::shared_ptr<CdpConnection>& connection, std::string_view text);

/// Routes the session's events to the sink (replacing an earlier sink of the same id).
void register_session_sink(CdpConnection& connection, const std::string& session,
                           std::shared_ptr<cdp::TabEventSink> sink);
/// Stops routing the session's events; an unknown id changes nothing.
void unregister_session_sink(CdpConnection& connection, std::string_view session);

/// The browser detached the session or its target crashed.
bool is_session_detached(const CdpConnection& connection, std::string_view session);

}  // namespace velkor::engine
