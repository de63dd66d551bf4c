/*
 * Keeps the latest snapshot for each pair of session and tab key in one mutex-guarded map, and
 * storing a new one hands back its predecessor.
 */
#include "server/tab_snapshots.hpp"

namespace velkor::server {

std::optional<TabSnapshot> TabSnapshots::store(std::uint64_t session, std::string_view tab_key,
                                               TabSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] =
      snapshots_.try_emplace(std::pair(session, std::string(tab_key)), std::move(snapshot));
  if (inserted) return std::nullopt;
  // try_emplace leaves its argument unmoved when the key exists, so snapshot is still whole here;
  // emplace could already have emptied it.
  return std::exchange(it->second, std::move(snapshot));
}

std::optional<TabSnapshot> TabSnapshots::of(std::uint64_t session, std::string_view tab_key) const {
  std::lock_guard lock(mutex_);
  auto it = snapshots_.find(std::pair(session, std::string(tab_key)));
  if (it == snapshots_.end()) return std::nullopt;
  return it->second;
}

void TabSnapshots::prune(const std::set<std::string, std::less<>>& live_tab_keys) {
  std::lock_guard lock(mutex_);
  std::erase_if(snapshots_,
                [&](const auto& entry) { return !live_tab_keys.contains(entry.first.second); });
}

}  // namespace velkor::server
