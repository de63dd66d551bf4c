/*
 * Keeps the last document recorded for each tab key in a mutex-guarded map, where a later one
 * overwrites it and pruning drops it.
 */
#include "server/tab_documents.hpp"

namespace velkor::server {

void TabDocuments::remember(std::string_view tab_key, TabDocument document) {
  std::lock_guard lock(mutex_);
  if (auto it = documents_.find(tab_key); it != documents_.end()) {
    it->second = std::move(document);
    return;
  }
  documents_.emplace(std::string(tab_key), std::move(document));
}

std::optional<TabDocument> TabDocuments::of(std::string_view tab_key) const {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(tab_key);
  if (it == documents_.end()) return std::nullopt;
  // The copy is made while the lock is held, so a later remember or prune cannot change what the
  // caller got.
  return it->second;
}

void TabDocuments::prune(const std::set<std::string, std::less<>>& live_tab_keys) {
  std::lock_guard lock(mutex_);
  std::erase_if(documents_,
                [&](const auto& entry) { return !live_tab_keys.contains(entry.first); });
}

}  // namespace velkor::server
