#include "engine/event_dispatch.hpp"

#include <boost/asio.hpp>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>

#include "cdp/json_access.hpp"
#include "engine/cdp_connection.hpp"
#include "engine/cdp_reply.hpp"
#include "engine/command_queue.hpp"
#include "json/value.hpp"

namespace velkor::engine {
namespace asio = boost::asio;

namespace {

using SinkTable = std::unordered_map<std::string, std::shared_ptr<cdp::TabEventSink>>;

std::shared_ptr<cdp::TabEventSink> find_sink(std::mutex& mutex, SinkTable& table,
                                             const std::string& session) {
  std::lock_guard lock(mutex);
  const auto it = table.find(session);
  return it == table.end() ? nullptr : it->second;
}

// Removes the session's entry and hands its sink over, so that the caller releases it outside
// the table's lock.
std::shared_ptr<cdp::TabEventSink> take_sink(std::mutex& mutex, SinkTable& table,
                                             const std::string& session) {
  std::lock_guard lock(mutex);
  const auto it = table.find(session);
  if (it == table.end()) return nullptr;
  auto sink = std::move(it->second);
  table.erase(it);
  return sink;
}

// A crash leaves the tab in place (its target stays, showing the crash) while its session
// answers nothing more; a detach ends the tab, crashed or not.
void mark_detached(CdpConnection& connection, const std::string& session, bool crash) {
  std::lock_guard lock(connection.detached_mutex);
  connection.detached.insert(session);
  if (crash)
    connection.crashed.insert(session);
  else
    connection.crashed.erase(session);
}

// What a flood of events from the endpoint may start at once: every dismissal and every attach
// is a task with a command waiting for its answer, so one task per event would hold as much
// memory as the endpoint sends events.
// Sessions with a dialog's dismissal under way; a real browser has one per tab.
constexpr std::size_t kMaxDismissingSessions = 256;
// Targets waiting to be attached, and the tasks attaching them; a busy page starts a thousand
// workers at most.
constexpr std::size_t kMaxQueuedAttaches = 4096;
constexpr std::size_t kMaxAttachingTasks = 8;

asio::awaitable<void> attach_worker_target(std::shared_ptr<CdpConnection> connection,
                                           WorkerAttach target) {
  if (target.is_worker) {
    json::Value params = {
        {"maxPostDataSize", 0}, {"maxResourceBufferSize", 100000}, {"maxTotalBufferSize", 1000000}};
    (void)co_await send_cdp_command(connection, "Network.enable", std::move(params), target.child);
  }
  if (target.waiting)
    (void)co_await send_cdp_command(connection, "Runtime.runIfWaitingForDebugger",
                                    json::Value::object(), target.child);
}

// Attaches the queued targets one after another until none is left.
asio::awaitable<void> attach_queued_targets(std::shared_ptr<CdpConnection> connection) {
  for (;;) {
    WorkerAttach next;
    {
      std::lock_guard lock(connection->attach_mutex);
      if (connection->attaches.empty()) {
        --connection->attaching;
        co_return;
      }
      next = std::move(connection->attaches.front());
      connection->attaches.pop_front();
    }
    co_await attach_worker_target(connection, std::move(next));
  }
}

// Queues the target, and starts a task to attach it while fewer than kMaxAttachingTasks run;
// false when the queue is full and the target is left as it is.
bool queue_attach(const std::shared_ptr<CdpConnection>& connection, WorkerAttach target) {
  {
    std::lock_guard lock(connection->attach_mutex);
    if (connection->attaches.size() >= kMaxQueuedAttaches) return false;
    connection->attaches.push_back(std::move(target));
    if (connection->attaching >= kMaxAttachingTasks) return true;
    ++connection->attaching;
  }
  asio::co_spawn(connection->executor, attach_queued_targets(connection), asio::detached);
  return true;
}

// A JavaScript dialog (alert, confirm, prompt, beforeunload) stops its page until someone
// answers it, and nobody watches a headless run: every one is dismissed as it opens, the
// answer that needs no input (confirm gives false, prompt null, beforeunload keeps the page).
// A page shows one dialog at a time, so a session has one dismissal under way at most: a dialog
// said to open meanwhile gets one more dismissal once it ends, however many events told of it.
asio::awaitable<void> dismiss_dialogs(std::shared_ptr<CdpConnection> connection,
                                      std::string session) {
  for (;;) {
    json::Value params = {{"accept", false}};
    (void)co_await send_cdp_command(connection, "Page.handleJavaScriptDialog", std::move(params),
                                    session);
    std::lock_guard lock(connection->dialogs_mutex);
    const auto it = connection->dismissing.find(session);
    if (it == connection->dismissing.end()) co_return;
    if (!it->second) {
      connection->dismissing.erase(it);
      co_return;
    }
    it->second = false;
  }
}

void on_dialog_opening(const std::shared_ptr<CdpConnection>& connection,
                       const std::string& session) {
  {
    std::lock_guard lock(connection->dialogs_mutex);
    if (const auto it = connection->dismissing.find(session); it != connection->dismissing.end()) {
      it->second = true;
      return;
    }
    if (connection->dismissing.size() >= kMaxDismissingSessions) return;
    connection->dismissing.emplace(session, false);
  }
  asio::co_spawn(connection->executor, dismiss_dialogs(connection, session), asio::detached);
}

// The id of a DevTools answer that does not read as a whole (nested past the reader's limit,
// say): the top-level members are walked without building them, so that the call waiting on
// that id gets an error instead of waiting for ever.
std::optional<std::uint64_t> answer_id(std::string_view text) {
  velkor::json::Reader r(text);
  if (r.skip_whitespace() != '{') return std::nullopt;
  if (!r.enter()) return std::nullopt;
  r.eat();
  bool first = true;
  std::optional<std::uint64_t> id;
  for (;;) {
    auto key = r.next_key(first);
    if (!key || !*key) return id;
    const bool is_id = **key == "id";
    if (!r.read_colon()) return id;
    if (is_id && r.skip_whitespace() >= '0' && r.peek() <= '9') {
      auto n = r.read_number("an id");
      if (!n) return id;
      if (n->kind == velkor::json::Number::Kind::unsigned_int) id = n->u;
      continue;
    }
    if (!r.skip_value()) return id;
  }
}

// The id of a reply: a message with a whole non-negative "id" answers the command of that
// number; anything else is an event.
std::optional<std::uint64_t> reply_id(const json::Value& message) {
  const auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  if (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0))
    return id->get<std::uint64_t>();
  return std::nullopt;
}

const std::string* string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A registered tab started a target of its own: a worker's network is watched on behalf of the
// tab (its sockets count as the tab's), and a target held at its start is let run.
void on_attached_to_target(const std::shared_ptr<CdpConnection>& connection,
                           const std::string* session, const json::Value& params) {
  const std::string* child = string_member(params, "sessionId");
  if (!session || !child || !params.is_object() ||
      !find_sink(connection->sessions_mutex, connection->sessions, *session))
    return;
  std::string type;
  if (const json::Value* t = cdp::json_at(params, "/targetInfo/type"); t && t->is_string())
    type = t->get<std::string>();
  bool waiting = false;
  if (const auto w = params.find("waitingForDebugger"); w != params.end() && w->is_boolean())
    waiting = w->get<bool>();
  const bool is_worker = type == "worker" || type == "shared_worker";
  if (!queue_attach(connection, WorkerAttach{*child, is_worker, waiting})) return;
  if (is_worker) {
    auto parent = find_sink(connection->sessions_mutex, connection->sessions, *session);
    std::lock_guard lock(connection->workers_mutex);
    connection->worker_sessions[*child] = std::move(parent);
  }
}

// The session's commands fail at once from now on, those waiting included, with the crash as
// their kind; its tab hears that it is gone.
void on_target_crashed(CdpConnection& connection, const std::string* session) {
  if (!session) return;
  mark_detached(connection, *session, true);
  fail_session_commands(connection, *session);
  if (auto sink = find_sink(connection.sessions_mutex, connection.sessions, *session))
    cdp::tab_session_gone(*sink);
}

// As a crash, and the session's entries leave the tables: its tab's, or the worker's.
void on_detached_from_target(CdpConnection& connection, const json::Value& params) {
  const std::string* gone = string_member(params, "sessionId");
  if (!gone) return;
  mark_detached(connection, *gone, false);
  fail_session_commands(connection, *gone);
  if (auto released = take_sink(connection.sessions_mutex, connection.sessions, *gone))
    cdp::tab_session_gone(*released);
  (void)take_sink(connection.workers_mutex, connection.worker_sessions, *gone);
}

// What the connection itself does on an event, before any sink hears it: the session tables
// follow attaches, crashes and detaches, and a dialog is answered.
void react_to_event(const std::shared_ptr<CdpConnection>& connection, const std::string& method,
                    const std::string* session, const json::Value& params) {
  if (method == "Target.attachedToTarget") {
    on_attached_to_target(connection, session, params);
  } else if (method == "Page.javascriptDialogOpening") {
    if (session) on_dialog_opening(connection, *session);
  } else if (method == "Inspector.targetCrashed") {
    on_target_crashed(*connection, session);
  } else if (method == "Target.detachedFromTarget") {
    on_detached_from_target(*connection, params);
  }
}

// A tab session's event reaches its sink; a worker's WebSocket events reach its tab's registry.
void deliver_event(CdpConnection& connection, const std::string& method, const std::string& session,
                   const json::Value& params) {
  if (auto sink = find_sink(connection.sessions_mutex, connection.sessions, session)) {
    cdp::stream_registry_on_cdp_event(*sink, method, params);
    cdp::page_progress_on_cdp_event(*sink, method, params);
    cdp::network_progress_on_cdp_event(*sink, method);
    // Counted before react_to_event's dismissal is sent, so a navigation it cancels finds it.
    cdp::dialog_on_cdp_event(*sink, method, params);
    return;
  }
  if (method.size() >= 17 && method.starts_with("Network.webSocket")) {
    if (auto parent = find_sink(connection.workers_mutex, connection.worker_sessions, session))
      cdp::stream_registry_on_cdp_event(*parent, method, params);
  }
}

}  // namespace

void drop_oversized_message(CdpConnection& connection, std::string_view head, std::size_t limit) {
  const auto key = answer_id(head);
  if (!key) return;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
  complete_command(connection, *key,
                   fail(Error::Kind::engine,
                        "the browser's answer could not be read: it is larger than " + size));
}

void register_session_sink(CdpConnection& connection, const std::string& session,
                           std::shared_ptr<cdp::TabEventSink> sink) {
  std::shared_ptr<cdp::TabEventSink> old;
  std::lock_guard lock(connection.sessions_mutex);
  old = std::exchange(connection.sessions[session], std::move(sink));
}

void unregister_session_sink(CdpConnection& connection, std::string_view session) {
  std::shared_ptr<cdp::TabEventSink> old;
  std::lock_guard lock(connection.sessions_mutex);
  const auto it = connection.sessions.find(std::string(session));
  if (it == connection.sessions.end()) return;
  old = std::move(it->second);
  connection.sessions.erase(it);
}

bool is_session_detached(const CdpConnection& connection, std::string_view session) {
  std::lock_guard lock(connection.detached_mutex);
  return connection.detached.contains(std::string(session));
}

bool is_session_crashed(const CdpConnection& connection, std::string_view session) {
  std::lock_guard lock(connection.detached_mutex);
  return connection.crashed.contains(std::string(session));
}

void dispatch_cdp_message(const std::shared_ptr<CdpConnection>& connection, std::string_view text) {
  auto parsed =
      velkor::json::parse(text, velkor::json::DuplicateKeys::last_wins, kMaxMessageValues);
  if (!parsed) {
    if (auto key = answer_id(text))
      complete_command(*connection, *key,
                       fail(Error::Kind::engine,
                            "the browser's answer could not be read: " + parsed.error().text()));
    return;
  }
  json::Value& message = *parsed;
  if (!message.is_object()) return;

  if (auto id = reply_id(message)) {
    complete_command(*connection, *id, devtools_call_error(std::move(message)));
    return;
  }

  const std::string* method = string_member(message, "method");
  if (!method) return;
  json::Value params;
  if (const auto p = message.find("params"); p != message.end()) params = std::move(*p);
  const std::string* session = string_member(message, "sessionId");

  react_to_event(connection, *method, session, params);
  if (session) deliver_event(*connection, *method, *session, params);
}

}  // namespace velkor::engine
