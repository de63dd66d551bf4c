#include "server/tab_claims.hpp"

namespace velkor::server {

void TabClaims::insert(std::string_view tab_id, TabClaim claim) {
  std::lock_guard lock(mutex_);
  if (auto it = claims_.find(tab_id); it != claims_.end()) {
    it->second = std::move(claim);
    return;
  }
  // A full map drops the new claim; the tab then stays usable by every session.
  if (claims_.size() >= kMaxTabClaims) return;
  claims_.emplace(std::string(tab_id), std::move(claim));
}

std::optional<TabClaim> TabClaims::of(std::string_view tab_id) const {
  std::lock_guard lock(mutex_);
  auto it = claims_.find(tab_id);
  if (it == claims_.end()) return std::nullopt;
  return it->second;
}

void TabClaims::prune(const std::set<std::string, std::less<>>& live_tab_ids) {
  std::lock_guard lock(mutex_);
  std::erase_if(claims_, [&](const auto& entry) { return !live_tab_ids.contains(entry.first); });
}

}  // namespace velkor::server
