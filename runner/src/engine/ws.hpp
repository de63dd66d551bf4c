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

/// The largest message a connection reads. The largest answer the program asks for is a
/// full-page screenshot: at the widest viewport (4,096 CSS px) and the tallest capture (16,384
/// px), of pixels that do not compress, its PNG holds 3 bytes a pixel and its base64 text 4
/// characters, 256 MiB; an eighth more leaves room for the PNG's own framing and the message
/// around the image.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{288} << 20;

/// Settings of a connection attempt. The defaults are the program's; tests shrink them.
struct ConnectOptions {
  std::chrono::milliseconds handshake_limit{10000};  ///< resolve + TCP + upgrade together
  std::size_t max_incoming_message = kMaxMessageBytes;
};

/// Opens the browser-level WebSocket (ws:// only) within the handshake limit, starts the
/// reader and writer tasks and returns the connection. Failures:
/// "the DevTools endpoint {url} did not answer the WebSocket handshake within {ms} ms" and
/// "could not connect to the DevTools endpoint {url}: {client's description}".
/// When the socket ends, every command still waiting fails with the reason. A message longer
/// than `max_incoming_message` is read to its end and dropped, and the command it answers fails
/// (see drop_oversized_message); the connection goes on.
Async<Result<std::shared_ptr<CdpConnection>>> connect_devtools(std::string url,
                                                               ConnectOptions options = {});

}  // namespace velkor::engine
