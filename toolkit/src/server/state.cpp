#include "server/state.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "project/config.hpp"
#include "project/gitstate.hpp"
#include "redact/redact.hpp"
#include "runs/run_folders.hpp"
#include "server/agent_sent.hpp"
#include "server/audit.hpp"
#include "server/capture_drain.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::server {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kHostDisplayName = "Velkor";
constexpr std::size_t kAuditToolChars = 64;
constexpr std::size_t kMaxClientRoots = 20;
constexpr auto kRootsWait = std::chrono::seconds(5);

}  // namespace

void RunSecrets::add(const std::string& value) {
  if (value.empty()) return;
  std::lock_guard lock(mutex_);
  if (std::find(values_.begin(), values_.end(), value) == values_.end()) values_.push_back(value);
}

std::vector<std::string> RunSecrets::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

HostSession::HostSession(tools::ToolSwitches switches, RunStateSink sink)
    : switches_(switches), sink_(std::move(sink)), capture_(std::make_unique<CaptureState>()) {}

HostSession::~HostSession() = default;

tools::ToolSwitches HostSession::switches() const {
  std::lock_guard lock(mutex_);
  return switches_;
}

void HostSession::set_switches(const tools::ToolSwitches& switches) {
  std::lock_guard lock(mutex_);
  switches_ = switches;
}

std::optional<std::filesystem::path> HostSession::project_folder() const {
  std::lock_guard lock(mutex_);
  return project_folder_;
}

void HostSession::set_project_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  project_folder_ = std::move(folder);
}

Result<std::filesystem::path> HostSession::tasks_dir() const {
  std::lock_guard lock(mutex_);
  if (!tasks_dir_) return fail(task_sessions_unavailable());
  return *tasks_dir_;
}

void HostSession::set_tasks_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  tasks_dir_ = std::move(dir);
}

std::filesystem::path HostSession::test_runs_dir() const {
  std::lock_guard lock(mutex_);
  return test_runs_dir_;
}

void HostSession::set_test_runs_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  test_runs_dir_ = std::move(dir);
}

std::optional<Result<std::filesystem::path>> HostSession::state_dir() const {
  std::lock_guard lock(mutex_);
  if (state_dir_) return state_dir_;
  if (test_runs_dir_.empty()) return std::nullopt;
  const std::filesystem::path parent = test_runs_dir_.parent_path();
  if (parent.empty() || test_runs_dir_.filename().empty()) return test_runs_dir_;
  return parent;
}

void HostSession::set_state_dir(Result<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  state_dir_ = std::move(dir);
}

bool HostSession::renders_pages() const {
  std::lock_guard lock(mutex_);
  return renders_pages_;
}

void HostSession::set_renders_pages(bool renders) {
  std::lock_guard lock(mutex_);
  renders_pages_ = renders;
}

void HostSession::set_keeps_run_files_errors(bool keeps) {
  std::lock_guard lock(mutex_);
  keeps_run_files_errors_ = keeps;
}

bool HostSession::note_run_files_error(std::string text) {
  std::lock_guard lock(mutex_);
  if (!keeps_run_files_errors_) return false;
  if (!run_files_error_) run_files_error_ = std::move(text);
  return true;
}

std::optional<std::string> HostSession::take_run_files_error() {
  std::lock_guard lock(mutex_);
  return std::exchange(run_files_error_, std::nullopt);
}

void HostSession::send_run_state(const RunStateEvent& event) const {
  RunStateSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink(event);
}

ServerState::ServerState(std::shared_ptr<host::PageHost> host, std::shared_ptr<HostSession> session,
                         std::shared_ptr<audit::AuditLog> audit)
    : host_(std::move(host)),
      session_(std::move(session)),
      audit_(std::move(audit)),
      agent_sent_(std::make_unique<streams::AgentSentMessages>()) {
  // The host's tab events go to the capture hub of the session, for as long as it lives; a
  // popup's address is kept as every captured address is, with its secrets redacted.
  std::weak_ptr<HostSession> weak = session_;
  host::TabWatcher watcher;
  watcher.popup_opened = [weak](std::string_view tab, std::string_view url) {
    if (auto session = weak.lock())
      hub::record_tab_popup(session->capture().hub, tab, redact::redact_url(url));
  };
  watcher.shared_tab_closed = [weak](std::string_view tab, std::string_view name) {
    if (auto session = weak.lock())
      hub::record_closed_shared_tab(session->capture().hub, tab, std::string(name));
  };
  if (host_) host_->watch_tabs(std::move(watcher));
}

ServerState::~ServerState() = default;

void ServerState::set_runtime(asio::any_io_executor runtime, asio::any_io_executor blocking) {
  runtime_ = std::make_unique<asio::any_io_executor>(std::move(runtime));
  blocking_ = std::make_unique<asio::any_io_executor>(std::move(blocking));
}

Async<Result<Done>> ServerState::run_blocking(std::function<void()> work) const {
  if (!blocking_) {
    try {
      work();
    } catch (const std::exception& e) {
      co_return fail(e.what());
    }
    co_return Done{};
  }
  auto task = [](std::function<void()> work) -> asio::awaitable<void> {
    work();
    co_return;
  };
  try {
    co_await asio::co_spawn(*blocking_, task(std::move(work)), asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
  co_return Done{};
}

// --- sessions -----------------------------------------------------------------------------------

void ServerState::add_session(std::uint64_t id, ClientSession session) {
  std::lock_guard lock(sessions_mutex_);
  sessions_[id] = std::move(session);
}

std::optional<std::string> ServerState::session_owner_key(std::uint64_t session) const {
  if (session == 0) return std::nullopt;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(session);
    if (it != sessions_.end() && it->second.owner_key) return it->second.owner_key;
  }
  return fmt::format("session:{}", session);
}

std::optional<std::string> ServerState::session_display_name(std::uint64_t session) const {
  if (session == 0) return std::string(kHostDisplayName);
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  if (it->second.client_name) return it->second.client_name;
  return it->second.fallback_name;
}

std::vector<std::filesystem::path> ServerState::list_sessions() const {
  // The map is ordered by id, so one pass under the lock gives the ascending order.
  std::vector<std::filesystem::path> paths;
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, session] : sessions_) {
    if (session.roots) paths.insert(paths.end(), session.roots->begin(), session.roots->end());
  }
  return paths;
}

std::vector<project::FolderRoot> ServerState::session_folder_roots() const {
  std::vector<project::FolderRoot> folders;
  for (std::filesystem::path& path : list_sessions()) folders.push_back({std::move(path), false});
  return folders;
}

std::vector<std::pair<std::string, std::filesystem::path>> ServerState::named_session_roots()
    const {
  std::vector<std::pair<std::string, std::filesystem::path>> roots;
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [id, session] : sessions_) {
    const auto& name = session.client_name ? session.client_name : session.fallback_name;
    if (!name || !session.roots) continue;
    for (const auto& root : *session.roots) roots.emplace_back(*name, root);
  }
  return roots;
}

Async<std::vector<std::filesystem::path>> ServerState::request_client_roots(std::uint64_t session) {
  std::shared_ptr<ClientNotifier> notifier;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) co_return std::vector<std::filesystem::path>{};
    if (it->second.roots) co_return *it->second.roots;
    if (!it->second.roots_capability || !it->second.notifier) {
      co_return std::vector<std::filesystem::path>{};
    }
    notifier = it->second.notifier;
  }

  std::vector<std::filesystem::path> found;
  asio::steady_timer deadline(co_await asio::this_coro::executor, kRootsWait);
  auto asking = notifier->list_roots();
  auto expiry = deadline.async_wait(asio::as_tuple(asio::use_awaitable));
  std::variant<Result<std::vector<std::string>>, std::tuple<boost::system::error_code>> first;
  try {
    auto either = std::move(asking) || std::move(expiry);
    first = co_await std::move(either);
  } catch (const std::exception&) {
    first = fail("the client's answer failed");
  }
  if (auto* answer = std::get_if<0>(&first); answer && *answer) {
    for (const std::string& uri : **answer) {
      if (found.size() == kMaxClientRoots) break;
      if (auto path = project::file_url_to_path(uri)) found.push_back(std::move(*path));
    }
    std::vector<std::filesystem::path> projects;
    auto filtered = co_await run_blocking([&] {
      for (const auto& path : found) {
        if (gitstate::is_project_folder(path)) projects.push_back(path);
      }
    });
    found = filtered ? std::move(projects) : std::vector<std::filesystem::path>{};
  } else {
    found.clear();
  }

  std::lock_guard lock(sessions_mutex_);
  if (auto it = sessions_.find(session); it != sessions_.end()) it->second.roots = found;
  co_return found;
}

// --- running replays
// ------------------------------------------------------------------------------

void FirstQuietWork::set(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_ = std::move(work);
}

void FirstQuietWork::run() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(work_);
  }
  if (work) work();
}

void ServerState::running_tests_insert(std::shared_ptr<const ReplayControl> control) {
  if (!control) return;
  std::lock_guard lock(running_mutex_);
  running_[control->replay_id] = std::move(control);
}

void ServerState::running_tests_remove(std::string_view replay_id) {
  std::lock_guard lock(running_mutex_);
  if (auto it = running_.find(replay_id); it != running_.end()) running_.erase(it);
}

bool ServerState::running_tests_contains(std::string_view test_id) const {
  std::lock_guard lock(running_mutex_);
  return std::any_of(running_.begin(), running_.end(),
                     [&](const auto& entry) { return entry.second->test_id == test_id; });
}

// --- tab claims
// -----------------------------------------------------------------------------------

void ServerState::insert_tab_claim(std::string_view tab_id, TabClaim claim) {
  std::lock_guard lock(claims_mutex_);
  if (auto it = claims_.find(tab_id); it != claims_.end()) {
    it->second = std::move(claim);
    return;
  }
  // A full map drops the new claim; the tab then stays usable by every session.
  if (claims_.size() >= kMaxTabClaims) return;
  claims_.emplace(std::string(tab_id), std::move(claim));
}

std::optional<TabClaim> ServerState::tab_claim_of(std::string_view tab_id) const {
  std::lock_guard lock(claims_mutex_);
  auto it = claims_.find(tab_id);
  if (it == claims_.end()) return std::nullopt;
  return it->second;
}

void ServerState::prune_tab_claims(const std::set<std::string, std::less<>>& live_tab_ids) {
  std::lock_guard lock(claims_mutex_);
  std::erase_if(claims_, [&](const auto& entry) { return !live_tab_ids.contains(entry.first); });
}

void ServerState::claim_tab(std::uint64_t session, std::string_view tab_id) {
  auto owner = session_owner_key(session);
  if (!owner) return;
  insert_tab_claim(tab_id, TabClaim{std::move(*owner), session_display_name(session)});
}

std::function<void(std::string_view)> ServerState::claim_opened_tab_call_once(
    std::uint64_t session) {
  auto state = shared_from_this();
  auto spent = std::make_shared<std::once_flag>();
  return [state = std::move(state), spent = std::move(spent), session](std::string_view tab_id) {
    std::call_once(*spent, [&] { state->claim_tab(session, tab_id); });
  };
}

std::optional<std::string> ServerState::check_tab_claim(std::uint64_t session,
                                                        std::string_view tool,
                                                        std::string_view tab_id,
                                                        const nlohmann::json* args) const {
  // The person at the host application may use every tab; the claim rules below fail closed
  // for everyone else, a caller without an owner key included.
  if (session == 0) return std::nullopt;
  auto claim = tab_claim_of(tab_id);
  if (!claim) return std::nullopt;
  const bool read_only = args ? call_only_reads(tool, *args) : is_read_only_tool(tool);
  return tab_claim_refusal(claim, session_owner_key(session), read_only, tool, tab_id);
}

// --- tab documents
// --------------------------------------------------------------------------------

void ServerState::remember_tab_document(std::string_view tab_key, TabDocument document) {
  std::lock_guard lock(documents_mutex_);
  if (auto it = documents_.find(tab_key); it != documents_.end()) {
    it->second = std::move(document);
    return;
  }
  documents_.emplace(std::string(tab_key), std::move(document));
}

std::optional<TabDocument> ServerState::tab_document(std::string_view tab_key) const {
  std::lock_guard lock(documents_mutex_);
  auto it = documents_.find(tab_key);
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

std::optional<TabSnapshot> ServerState::store_tab_snapshot(std::uint64_t session,
                                                           std::string_view tab_key,
                                                           TabSnapshot snapshot) {
  std::lock_guard lock(snapshots_mutex_);
  auto [it, inserted] =
      snapshots_.try_emplace(std::pair(session, std::string(tab_key)), std::move(snapshot));
  if (inserted) return std::nullopt;
  return std::exchange(it->second, std::move(snapshot));
}

std::optional<TabSnapshot> ServerState::tab_snapshot(std::uint64_t session,
                                                     std::string_view tab_key) const {
  std::lock_guard lock(snapshots_mutex_);
  auto it = snapshots_.find(std::pair(session, std::string(tab_key)));
  if (it == snapshots_.end()) return std::nullopt;
  return it->second;
}

// --- notifications and audit
// ----------------------------------------------------------------------

std::shared_ptr<util::AsyncMutex> ServerState::tab_screenshot_lock(std::string_view tab_id) {
  std::lock_guard lock(shot_locks_mutex_);
  std::erase_if(shot_locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto it = shot_locks_.find(tab_id);
  if (it == shot_locks_.end()) {
    it = shot_locks_.emplace(std::string(tab_id), std::make_shared<util::AsyncMutex>()).first;
  }
  return it->second;
}

void ServerState::broadcast_notification(std::string_view uri) {
  std::vector<std::shared_ptr<ClientNotifier>> notifiers;
  {
    std::lock_guard lock(sessions_mutex_);
    for (const auto& [id, session] : sessions_) {
      if (session.notifier && session.subscriptions.contains(std::string(uri))) {
        notifiers.push_back(session.notifier);
      }
    }
  }
  for (auto& notifier : notifiers) {
    if (!runtime_) {
      spdlog::warn(
          "vadidu: no asynchronous runtime is running, so a notification is dropped uri={}",
          util::json_quote_string(uri));
      continue;
    }
    // One detached task per subscriber: a client that is slow to take its notification holds
    // up nobody, not even the other subscribers. The task keeps the notifier alive.
    auto send = [](std::shared_ptr<ClientNotifier> notifier, std::string uri) -> Async<void> {
      co_await notifier->resource_updated(std::move(uri));
    };
    asio::co_spawn(*runtime_, send(std::move(notifier), std::string(uri)),
                   [](std::exception_ptr) {});
  }
}

void ServerState::record_audit_entry(std::uint64_t session, std::string_view tool,
                                     std::optional<std::string> tab_id,
                                     std::optional<std::string> error,
                                     std::optional<std::string> via,
                                     std::optional<nlohmann::json> detail) const {
  if (!audit_) return;
  audit::AuditEntry entry;
  entry.ts = util::now_unix_ms();
  entry.tool = util::clip_text(tool, kAuditToolChars, false);
  entry.session = session;
  entry.client = session_display_name(session);
  entry.tab_id = std::move(tab_id);
  entry.ok = !error.has_value();
  entry.error = std::move(error);
  entry.via = std::move(via);
  entry.detail = std::move(detail);
  audit::append_audit_entry(*audit_, entry);
}

// --- small readers ------------------------------------------------------------------------------

std::optional<model::RecordMode> parse_record_mode(std::string_view text) {
  if (text == "off" || text == "never") return model::RecordMode::off;
  if (text == "steps" || text == "always") return model::RecordMode::steps;
  if (text == "actions") return model::RecordMode::actions;
  if (text == "video") return model::RecordMode::video;
  return std::nullopt;
}

Result<std::string> parse_test_run_id_arg(std::string_view text) {
  if (auto id = runs::resolve_run_id(util::trim_white_space(text))) return std::move(*id);
  return fail(
      "not a test run id: use an id from test_runs_list (like 20261104-153012-login) or the "
      "runId test_run returned");
}

std::string task_sessions_unavailable() {
  return "task sessions are not available here: this host keeps no folder for them";
}

}  // namespace velkor::server
