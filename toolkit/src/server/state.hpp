#pragma once
// The tool library's shared state: one record, held by reference counting, that every tool
// call, script run and test run of one host sees. It knows the page host, the host's settings
// (the tool switches and the run-state sink), the client sessions, which session holds which
// tab, which saved-test replays are running, the last document seen in each tab, and where
// tool calls are audited.
//
// Further stores of the host (the capture hub, the project folder record) join this record
// beside the modules that read them.
//
// Each store has its own mutex, held only for one look-up or change and never across a wait;
// no operation holds two of them at once. Session 0 stands for the person at the host
// application: it has no owner key, may use every tab, and its display name is "Velkor".
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/table.hpp"
#include "host/page_host.hpp"
#include "model/report_enums.hpp"
#include "project/roots.hpp"
#include "server/claims.hpp"
#include "util/async_mutex.hpp"
#include "util/notifier.hpp"
#include "util/result.hpp"

namespace velkor::audit {
class AuditLog;
}
namespace velkor::streams {
struct AgentSentMessages;
}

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

/// The document a tab showed after an action: its address and the agent library's document id.
struct TabDocument {
  // Passed by value into coroutines (see page_host.hpp on g++ 12).
  TabDocument() = default;
  TabDocument(std::string url, std::string doc) : url(std::move(url)), doc(std::move(doc)) {}
  std::string url;
  std::string doc;
};

/// A session's last whole-page snapshot of a tab, which its next snapshot_diff compares with:
/// the document it showed, the tree text, and the options it was taken with.
struct TabSnapshot {
  TabSnapshot() = default;
  TabSnapshot(std::string doc, std::string tree, nlohmann::json options)
      : doc(std::move(doc)), tree(std::move(tree)), options(std::move(options)) {}
  std::string doc;
  std::string tree;
  nlohmann::json options = nlohmann::json::object();
};

/// What the controller of a replay (the app, the command line's interrupt) and the replay share
/// while it runs. Every flag is atomic; the replay reads them, and sets only `waiting` and
/// takes `one_step`.
struct ReplayFlags {
  std::atomic<bool> stop{false};                 ///< the user stopped the replay
  std::atomic<std::uint32_t> slow_motion_ms{0};  ///< delay before each action, 0 to 5000
  std::atomic<bool> paused{false};
  std::atomic<bool> start_paused{false};  ///< the replay was created paused
  std::atomic<bool> waiting{false};       ///< a step is held at the pause gate
  std::atomic<bool> one_step{false};      ///< lets one paused step through
  util::Notifier wake;                    ///< rung after the controller changes a flag
};

/// The secret values a running test has typed, shared with its controller: what the controller
/// shows of the run (its live progress, the page after a failure) must hide them too. Values
/// only grow; each is kept once.
class RunSecrets {
 public:
  void add(const std::string& value);
  std::vector<std::string> values() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> values_;
};

/// Work the controller of a replay wants started at the replay's first quiet moment, when the
/// browser has nothing of the test's to do: its first pause by the run's own rules (an action's
/// mark pause, the settle before an error check), or the end of its first step when no pause
/// came sooner. The command line has the browser close the test before's context and make the
/// next test's then. The work runs once, on the task that reached the moment, and must not
/// block; it may set the work for the next quiet moment (the command line's next stage).
class FirstQuietWork {
 public:
  void set(std::function<void()> work);
  /// Runs the work the first time; later calls, and calls with no work set, do nothing.
  void run();

 private:
  std::mutex mutex_;
  std::function<void()> work_;
};

/// A replay of a saved test that is running: "play-" and a random id, the test's id, and the
/// flags, typed secrets and first-quiet-moment work shared with its controller.
struct ReplayControl {
  std::string replay_id;
  std::string test_id;
  std::shared_ptr<ReplayFlags> flags = std::make_shared<ReplayFlags>();
  std::shared_ptr<RunSecrets> secrets = std::make_shared<RunSecrets>();
  std::shared_ptr<FirstQuietWork> first_quiet = std::make_shared<FirstQuietWork>();
};

/// What the action of a running test is doing, passed through to the run-state sink.
struct RunStateAction {
  std::string first;
  std::string second;
  std::uint64_t number = 0;
};

/// One change of a running test's state, for the host's live view (the command line turns
/// these into its reporters' step events).
struct RunStateEvent {
  std::string run_text;   ///< the test run's shared run text
  std::string test_text;  ///< the test run's own text
  std::string step_name;
  std::optional<RunStateAction> action;
  std::optional<std::string> error;
  std::optional<std::string> further;
  std::string state;  ///< "running", "paused", "passed" or "failed"
  std::uint64_t step_index = 0;
  std::int64_t ts = 0;  ///< Unix milliseconds
  /// The secret values the run has typed so far, for the receiver to hide in what it shows of
  /// the event (a step's name may hold one); never shown itself.
  std::vector<std::string> secrets;
};
using RunStateSink = std::function<void(const RunStateEvent&)>;

struct CaptureState;

/// The host's own settings: the master copy of the tool switches, the run-state sink, the
/// capture stores, the folder that holds the test runs and whether the engine renders pages.
class HostSession {
 public:
  explicit HostSession(tools::ToolSwitches switches, RunStateSink sink = {});
  ~HostSession();
  /// The capture stores of this host: the capture hub with the DevTools feed, and the
  /// source-map cache (server/capture_drain.hpp). They live as long as the session.
  CaptureState& capture() const { return *capture_; }
  /// A copy; every tool call and script run works on the copy it took when it started.
  tools::ToolSwitches switches() const;
  /// Later calls see the new switches; calls already running keep theirs.
  void set_switches(const tools::ToolSwitches& switches);
  /// Hands the event to the sink, when the host gave one.
  void send_run_state(const RunStateEvent& event) const;
  /// Where test runs are kept; empty until the host sets it (test runs then cannot begin).
  std::filesystem::path test_runs_dir() const;
  void set_test_runs_dir(std::filesystem::path dir);
  /// The folder that keeps what outlives one run (the test history, the collection runs): the
  /// one the host set, or the host's refusal of it; without one, the folder that holds the test
  /// runs folder (that folder itself when it has no parent); none when neither is set.
  std::optional<Result<std::filesystem::path>> state_dir() const;
  void set_state_dir(Result<std::filesystem::path> dir);
  /// The project folder the user works in (the command line's project); none until set.
  std::optional<std::filesystem::path> project_folder() const;
  void set_project_folder(std::optional<std::filesystem::path> folder);
  /// The folder that holds task sessions, or the host's answer that it keeps none
  /// (`task_sessions_unavailable`, the command line's answer) until one is set.
  Result<std::filesystem::path> tasks_dir() const;
  void set_tasks_dir(std::optional<std::filesystem::path> dir);
  /// False for an engine that does not render pages: test runs keep DOM snapshots instead of
  /// screenshots and record no video.
  bool renders_pages() const;
  void set_renders_pages(bool renders);
  /// Whether a failure to write a test run's files into the test-runs folder is the host's to
  /// report (the command line, whose runs go to the folder its user named) rather than a
  /// logged warning. Off until set.
  void set_keeps_run_files_errors(bool keeps);
  /// Keeps the system's text of such a failure, the first since the last take; false when the
  /// host does not keep them (the caller then logs it).
  bool note_run_files_error(std::string text);
  /// The failure kept, if any, and clears it.
  std::optional<std::string> take_run_files_error();

 private:
  mutable std::mutex mutex_;
  tools::ToolSwitches switches_;
  RunStateSink sink_;
  std::unique_ptr<CaptureState> capture_;
  std::filesystem::path test_runs_dir_;
  std::optional<Result<std::filesystem::path>> state_dir_;
  std::optional<std::filesystem::path> project_folder_;
  std::optional<std::filesystem::path> tasks_dir_;
  bool renders_pages_ = true;
  bool keeps_run_files_errors_ = false;
  std::optional<std::string> run_files_error_;
};

/// The most claims the claim map holds; a new tab beyond it stays unclaimed.
inline constexpr std::size_t kMaxTabClaims = 1024;

class ServerState : public std::enable_shared_from_this<ServerState> {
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

  host::PageHost& host() const { return *host_; }
  HostSession& host_session() const { return *session_; }
  /// A copy of the switches in force now.
  tools::ToolSwitches switches() const { return session_->switches(); }
  /// The messages sent through stream_send, for every session and tab of this state
  /// (server/agent_sent.hpp; it has its own mutex).
  streams::AgentSentMessages& agent_sent_messages() const { return *agent_sent_; }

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
  /// A one-shot callback for a page host that reports a new tab's id: it claims the tab for
  /// the session (as `claim_tab`) the first time it is called and does nothing after. It keeps
  /// the state alive, so the state must be held by a shared_ptr.
  std::function<void(std::string_view)> claim_opened_tab_call_once(std::uint64_t session);
  /// None when the session may use the tab: session 0, an unclaimed tab, or its own claim.
  /// Otherwise the refusal for the tool (worded for read-only tools or for acting ones). With
  /// the call's arguments, a read-only tool whose call changes the tab counts as acting.
  std::optional<std::string> check_tab_claim(std::uint64_t session, std::string_view tool,
                                             std::string_view tab_id,
                                             const nlohmann::json* args = nullptr) const;
  /// Stores the claim, replacing the tab's earlier one; with kMaxTabClaims claims held, a tab
  /// without a claim is not recorded.
  void insert_tab_claim(std::string_view tab_id, TabClaim claim);
  std::optional<TabClaim> tab_claim_of(std::string_view tab_id) const;
  /// Removes the claims of tabs not in `live_tab_ids`.
  void prune_tab_claims(const std::set<std::string, std::less<>>& live_tab_ids);

  // --- tab documents ---

  void remember_tab_document(std::string_view tab_key, TabDocument document);
  std::optional<TabDocument> tab_document(std::string_view tab_key) const;

  // --- screenshot locks ---

  /// The tab's screenshot lock, created on first use: screenshots, recorded frames and their
  /// clean-ups of one tab take it in turn. Entries that nobody holds or awaits are dropped on
  /// the way.
  std::shared_ptr<util::AsyncMutex> tab_screenshot_lock(std::string_view tab_id);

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
                          std::optional<std::string> via,
                          std::optional<nlohmann::json> detail) const;

 private:
  std::shared_ptr<host::PageHost> host_;
  std::shared_ptr<HostSession> session_;
  std::shared_ptr<audit::AuditLog> audit_;
  std::unique_ptr<boost::asio::any_io_executor> runtime_;
  std::unique_ptr<boost::asio::any_io_executor> blocking_;
  std::unique_ptr<streams::AgentSentMessages> agent_sent_;

  mutable std::mutex sessions_mutex_;
  std::map<std::uint64_t, ClientSession> sessions_;
  mutable std::mutex running_mutex_;
  std::map<std::string, std::shared_ptr<const ReplayControl>, std::less<>> running_;
  mutable std::mutex claims_mutex_;
  std::map<std::string, TabClaim, std::less<>> claims_;
  mutable std::mutex documents_mutex_;
  std::map<std::string, TabDocument, std::less<>> documents_;
  mutable std::mutex shot_locks_mutex_;
  std::map<std::string, std::shared_ptr<util::AsyncMutex>, std::less<>> shot_locks_;

  mutable std::mutex snapshots_mutex_;
  std::map<std::pair<std::uint64_t, std::string>, TabSnapshot, std::less<>> snapshots_;
};

/// "off"/"never" off, "steps"/"always" steps, "actions", "video"; exact. None otherwise.
std::optional<model::RecordMode> parse_record_mode(std::string_view text);

/// The run id a caller names (trimmed): a run id as it is, else the run remembered under that
/// alias; otherwise "not a test run id: use an id from test_runs_list (like
/// 20261104-153012-login) or the runId test_run returned".
[[nodiscard]] Result<std::string> parse_test_run_id_arg(std::string_view text);

/// "task sessions are not available here: this host keeps no folder for them".
std::string task_sessions_unavailable();

}  // namespace velkor::server
