/*
 * Keeps a bounded first-in, first-out record of sent messages, which one function fills and the
 * other searches from the oldest entry on.
 */
#include "server/agent_sent.hpp"

namespace velkor::server {

void note_sent_by_agent(AgentSentMessages& record, std::string_view tab_id,
                        std::string_view stream_id, std::uint64_t n) {
  std::lock_guard lock(record.mutex);
  // Dropping before appending holds the bound; a dropped message is afterwards reported as not
  // sent by the agent.
  if (record.entries.size() >= kMaxAgentSentMessages) record.entries.pop_front();
  record.entries.push_back({std::string(tab_id), std::string(stream_id), n});
}

bool sent_by_agent(const AgentSentMessages& record, std::string_view tab_id,
                   std::string_view stream_id, std::uint64_t n) {
  std::lock_guard lock(record.mutex);
  for (const AgentSentMessage& entry : record.entries)
    if (entry.n == n && entry.stream_id == stream_id && entry.tab_id == tab_id) return true;
  return false;
}

}  // namespace velkor::server
