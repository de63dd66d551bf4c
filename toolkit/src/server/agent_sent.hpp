#pragma once
// The record of messages sent through stream_send, so that the readers can mark them as the
// agent's: one per server state, shared by all its sessions and tabs, guarded by its own
// mutex (held for one append or one look-up, never across a wait).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace velkor::server {

inline constexpr std::size_t kMaxAgentSentMessages = 4096;

/// One message the agent sent: the tab, the stream and the message's number there.
struct AgentSentMessage {
  std::string tab_id;
  std::string stream_id;
  std::uint64_t n = 0;
};

struct AgentSentMessages {
  mutable std::mutex mutex;
  std::deque<AgentSentMessage> entries;  ///< under `mutex`; oldest first, at most 4096
};

/// Appends the message, dropping the oldest entry first when the record is full.
void note_sent_by_agent(AgentSentMessages& record, std::string_view tab_id,
                        std::string_view stream_id, std::uint64_t n);

/// Whether the record holds exactly this tab, stream and number (texts compared byte for byte).
bool sent_by_agent(const AgentSentMessages& record, std::string_view tab_id,
                   std::string_view stream_id, std::uint64_t n);

}  // namespace velkor::server
