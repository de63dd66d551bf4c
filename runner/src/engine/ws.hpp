#pragma once
// The DevTools WebSocket connection to a browser: one socket per engine, one writer task that
// sends the command queue's texts, one reader task that hands every incoming message to the
// event dispatch. The connection's commands (command_queue.hpp) and the routing of its events
// (event_dispatch.hpp) are declared beside it, and offered here with it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "engine/command_queue.hpp"
#include "engine/event_dispatch.hpp"
#include "host/page_host.hpp"
#include "util/result.hpp"

namespace velkor::engine {

/// Settings of a connection attempt. The defaults are the program's; tests shrink them.
struct ConnectOptions {
  std::chrono::milliseconds handshake_limit{10000};  ///< resolve + TCP + upgrade together
  std::size_t max_incoming_message = 536'870'912;    ///< 512 MiB, message and frame
};

/// Opens the browser-level WebSocket (ws:// only) within the handshake limit, starts the
/// reader and writer tasks and returns the connection. Failures:
/// "the DevTools endpoint {url} did not answer the WebSocket handshake within {ms} ms" and
/// "could not connect to the DevTools endpoint {url}: {client's description}".
/// When the socket ends, every command still waiting fails with the reason.
Async<Result<std::shared_ptr<CdpConnection>>> connect_devtools(std::string url,
                                                               ConnectOptions options = {});

}  // namespace velkor::engine
