#pragma once
// One lock per tab, for work on a tab that must not interleave with more of its kind: screenshots,
// recorded frames and their clean-ups take one table's lock in turn, typings another's.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/async_mutex.hpp"

namespace velkor::server {

class TabLocks {
 public:
  /// The tab's lock, created on first use. Entries that nobody holds or awaits are
  /// dropped on the way.
  std::shared_ptr<util::AsyncMutex> lock_for(std::string_view tab_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<util::AsyncMutex>, std::less<>> locks_;
};

}  // namespace velkor::server
