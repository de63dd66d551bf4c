#pragma once
// The client sessions of a host: who each client is, the project folders among its roots once
// asked, the resources it subscribed to, and the way back to it. Session 0 stands for the
// person at the host application: it has no owner key and its display name is "Velkor".
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/async.hpp"
#include "util/result.hpp"

namespace velkor::server {

/// The way to one session's client over the agent protocol: telling it that a resource
/// changed and asking it for its folder roots. The command line registers no session with
/// one; a host with connected clients supplies it.
class ClientNotifier {
 public:
  virtual ~ClientNotifier() = default;
  /// Sends the resource-updated notification for `uri`; the outcome is not looked at.
  virtual Async<void> resource_updated(std::string uri) = 0;
  /// The client's roots as URIs, in the client's order, or why it could not answer.
  virtual Async<Result<std::vector<std::string>>> list_roots() = 0;
};

/// One client session.
struct ClientSession {
  std::optional<std::string> client_name;
  std::optional<std::string> fallback_name;  ///< used when there is no client name
  /// The project folders among the client's roots, once it was asked (request_client_roots).
  std::optional<std::vector<std::filesystem::path>> roots;
  std::optional<std::string> owner_key;  ///< when absent, derived from the session id
  std::set<std::string> subscriptions;   ///< resource URIs the client asked to be told about
  std::shared_ptr<ClientNotifier> notifier;
  bool roots_capability = false;  ///< the client declared that it can list its roots
};

/// Where a session's roots come from: the cached list, else the client to ask; neither for an
/// unknown session or a client that cannot list its roots.
struct RootsSource {
  std::optional<std::vector<std::filesystem::path>> cached;
  std::shared_ptr<ClientNotifier> asker;
};

class ClientSessions {
 public:
  /// Registers (or replaces) a client session.
  void add(std::uint64_t id, ClientSession session);
  /// Session 0: none. Others: the session's owner key, else "session:{id}" (also for an
  /// unknown session), so every session other than 0 has one.
  std::optional<std::string> owner_key(std::uint64_t session) const;
  /// Session 0: "Velkor". Others: the client name, else the fallback name; none when unknown.
  std::optional<std::string> display_name(std::uint64_t session) const;
  /// Every cached root of every session, sessions in ascending id order.
  std::vector<std::filesystem::path> cached_roots() const;
  /// Each named session with roots and each of its roots, sessions in ascending id order.
  std::vector<std::pair<std::string, std::filesystem::path>> named_roots() const;
  RootsSource roots_source(std::uint64_t session) const;
  /// Caches the session's roots; nothing for a session no longer known.
  void set_roots(std::uint64_t session, std::vector<std::filesystem::path> roots);
  /// The notifiers of the sessions subscribed to `uri`.
  std::vector<std::shared_ptr<ClientNotifier>> subscribers(std::string_view uri) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, ClientSession> sessions_;
};

}  // namespace velkor::server
