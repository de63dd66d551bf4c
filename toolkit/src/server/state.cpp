/*
 * Passes most requests straight to the store concerned and does here what needs several of them.
 * Page host events reach the session's capture hub through callbacks set in the constructor. A tab
 * claim is built from the session store's owner key and display name, then weighed against the
 * calling session's key in `check_tab_claim`. Folder checks go through `run_blocking`, and
 * notifications run as tasks on the runtime. Both executors are read without a lock, which is why
 * `set_runtime` has to come before the state is shared between threads.
 */
#include "server/state.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "audit/audit.hpp"
#include "json/value_fwd.hpp"
#include "project/config.hpp"
#include "project/gitstate.hpp"
#include "redact/redact.hpp"
#include "server/agent_sent.hpp"
#include "server/capture_drain.hpp"
#include "server/tab_snapshots.hpp"
#include "util/own_strand.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::server {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kAuditToolChars = 64;
constexpr std::size_t kMaxClientRoots = 20;
constexpr auto kRootsWait = std::chrono::seconds(5);

}  // namespace

ServerState::ServerState(std::shared_ptr<host::PageHost> host, std::shared_ptr<HostSession> session,
                         std::shared_ptr<audit::AuditLog> audit)
    : host_(std::move(host)),
      session_(std::move(session)),
      audit_(std::move(audit)),
      agent_sent_(std::make_unique<server::AgentSentMessages>()),
      snapshots_(std::make_unique<TabSnapshots>()) {
  // The host's tab events go to the capture hub of the session, for as long as it lives; a
  // popup's address is kept as every captured address is, with its secrets redacted.
  std::weak_ptr<HostSession> weak = session_;
  host::TabWatcher watcher;
  watcher.popup_opened = [weak](std::string_view tab, std::string_view url) {
    // The callback holds the session weakly, so the page host does not keep it alive, and an event
    // that comes after its end is ignored. The locked pointer keeps the session, and with it the
    // hub, in place until the call returns.
    if (auto session = weak.lock())
      hub::record_tab_popup(session->capture().hub, tab, redact::redact_url(url));
  };
  watcher.shared_tab_closed = [weak](std::string_view tab, std::string_view name) {
    if (auto session = weak.lock())
      hub::record_closed_shared_tab(session->capture().hub, tab, std::string(name));
  };
  if (host_) host_->watch_tabs(std::move(watcher));
}

// Defined here because the header only declares `AgentSentMessages` and `TabSnapshots`, and a
// `unique_ptr` needs the complete type to delete what it owns.
ServerState::~ServerState() = default;

void ServerState::set_runtime(asio::any_io_executor runtime, asio::any_io_executor blocking) {
  // A null pointer means that no executor was given; `broadcast_notification` and `run_blocking`
  // test for that to choose their fallback.
  runtime_ = std::make_unique<asio::any_io_executor>(std::move(runtime));
  blocking_ = std::make_unique<asio::any_io_executor>(std::move(blocking));
}

void ServerState::beside_work_begins() {
  beside_work_.fetch_add(1);
}

void ServerState::beside_work_ends() {
  // The count goes down before the bell rings, so a waiter woken by it already sees the lower
  // number. Each call must match one earlier `beside_work_begins`.
  beside_work_.fetch_sub(1);
  beside_ended_.notify();
}

Async<bool> ServerState::beside_work_done(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The count is looked at before the clock, so a limit of zero still answers true when nothing
    // is going on.
    if (beside_work_.load() <= 0) co_return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return false;
    // A wake-up may come between the look and the wait: the wait is short, and looks again.
    co_await beside_ended_.wait(std::min<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
            std::chrono::milliseconds(1),
        std::chrono::milliseconds(50)));
  }
}

Async<Result<Done>> ServerState::run_blocking(std::function<void()> work) const {
  // Without a pool the work runs right here and holds up the calling thread until it returns; a
  // thrown standard exception becomes the same kind of failure as on the pool.
  if (!blocking_) {
    try {
      work();
    } catch (const std::exception& e) {
      co_return fail(e.what());
    }
    co_return Done{};
  }
  // The work is a parameter rather than a capture, so the coroutine's own frame keeps it until it
  // has run.
  auto task = [](std::function<void()> work) -> asio::awaitable<void> {
    work();
    co_return;
  };
  try {
    // Work on the pool cannot be cut off halfway, so the caller's cancellation is not handed to
    // it: a cancellation posted to the pool just as the work ended would point into the
    // caller's freed cancellation slot.
    co_await asio::co_spawn(
        *blocking_, task(std::move(work)),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
  co_return Done{};
}

// --- sessions -----------------------------------------------------------------------------------

void ServerState::add_session(std::uint64_t id, ClientSession session) {
  sessions_.add(id, std::move(session));
}

std::optional<std::string> ServerState::session_owner_key(std::uint64_t session) const {
  return sessions_.owner_key(session);
}

std::optional<std::string> ServerState::session_display_name(std::uint64_t session) const {
  return sessions_.display_name(session);
}

std::vector<std::filesystem::path> ServerState::list_sessions() const {
  return sessions_.cached_roots();
}

std::vector<project::FolderRoot> ServerState::session_folder_roots() const {
  std::vector<project::FolderRoot> folders;
  // `list_sessions` answers a copy, so its paths can be moved out without harming the cached
  // roots.
  for (std::filesystem::path& path : list_sessions()) folders.push_back({std::move(path), false});
  return folders;
}

std::vector<std::pair<std::string, std::filesystem::path>> ServerState::named_session_roots()
    const {
  return sessions_.named_roots();
}

Async<std::vector<std::filesystem::path>> ServerState::request_client_roots(std::uint64_t session) {
  RootsSource source = sessions_.roots_source(session);
  // The test is whether a list is cached, not whether it has entries: a cached empty list is an
  // answer too, and the client is not asked.
  if (source.cached) co_return std::move(*source.cached);
  if (!source.asker) co_return std::vector<std::filesystem::path>{};
  std::shared_ptr<ClientNotifier> notifier = std::move(source.asker);

  std::vector<std::filesystem::path> found;
  asio::steady_timer deadline(co_await asio::this_coro::executor, kRootsWait);
  auto asking = notifier->list_roots();
  // `as_tuple` makes the timer's end a plain value instead of an exception, so running out of time
  // is an ordinary outcome of the race below.
  auto expiry = deadline.async_wait(asio::as_tuple(asio::use_awaitable));
  std::variant<Result<std::vector<std::string>>, std::tuple<boost::system::error_code>> first;
  try {
    // Whichever finishes first with a value decides, and the other is cancelled. Index 0 of the
    // variant is the client's answer, index 1 the timer.
    auto either = util::on_own_strand(std::move(asking) || std::move(expiry));
    first = co_await std::move(either);
  } catch (const std::exception&) {
    first = fail("the client's answer failed");
  }
  // Two things must hold: the client came first, and its answer is not a failure. Everything else
  // ends with an empty list.
  if (auto* answer = std::get_if<0>(&first); answer && *answer) {
    for (const std::string& uri : **answer) {
      // Only addresses that turn into a path count towards the limit. If 3 of the first 23 cannot
      // be converted, the other 20 fill the list and the 24th is not looked at. The limit comes
      // before the project check, so folders that are no projects use up places too.
      if (found.size() == kMaxClientRoots) break;
      if (auto path = project::file_url_to_path(uri)) found.push_back(std::move(*path));
    }
    std::vector<std::filesystem::path> projects;
    // The lambda may refer to this coroutine's locals because the coroutine waits here until the
    // work has ended.
    auto filtered = co_await run_blocking([&] {
      for (const auto& path : found) {
        if (project::is_project_folder(path)) projects.push_back(path);
      }
    });
    // When the check threw partway, the folders already accepted are dropped as well, so a partial
    // list is never taken for the whole.
    found = filtered ? std::move(projects) : std::vector<std::filesystem::path>{};
  } else {
    found.clear();
  }

  // Reached after a timeout or a failed answer too, in which case the store is given an empty
  // list.
  sessions_.set_roots(session, found);
  co_return found;
}

// --- running replays
// ------------------------------------------------------------------------------

void ServerState::running_tests_insert(std::shared_ptr<const ReplayControl> control) {
  running_.insert(std::move(control));
}

void ServerState::running_tests_remove(std::string_view replay_id) {
  running_.remove(replay_id);
}

bool ServerState::running_tests_contains(std::string_view test_id) const {
  return running_.contains_test(test_id);
}

// --- tab claims
// -----------------------------------------------------------------------------------

void ServerState::insert_tab_claim(std::string_view tab_id, TabClaim claim) {
  claims_.insert(tab_id, std::move(claim));
}

std::optional<TabClaim> ServerState::tab_claim_of(std::string_view tab_id) const {
  return claims_.of(tab_id);
}

void ServerState::prune_tab_claims(const std::set<std::string, std::less<>>& live_tab_ids) {
  claims_.prune(live_tab_ids);
}

void ServerState::forget_closed_tabs(const std::set<std::string, std::less<>>& live_tab_ids) {
  // The stores are pruned one after another, each under its own lock, so another thread may
  // briefly find a tab's claim gone and its snapshot still there. The caller must pass every tab
  // that is still open: one left out loses its claim, documents, snapshots and captures.
  claims_.prune(live_tab_ids);
  documents_.prune(live_tab_ids);
  snapshots_->prune(live_tab_ids);
  hub::forget_closed_tabs(session_->capture().hub, live_tab_ids);
}

void ServerState::claim_tab(std::uint64_t session, std::string_view tab_id) {
  auto owner = session_owner_key(session);
  // Only session 0 has no owner key, so the person at the host leaves no claim that would shut
  // others out.
  if (!owner) return;
  insert_tab_claim(tab_id, TabClaim{std::move(*owner), session_display_name(session)});
}

std::optional<std::string> ServerState::check_tab_claim(std::uint64_t session,
                                                        std::string_view tool,
                                                        std::string_view tab_id,
                                                        const json::Value* args) const {
  // The person at the host application may use every tab; the claim rules below fail closed
  // for everyone else, a caller without an owner key included.
  if (session == 0) return std::nullopt;
  // A copy, so the answer fits the claim as it stood at this moment; one stored just afterwards is
  // not seen. Checking does not claim a free tab, which is left to `claim_tab`.
  auto claim = tab_claim_of(tab_id);
  if (!claim) return std::nullopt;
  // Without arguments the tool's name alone decides; with them the particular call is judged.
  const bool read_only = args ? call_only_reads(tool, *args) : is_read_only_tool(tool);
  return tab_claim_refusal(claim, session_owner_key(session), read_only, tool, tab_id);
}

// --- tab documents, snapshots and screenshot locks
// --------------------------------------------------------------------------------

void ServerState::remember_tab_document(std::string_view tab_key, TabDocument document) {
  documents_.remember(tab_key, std::move(document));
}

std::optional<TabDocument> ServerState::tab_document(std::string_view tab_key) const {
  return documents_.of(tab_key);
}

std::optional<TabSnapshot> ServerState::store_tab_snapshot(std::uint64_t session,
                                                           std::string_view tab_key,
                                                           TabSnapshot snapshot) {
  return snapshots_->store(session, tab_key, std::move(snapshot));
}

std::optional<TabSnapshot> ServerState::tab_snapshot(std::uint64_t session,
                                                     std::string_view tab_key) const {
  return snapshots_->of(session, tab_key);
}

std::shared_ptr<util::AsyncMutex> ServerState::tab_screenshot_lock(std::string_view tab_id) {
  return shot_locks_.lock_for(tab_id);
}

std::shared_ptr<util::AsyncMutex> ServerState::tab_typing_lock(std::string_view tab_id) {
  // A store apart from the screenshot locks, so typing into a tab and taking its picture do not
  // wait for each other here.
  return typing_locks_.lock_for(tab_id);
}

// --- notifications and audit
// ----------------------------------------------------------------------

void ServerState::broadcast_notification(std::string_view uri) {
  for (auto& notifier : sessions_.subscribers(uri)) {
    // Tested for each subscriber, so without a runtime there is one warning for every notification
    // dropped, and none when nobody subscribed.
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
    // The notifier and a copy of the address are passed as parameters and live in the task's
    // frame. Captures would die with `send` at the end of this loop pass, and the caller's view
    // may be gone before the task runs. The handler discards an exception from the task, so one
    // client's failure reaches nobody else.
    asio::co_spawn(*runtime_, send(std::move(notifier), std::string(uri)),
                   [](std::exception_ptr) {});
  }
}

void ServerState::record_audit_entry(std::uint64_t session, std::string_view tool,
                                     std::optional<std::string> tab_id,
                                     std::optional<std::string> error,
                                     std::optional<std::string> via,
                                     std::optional<json::Value> detail) const {
  // With auditing off nothing is gathered, and the session store is not asked for the name.
  if (!audit_) return;
  audit::AuditEntry entry;
  // The time is that of recording, not of the call's start: the outcome is already known here.
  entry.ts = util::now_unix_ms();
  entry.tool = util::clip_text(tool, kAuditToolChars, false);
  entry.session = session;
  entry.client = session_display_name(session);
  entry.tab_id = std::move(tab_id);
  // Success means that no error was given at all; an error with an empty text still counts as a
  // failure.
  entry.ok = !error.has_value();
  entry.error = std::move(error);
  entry.via = std::move(via);
  entry.detail = std::move(detail);
  audit::append_audit_entry(*audit_, entry);
}

}  // namespace velkor::server
