#pragma once
// Reading one stream's messages in portions (the stream_messages tool), and the pieces the
// stream tools share: the `streamId` and `direction` arguments, the cleaning of a recorded
// message (the page's answer is untrusted: every message is rebuilt from its known keys,
// bounded and redacted) and the mark of messages the agent sent.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"
#include "util/result.hpp"

namespace velkor::server {
struct AgentSentMessages;
}

namespace velkor::streams {

/// Which messages a read keeps: all (with meta messages), received ones, or sent ones.
enum class Direction : std::uint8_t { any, in, out };

/// The `streamId` argument: a text of 1 to 40 bytes of a-z, 0-9 and "-". Failures: "streamId
/// is not a stream id: take one from streams_list"; when required and absent or not a text,
/// "missing string argument `streamId` (an id from streams_list)". Nothing when not required
/// and absent.
[[nodiscard]] Result<std::optional<std::string>> stream_id_arg(const json::Value& args,
                                                               bool required);

/// The `direction` argument: "in", "out" or "any"; another text fails with "direction must be
/// in, out or any"; absent or not a text gives the default.
[[nodiscard]] Result<Direction> direction_arg(const json::Value& args, Direction fallback);

/// How a direction is written in a read request: "in", "out", or null for any.
json::Value direction_value(Direction direction);

/// The message rebuilt from its known keys, bounded and redacted, out messages marked with
/// their initiator; nothing when it is not an object or its dir, type or stream is not one a
/// message can have.
std::optional<json::Value> clean_stream_message(const server::AgentSentMessages& sent,
                                                std::string_view tab_id, const json::Value& raw);

/// One line for a cleaned message: "{n} {HH:MM:SS.mmm} {dir}[(agent)] {type}[ {size}B]…".
std::string stream_message_line(const json::Value& message);

/// The body of stream_messages.
Async<tools::ToolResult> stream_messages_tool(const tools::ToolCall& call);

}  // namespace velkor::streams
