#pragma once
// Which session holds which tab: the claim map, bounded so that a host opening tabs without
// end cannot grow it. The rules for using a claimed tab are in server/claims.hpp.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "server/claims.hpp"

namespace velkor::server {

/// The most claims the claim map holds; a new tab beyond it stays unclaimed.
inline constexpr std::size_t kMaxTabClaims = 1024;

class TabClaims {
 public:
  /// Stores the claim, replacing the tab's earlier one; with kMaxTabClaims claims held, a tab
  /// without a claim is not recorded.
  void insert(std::string_view tab_id, TabClaim claim);
  std::optional<TabClaim> of(std::string_view tab_id) const;
  /// Removes the claims of tabs not in `live_tab_ids`.
  void prune(const std::set<std::string, std::less<>>& live_tab_ids);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TabClaim, std::less<>> claims_;
};

}  // namespace velkor::server
