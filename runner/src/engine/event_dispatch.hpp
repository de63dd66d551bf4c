#pragma once
// What a DevTools connection does with each message its socket reads: a reply goes to the
// command queue; an event keeps the session tables up to date and reaches the sink of the tab
// session it belongs to; workers that a tab starts are attached and let run.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "cdp/event_sink.hpp"

namespace velkor::engine {

class CdpConnection;

/// The most JSON values one message may build. Every answer and event the program asks for
/// holds a few thousand at most (a screenshot is one string); a text of many tiny values costs
/// tens of times its length in memory, so past this count the message is not read.
inline constexpr std::size_t kMaxMessageValues = 1'000'000;

/// Handles one incoming text message: a reply reaches its command; events keep the session
/// tables up to date and reach the tab's sink; a JavaScript dialog is dismissed as it opens
/// (Page.handleJavaScriptDialog with accept false), one dismissal at a time in a session (in
/// 256 sessions at most), with one more after it when another dialog opened meanwhile; a target
/// a registered tab started is queued to be attached (4096 waiting at most, 8 attached at once;
/// past that it is left alone); anything malformed is dropped. An answer that cannot be read
/// whole (too deep, past kMaxMessageValues) fails its command, of kind `engine`, when its id can
/// be found.
void dispatch_cdp_message(const std::shared_ptr<CdpConnection>& connection, std::string_view text);

/// A message longer than the connection reads, of which only its first bytes are kept: the
/// command it answers, when its id is among them, fails of kind `engine` with "the browser's
/// answer could not be read: it is larger than {limit in MiB} MiB".
void drop_oversized_message(CdpConnection& connection, std::string_view head, std::size_t limit);

/// Routes the session's events to the sink (replacing an earlier sink of the same id).
void register_session_sink(CdpConnection& connection, const std::string& session,
                           std::shared_ptr<cdp::TabEventSink> sink);
/// Stops routing the session's events; an unknown id changes nothing.
void unregister_session_sink(CdpConnection& connection, std::string_view session);

/// The browser detached the session or its target crashed.
bool is_session_detached(const CdpConnection& connection, std::string_view session);
/// The session's page crashed and the browser has not detached it since: its tab is still
/// there, showing the crash, while its session answers nothing.
bool is_session_crashed(const CdpConnection& connection, std::string_view session);

}  // namespace velkor::engine
