#pragma once
// stream_send: one message on a WebSocket the page opened, as if the page had sent it. The
// guards come first (a shared, non-streaming tab; a size within 1 MiB; a socket the page
// itself lists as open; neither the tab nor the socket in a protected env), the page's send
// checks the tab's origin once more, and the audit log records the send once, with its real
// outcome.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/dispatch.hpp"

namespace velkor::streams {

/// The largest message, in characters for text and in bytes for binary.
inline constexpr std::uint64_t kMaxSendSize = 1048576;

/// The URL with ws changed to http and wss to https (http and https stay); nothing when it
/// does not parse, has another scheme or has no host.
std::optional<std::string> ws_url_to_http(std::string_view text);

/// The body of stream_send.
Async<tools::ToolResult> stream_send_tool(const tools::ToolCall& call);

}  // namespace velkor::streams
