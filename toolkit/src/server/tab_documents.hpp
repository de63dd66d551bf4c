#pragma once
// The last document seen in each tab, which the next action's wait compares with.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velkor::server {

/// The document a tab showed after an action: its address and the page library's document id.
struct TabDocument {
  // Passed by value into coroutines (see page_host.hpp on g++ 12).
  TabDocument() = default;
  TabDocument(std::string url, std::string doc) : url(std::move(url)), doc(std::move(doc)) {}
  std::string url;
  std::string doc;
};

/// The last document of each tab, by tab key.
class TabDocuments {
 public:
  void remember(std::string_view tab_key, TabDocument document);
  std::optional<TabDocument> of(std::string_view tab_key) const;
  /// Forgets the tabs not in `live_tab_keys`.
  void prune(const std::set<std::string, std::less<>>& live_tab_keys);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TabDocument, std::less<>> documents_;
};

}  // namespace velkor::server
