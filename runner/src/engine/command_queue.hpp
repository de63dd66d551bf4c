#pragma once
// The command side of a DevTools connection: each command is numbered, entered among the
// waiting commands and queued for the socket's writer; its reply, its answer limit or the
// connection's close ends its wait, whichever comes first, and exactly once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"
#include "util/async.hpp"
#include "util/result.hpp"

namespace velkor::engine {

/// One open DevTools socket: pending replies, command ids, sessions, detached sessions and
/// why it closed. Shared by the engine, the page host and every tab session handle.
class CdpConnection;

/// The receiving end of a connection's command queue (the writer task's input).
class CommandQueue;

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
/// closed"; "the browser did not answer {method} within 60 s"; page_crashed_error() on the
/// session of a crashed page; the reply's error text.
Async<Result<json::Value>> send_cdp_command(std::shared_ptr<CdpConnection> connection,
                                            std::string method, json::Value params,
                                            std::optional<std::string> session = std::nullopt);

/// Sends the commands on the session one after another without waiting for an answer in
/// between (the browser handles a session's commands in the order they came), then waits for
/// every answer: all of them in order, or the first failure in the order sent. A command
/// refused before it was sent (the connection closed, the session ended) is that failure.
Async<Result<std::vector<json::Value>>> send_cdp_commands(
    std::shared_ptr<CdpConnection> connection,
    std::vector<std::pair<std::string, json::Value>> commands,
    std::optional<std::string> session = std::nullopt);

/// Ends the wait of the command numbered `id` with the outcome of its answer. An id no command
/// waits for (its wait already ended, or it was never sent) is dropped.
void complete_command(CdpConnection& connection, std::uint64_t id, Result<json::Value> outcome);

/// The browser detached the session or its target crashed, and answers none of its commands
/// any more: every command still waiting there ends with the session's end (a crash's error, or
/// "the tab is gone (session {s} was detached: closed or crashed)"). Called once the session is
/// marked, so that no later command is entered for it.
void fail_session_commands(CdpConnection& connection, const std::string& session);

/// "the page crashed (the renderer was killed or ran out of memory)", of kind `page_crashed`:
/// the failure of every command on the session of a tab whose page crashed.
Error page_crashed_error();

/// Why the socket ended; nothing while it is open.
std::optional<std::string> connection_closed_reason(const CdpConnection& connection);
/// Stores the reason unless one is stored, and fails every waiting command with it.
void close_connection(CdpConnection& connection, const std::string& reason);

/// The answer limit of every command on this connection (60 s unless a test shortens it).
void set_command_time_limit(CdpConnection& connection, std::chrono::milliseconds limit);

/// The writer side of a connection made by new_cdp_connection: the next queued request text,
/// or nothing once the connection record is gone and the queue is empty.
Async<std::optional<std::string>> next_queued_command(CommandQueue& queue);

}  // namespace velkor::engine
