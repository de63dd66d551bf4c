/*
 * Hands callers shared ownership of one async mutex per tab id.
 */
#include "server/tab_locks.hpp"

namespace velkor::server {

std::shared_ptr<util::AsyncMutex> TabLocks::lock_for(std::string_view tab_id) {
  std::lock_guard lock(mutex_);
  // A count of 1 is the map's own pointer; new copies from the map need mutex_, held here.
  std::erase_if(locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto it = locks_.find(tab_id);
  if (it == locks_.end()) {
    it = locks_.emplace(std::string(tab_id), std::make_shared<util::AsyncMutex>()).first;
  }
  return it->second;
}

}  // namespace velkor::server
