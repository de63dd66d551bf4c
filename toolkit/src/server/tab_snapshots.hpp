#pragma once
// Each session's last whole-page snapshot of each tab, which its next snapshot_diff compares
// with. Kept per session: one agent's snapshot never becomes another's baseline.
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "json/value_fwd.hpp"

namespace velkor::server {

/// A session's last whole-page snapshot of a tab: the document it showed, the tree text, and
/// the options it was taken with.
struct TabSnapshot {
  TabSnapshot() = default;
  TabSnapshot(std::string doc, std::string tree, json::Value options)
      : doc(std::move(doc)), tree(std::move(tree)), options(std::move(options)) {}
  std::string doc;
  std::string tree;
  json::Value options = json::Value::object();
};

class TabSnapshots {
 public:
  /// Keeps the session's snapshot of the tab and answers the one it replaces. Another
  /// session's snapshots of the tab are not touched.
  std::optional<TabSnapshot> store(std::uint64_t session, std::string_view tab_key,
                                   TabSnapshot snapshot);
  /// A copy of the session's last snapshot of the tab, or none.
  std::optional<TabSnapshot> of(std::uint64_t session, std::string_view tab_key) const;
  /// Forgets every session's snapshots of the tabs not in `live_tab_keys`.
  void prune(const std::set<std::string, std::less<>>& live_tab_keys);

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::uint64_t, std::string>, TabSnapshot, std::less<>> snapshots_;
};

}  // namespace velkor::server
