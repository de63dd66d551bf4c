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
  return it->second;
}

}  // namespace velkor::server
