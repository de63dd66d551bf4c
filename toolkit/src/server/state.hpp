#pragma once
// The tool server's state for one host (hence the folder's name): the tool library's shared
// state, one record, held by reference counting, that every tool call, script run and test run
// of one host sees. It joins the page host, the host's settings
// (server/host_session.hpp), the client sessions (server/client_sessions.hpp), which session
// holds which tab (server/tab_claims.hpp), which saved-test replays are running
// (server/replays.hpp), the last document and snapshot seen in each tab
// (server/tab_documents.hpp, server/tab_snapshots.hpp), the tabs' screenshot locks
// (server/tab_locks.hpp), and where tool calls are audited; what needs two of them (a
// claim check, a notification, an audit line) is done here.
//
// Further stores of the host (the capture hub, the project folder record) join this record
// beside the modules that read them.
//
// Each store has its own mutex, held only for one look-up or change and never across a wait;
// no operation holds two of them at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/table.hpp"
#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "project/roots.hpp"
#include "server/claims.hpp"
#include "server/client_sessions.hpp"
#include "server/host_session.hpp"
#include "server/replays.hpp"
#include "server/run_state.hpp"
#include "server/tab_claims.hpp"
#include "server/tab_documents.hpp"
#include "server/tab_locks.hpp"
#include "util/async_mutex.hpp"
#include "util/notifier.hpp"
#include "util/result.hpp"

namespace velkor::audit {
class AuditLog;
}
namespace velkor::server {
struct AgentSentMessages;
}

namespace velkor::server {

struct TabSnapshot;
class TabSnapshots;

class ServerState {
 public:
  /// Empty stores. `audit` may be null (auditing off).
  ServerState(std::shared_ptr<host::PageHost> host, std::shared_ptr<HostSession> session,
              std::shared_ptr<audit::AuditLog> audit);
  ~ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  /// The runtime on which notification tasks are spawned and the pool for blocking work
  /// (files); set before the state is shared. Without them, notifications are dropped with a
  /// diagnostic and blocking work runs on the calling thread.
  void set_runtime(boost::asio::any_io_executor runtime, boost::asio::any_io_executor blocking);

  /// Runs `work` on the blocking pool and resumes the caller on its own executor; the failure
  /// text when the work threw.
  Async<Result<Done>> run_blocking(std::function<void()> work) const;

  /// Work that goes on beside the runs (their pictures stored, their reports written again
  /// after they ended) is counted while it lasts, so that the command's end can wait for it.
  void beside_work_begins();
  void beside_work_ends();
  /// Completes once no work goes on beside the runs, or once `limit` has passed; whether none
  /// is left.
  Async<bool> beside_work_done(std::chrono::milliseconds limit);

  host::PageHost& host() const { return *host_; }
  HostSession& host_session() const { return *session_; }
  /// A copy of the switches in force now.
  catalog::ToolSwitches switches() const { return session_->switches(); }
  /// The messages sent through stream_send, for every session and tab of this state
  /// (server/agent_sent.hpp; it has its own mutex).
  server::AgentSentMessages& agent_sent_messages() const { return *agent_sent_; }

  // --- sessions ---

  /// Registers (or replaces) a client session.
  void add_session(std::uint64_t id, ClientSession session);
  /// Session 0: none. Others: the session's owner key, else "session:{id}" (also for an
  /// unknown session), so every session other than 0 has one.
  std::optional<std::string> session_owner_key(std::uint64_t session) const;
  /// Session 0: "Velkor". Others: the client name, else the fallback name; none when unknown.
  std::optional<std::string> session_display_name(std::uint64_t session) const;
  /// Every cached root of every session, sessions in ascending id order, without asking any
  /// client.
  std::vector<std::filesystem::path> list_sessions() const;
  /// The project folders among the session's client roots: the cached list, or the client's
  /// answer (at most 20 file: roots, 5 s) filtered on the blocking pool, which is then cached.
  /// Unknown sessions, and sessions whose client cannot list roots, get an empty list.
  Async<std::vector<std::filesystem::path>> request_client_roots(std::uint64_t session);
  /// The project folders cached for every session (flag off), sessions in ascending id order.
  std::vector<project::FolderRoot> session_folder_roots() const;
  /// Each named session with roots and each of its roots, sessions in ascending id order.
  std::vector<std::pair<std::string, std::filesystem::path>> named_session_roots() const;

  // --- running replays ---

  void running_tests_insert(std::shared_ptr<const ReplayControl> control);
  void running_tests_remove(std::string_view replay_id);
  bool running_tests_contains(std::string_view test_id) const;

  // --- tab claims ---

  /// Records the session's claim on the tab (nothing for session 0). See `insert_tab_claim`.
  void claim_tab(std::uint64_t session, std::string_view tab_id);
  /// None when the session may use the tab: session 0, an unclaimed tab, or its own claim.
  /// Otherwise the refusal for the tool (worded for read-only tools or for acting ones). With
  /// the call's arguments, a read-only tool whose call changes the tab counts as acting.
  std::optional<std::string> check_tab_claim(std::uint64_t session, std::string_view tool,
                                             std::string_view tab_id,
                                             const json::Value* args = nullptr) const;
  /// Stores the claim, as TabClaims::insert.
  void insert_tab_claim(std::string_view tab_id, TabClaim claim);
  std::optional<TabClaim> tab_claim_of(std::string_view tab_id) const;
  /// Removes the claims of tabs not in `live_tab_ids`.
  void prune_tab_claims(const std::set<std::string, std::less<>>& live_tab_ids);
  /// Forgets everything the stores keep of the tabs not in `live_tab_ids` (claims, documents,
  /// snapshots, captures and the feed), once they have closed: a host whose tabs come and go
  /// (a test run's) keeps only what its live tabs need.
  void forget_closed_tabs(const std::set<std::string, std::less<>>& live_tab_ids);

  // --- tab documents ---

  void remember_tab_document(std::string_view tab_key, TabDocument document);
  std::optional<TabDocument> tab_document(std::string_view tab_key) const;

  // --- screenshot locks ---

  /// The tab's screenshot lock, created on first use: screenshots, recorded frames and their
  /// clean-ups of one tab take it in turn. Entries that nobody holds or awaits are dropped on
  /// the way.
  std::shared_ptr<util::AsyncMutex> tab_screenshot_lock(std::string_view tab_id);

  /// The tab's typing lock, created on first use: typings into one tab go one at a time.
  std::shared_ptr<util::AsyncMutex> tab_typing_lock(std::string_view tab_id);

  // --- snapshots, per session and tab ---

  /// Keeps the session's snapshot of the tab and answers the one it replaces. Another
  /// session's snapshots of the tab are not touched.
  std::optional<TabSnapshot> store_tab_snapshot(std::uint64_t session, std::string_view tab_key,
                                                TabSnapshot snapshot);
  /// A copy of the session's last snapshot of the tab, or none.
  std::optional<TabSnapshot> tab_snapshot(std::uint64_t session, std::string_view tab_key) const;

  // --- notifications and audit ---

  /// Sends the resource-updated notification to every session subscribed to `uri` that has a
  /// notifier, each as a detached task of its own; returns at once and never waits for a
  /// client, so a slow client never holds up the caller.
  void broadcast_notification(std::string_view uri);
  /// Appends one audit line when the log is on: the time, the session and its display name,
  /// the tool text (cleaned, at most 64 characters), the tab, ok, the error, the via text and
  /// the detail. The log masks the error and the detail. Never fails the call that writes it.
  void record_audit_entry(std::uint64_t session, std::string_view tool,
                          std::optional<std::string> tab_id, std::optional<std::string> error,
                          std::optional<std::string> via, std::optional<json::Value> detail) const;

 private:
  std::shared_ptr<host::PageHost> host_;
  std::shared_ptr<HostSession> session_;
  std::shared_ptr<audit::AuditLog> audit_;
  std::unique_ptr<boost::asio::any_io_executor> runtime_;
  std::unique_ptr<boost::asio::any_io_executor> blocking_;
  std::atomic<int> beside_work_{0};
  util::Notifier beside_ended_;
  std::unique_ptr<server::AgentSentMessages> agent_sent_;

  ClientSessions sessions_;
  RunningReplays running_;
  TabClaims claims_;
  TabDocuments documents_;
  TabLocks shot_locks_;
  TabLocks typing_locks_;
  std::unique_ptr<TabSnapshots> snapshots_;  // its own header: the snapshot options are JSON
};

}  // namespace velkor::server
