#pragma once
// Waiting for a stream message that matches (the stream_wait tool): the buffered messages are
// looked at first, then new ones, polled through the stream request until one matches or the
// time runs out. The deadline is checked after every poll, also while the recorder says more
// messages are waiting, so a flood cannot hold a wait past its time.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "streams/match.hpp"
#include "streams/messages.hpp"
#include "tools/dispatch.hpp"
#include "util/result.hpp"

namespace velkor::streams {

/// The longest wait, and the wait when none is given.
inline constexpr std::uint64_t kMaxWaitMs = 30000;
inline constexpr std::uint64_t kDefaultWaitMs = 10000;
/// The pause between two polls that found nothing new.
inline constexpr std::chrono::milliseconds kWaitPoll{200};
/// Messages read per poll.
inline constexpr std::uint64_t kWaitBatch = 200;

/// One wait, its arguments read.
struct StreamWait {
  StreamWait() = default;
  StreamMatch match;
  std::optional<std::string> stream_id;  ///< none: every stream of the tab
  Direction direction = Direction::in;
  std::uint64_t since = 0;  ///< with a stream id only
  std::chrono::milliseconds timeout{kDefaultWaitMs};
  /// A run's secrets, masked in each message's data before the match reads it: a guess at one
  /// must match no message.
  std::vector<std::string> masked;
};

/// How a wait ended: the matched (cleaned) message, or the time-out with the count of messages
/// looked at.
struct StreamWaitOutcome {
  bool matched = false;
  json::Value message;        ///< when matched
  std::uint64_t checked = 0;  ///< when not matched
  json::Value next_since;     ///< when not matched: the cursor with a stream id, else null
  std::uint64_t waited_ms = 0;
};

/// Reads stream_wait's arguments in order (match, streamId, direction, timeoutMs, since) with
/// their exact refusals; timeoutMs and since never fail.
[[nodiscard]] Result<StreamWait> parse_stream_wait(const json::Value& args);

/// Polls the tab's streams until a message matches or the wait's time has passed; a failed
/// poll ends it with that poll's error. At least one poll is made.
Async<Result<StreamWaitOutcome>> wait_for_stream_message(host::PageHost& host,
                                                         const server::AgentSentMessages& sent,
                                                         std::string tab_id, StreamWait wait);

/// The value a caller receives for an outcome (keys sorted).
json::Value stream_wait_value(const StreamWaitOutcome& outcome);

/// The body of stream_wait.
Async<tools::ToolResult> stream_wait_tool(const tools::ToolCall& call);

}  // namespace velkor::streams
