/*
 * Sends DevTools commands over a shared connection, each addressed to a session by its id. A
 * CdpSession supplies its own id for single commands and batches, while a child command carries
 * the id its caller gives.
 */
#include "headless/host_tab.hpp"

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "engine/ws.hpp"
#include "json/value_fwd.hpp"

namespace velkor::headless {

CdpSession::CdpSession(std::string session_id, std::shared_ptr<engine::CdpConnection> connection,
                       std::shared_ptr<cdp::TabEventSink> events)
    : session_id_(std::move(session_id)),
      connection_(std::move(connection)),
      events_(std::move(events)) {}

// The session id is passed without being moved from, unlike the method and parameters, so the same
// handle can send further commands.
Async<Result<json::Value>> CdpSession::send_command(std::string method, json::Value params) {
  co_return co_await engine::send_cdp_command(connection_, std::move(method), std::move(params),
                                              session_id_);
}

Async<Result<std::vector<json::Value>>> CdpSession::send_commands(
    std::vector<std::pair<std::string, json::Value>> commands) {
  co_return co_await engine::send_cdp_commands(connection_, std::move(commands), session_id_);
}

// Uses this handle's connection but leaves its own session id out, so the command reaches only the
// session named.
Async<Result<json::Value>> CdpSession::send_child_command(std::string session, std::string method,
                                                          json::Value params) {
  co_return co_await engine::send_cdp_command(connection_, std::move(method), std::move(params),
                                              std::move(session));
}

// Takes the session by value: the coroutine keeps its own copy, so a caller may pass a temporary
// handle.
Async<Result<json::Value>> session_command(CdpSession session, std::string method,
                                           json::Value params) {
  co_return co_await cdp::cdp_command(session, std::move(method), std::move(params));
}

}  // namespace velkor::headless
