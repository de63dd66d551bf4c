#pragma once
// One lock per tab that screenshots, recorded frames and their clean-ups take in turn.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/async_mutex.hpp"

namespace velkor::server {

class TabScreenshotLocks {
 public:
  /// The tab's screenshot lock, created on first use. Entries that nobody holds or awaits are
  /// dropped on the way.
  std::shared_ptr<util::AsyncMutex> lock_for(std::string_view tab_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<util::AsyncMutex>, std::less<>> locks_;
};

}  // namespace velkor::server
