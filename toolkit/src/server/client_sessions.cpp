/*
 * Holds the sessions in one map under one mutex, and the methods hand out copies, so no reference
 * into the map leaves the lock. For roots, roots_source gives either the cached list or the client
 * to ask, and a list stored with set_roots is what it gives from then on.
 */
#include "server/client_sessions.hpp"

#include <fmt/format.h>

namespace velkor::server {
namespace {

constexpr std::string_view kHostDisplayName = "Velkor";

}  // namespace

void ClientSessions::add(std::uint64_t id, ClientSession session) {
  std::lock_guard lock(mutex_);
  // Replacing is wholesale: roots and subscriptions of an earlier session with this id are lost
  // unless the new one carries them.
  sessions_[id] = std::move(session);
}

std::optional<std::string> ClientSessions::owner_key(std::uint64_t session) const {
  if (session == 0) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    // A known session without a key falls through to the same text as an unknown one, so session 7
    // gets "session:7" either way.
    if (it != sessions_.end() && it->second.owner_key) return it->second.owner_key;
  }
  return fmt::format("session:{}", session);
}

std::optional<std::string> ClientSessions::display_name(std::uint64_t session) const {
  if (session == 0) return std::string(kHostDisplayName);
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  if (it->second.client_name) return it->second.client_name;
  return it->second.fallback_name;
}

std::vector<std::filesystem::path> ClientSessions::cached_roots() const {
  // The map is ordered by id, so one pass under the lock gives the ascending order.
  std::vector<std::filesystem::path> paths;
  std::lock_guard lock(mutex_);
  for (const auto& [id, session] : sessions_) {
    // Nothing is deduplicated: a folder that two sessions share appears twice.
    if (session.roots) paths.insert(paths.end(), session.roots->begin(), session.roots->end());
  }
  return paths;
}

std::vector<std::pair<std::string, std::filesystem::path>> ClientSessions::named_roots() const {
  std::vector<std::pair<std::string, std::filesystem::path>> roots;
  std::lock_guard lock(mutex_);
  for (const auto& [id, session] : sessions_) {
    const auto& name = session.client_name ? session.client_name : session.fallback_name;
    // A session with neither name is left out here, although cached_roots still lists its folders.
    if (!name || !session.roots) continue;
    for (const auto& root : *session.roots) roots.emplace_back(*name, root);
  }
  return roots;
}

RootsSource ClientSessions::roots_source(std::uint64_t session) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return {};
  // An empty list counts as cached, so a client that has no project folders is not offered for
  // asking again.
  if (it->second.roots) return {it->second.roots, nullptr};
  if (!it->second.roots_capability || !it->second.notifier) return {};
  return {std::nullopt, it->second.notifier};
}

void ClientSessions::set_roots(std::uint64_t session, std::vector<std::filesystem::path> roots) {
  std::lock_guard lock(mutex_);
  // Using find rather than [] keeps an answer for an unknown id from creating an empty session.
  if (auto it = sessions_.find(session); it != sessions_.end()) it->second.roots = std::move(roots);
}

std::vector<std::shared_ptr<ClientNotifier>> ClientSessions::subscribers(
    std::string_view uri) const {
  std::vector<std::shared_ptr<ClientNotifier>> notifiers;
  std::lock_guard lock(mutex_);
  for (const auto& [id, session] : sessions_) {
    if (session.notifier && session.subscriptions.contains(std::string(uri))) {
      // The shared pointer keeps the notifier alive after the lock is gone, so the caller can
      // await it without holding the mutex.
      notifiers.push_back(session.notifier);
    }
  }
  return notifiers;
}

}  // namespace velkor::server
