#pragma once
// The DevTools WebSocket connection to a browser: one socket per engine, one writer task that
// sends queued command texts, one reader task that hands every incoming message to the
// dispatcher. Commands are numbered and matched to their replies here; events reach the tab
// sessions' sinks; workers that a tab starts are attached and let run.
//
// Thread safety: every table of the connection has its own mutex, held for one operation and
// never across a wait; commands may be sent from any task on any runtime thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cdp/event_sink.hpp"
#include "host/page_host.hpp"
#include "util/result.hpp"

namespace velkor::engine {

/// One open DevTools socket: pending replies, command ids, sessions, detached sessions and
/// why it closed. Shared by the engine, the page host and every tab session handle.
class CdpConnection;

/// The receiving end of a connection's command queue (the writer task's input).
class CommandQueue;

/// Settings of a connection attempt. The defaults are the program's; tests shrink them.
struct ConnectOptions {
  std::chrono::milliseconds handshake_limit{10000};  ///< resolve + TCP + upgrade together
  std::size_t max_incoming_message = 536'870'912;    ///< 512 MiB, message and frame
};

/// Opens the browser-level WebSocket (ws:// only) within the handshake limit, starts the
/// reader and writer tasks and returns the connection. Failures:
/// "the DevTools endpoint {url} did not answer the WebSocket handshake within {ms} ms" and
/// "could not connect to the DevTools endpoint {url}: {client's description}".
Async<Result<std::shared_ptr<CdpConnection>>> connect_devtools(std::string url,
                                                               ConnectOptions options = {});

/// A connection record without a socket, and its queue's receiving end. Commands sent on it
/// wait for dispatch_cdp_message; connect_devtools wires both to a socket.
struct NewConnection {
  std::shared_ptr<CdpConnection> connection;
  std::shared_ptr<CommandQueue> queue;
};
NewConnection new_cdp_connection(const boost::asio::any_io_executor& executor);

/// Sends one command (browser-level without a session) and waits for its reply, at most the
/// connection's answer limit (60 s). Failures: the stored closed reason word for word;
/// "the tab is gone (session {s} was detached: closed or crashed)"; "the DevTools connection is
/// closed"; "the browser did not answer {method} within 60 s"; the reply's error text.
Async<Result<nlohmann::json>> send_cdp_command(std::shared_ptr<CdpConnection> connection,
                                               std::string method, nlohmann::json params,
                                               std::optional<std::string> session = std::nullopt);

/// Why the socket ended; nothing while it is open.
std::optional<std::string> connection_closed_reason(const CdpConnection& connection);
/// The browser detached the session or its target crashed.
bool is_session_detached(const CdpConnection& connection, std::string_view session);
/// Stores the reason unless one is stored, and fails every waiting command with it.
void close_connection(CdpConnection& connection, const std::string& reason);

/// Handles one incoming text message: a reply reaches its command; events keep the session
/// tables up to date and reach the tab's sink; a JavaScript dialog is dismissed as it opens
/// (Page.handleJavaScriptDialog with accept false); anything malformed is dropped.
void dispatch_cdp_message(const std::shared_ptr<CdpConnection>& connection, std::string_view text);

/// Routes the session's events to the sink (replacing an earlier sink of the same id).
void register_session_sink(CdpConnection& connection, const std::string& session,
                           std::shared_ptr<cdp::TabEventSink> sink);
/// Stops routing the session's events; an unknown id changes nothing.
void unregister_session_sink(CdpConnection& connection, std::string_view session);

/// The answer limit of every command on this connection (60 s unless a test shortens it).
void set_command_time_limit(CdpConnection& connection, std::chrono::milliseconds limit);

/// The writer side of a connection made by new_cdp_connection: the next queued request text,
/// or nothing once the connection record is gone and the queue is empty.
Async<std::optional<std::string>> next_queued_command(CommandQueue& queue);

}  // namespace velkor::engine
