#include "engine/ws.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cdp/json_access.hpp"
#include "engine/cdp_reply.hpp"
#include "engine/ws_url.hpp"
#include "json/value.hpp"
#include "util/trace.hpp"

namespace velkor::engine::detail {

// The completion of a write the writer task starts, marked as a continuation of that task: a
// message the socket takes at once then resumes the writer on this thread. Unmarked, the first
// write of each message counted as new work, and its completion woke the other runtime thread
// (out of its wait for the socket, through the reactor's interrupt) on every command.
template <class Handler>
struct WriterContinuation {
  Handler handler;
  void operator()(boost::system::error_code ec, std::size_t written) {
    std::move(handler)(ec, written);
  }
  friend bool asio_handler_is_continuation(WriterContinuation*) { return true; }
};

}  // namespace velkor::engine::detail

// The writer's completion carries the executor, allocator and cancellation slot of the handler
// it wraps.
template <template <typename, typename> class Associator, typename Handler,
          typename DefaultCandidate>
struct boost::asio::associator<Associator, velkor::engine::detail::WriterContinuation<Handler>,
                               DefaultCandidate> : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const velkor::engine::detail::WriterContinuation<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const velkor::engine::detail::WriterContinuation<Handler>& h,
                  const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

namespace velkor::engine {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

using Outcome = Result<json>;
using WsStream = websocket::stream<beast::tcp_stream>;

constexpr std::size_t kSocketBuffer = 131072;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A traced command's name: its method, and for a call into a page script the operation it runs
// (the first argument when it is a short text; the capture script's key reads "capture").
std::string trace_name(const std::string& method, const json& params) {
  if (method != "Runtime.callFunctionOn") return method;
  const json* first = cdp::json_at(params, "/arguments/0/value");
  if (!first || !first->is_string()) return method;
  const std::string& op = first->get_ref<const std::string&>();
  if (op.starts_with("__velkor")) return method + ":capture";
  if (op.size() > 40) return method;
  return method + ":" + op;
}

// Wakes a waiting coroutine as a continuation of the current handler: on a runtime thread the
// waiter runs next on that same thread instead of waking the other worker. A reply read by
// the connection's reader so resumes its command where it was read, and a command queued by
// its sender reaches the writer without a thread switch.
template <class Handler, class... Values>
void resume_here(const asio::any_io_executor& executor, Handler handler, Values... values) {
  asio::defer(executor, asio::append(std::move(handler), std::move(values)...));
}

// One whole message written to the socket, resumed as a continuation of the writer.
Async<std::tuple<error_code, std::size_t>> write_message(WsStream& ws, asio::const_buffer text) {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  return asio::async_initiate<decltype(token), void(error_code, std::size_t)>(
      [&ws, text](auto handler) {
        ws.async_write(text, detail::WriterContinuation<decltype(handler)>{std::move(handler)});
      },
      token);
}

// The stored handlers below are handed over with swap(): this Asio's move assignment of a
// type-erased handler wraps it instead of moving it.

// Where one command's outcome goes: the reply, the closing reason or the expiry, whichever
// comes first; later ones are dropped. The outcome may come before the sender waits for it. A
// waiter whose wait is cancelled (a caller's own time limit won) is released at once.
class ReplySlot : public std::enable_shared_from_this<ReplySlot> {
 public:
  /// `executor`: the waiting coroutine's.
  explicit ReplySlot(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void complete(Outcome outcome) {
    asio::any_completion_handler<void(Outcome)> waiter;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      if (!waiter_) {
        outcome_ = std::move(outcome);
        return;
      }
      waiter.swap(waiter_);
    }
    resume_here(executor_, std::move(waiter), std::move(outcome));
  }

  Async<Outcome> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        [self = shared_from_this()](asio::any_completion_handler<void(Outcome)> handler) {
          auto cancellation = asio::get_associated_cancellation_slot(handler);
          std::optional<Outcome> ready;
          {
            std::lock_guard lock(self->mutex_);
            if (self->outcome_)
              ready = std::exchange(self->outcome_, std::nullopt);
            else
              self->waiter_.swap(handler);
          }
          if (ready) {
            resume_here(self->executor_, std::move(handler), std::move(*ready));
            return;
          }
          // The slot stays installed after an outcome; it then finds no waiter.
          if (cancellation.is_connected())
            cancellation.assign([weak = std::weak_ptr<ReplySlot>(self)](asio::cancellation_type) {
              if (auto slot = weak.lock())
                slot->complete(fail("the wait for the reply was cancelled"));
            });
        },
        asio::use_awaitable);
  }

 private:
  asio::any_io_executor executor_;
  std::mutex mutex_;
  bool done_ = false;
  std::optional<Outcome> outcome_;
  asio::any_completion_handler<void(Outcome)> waiter_;
};

}  // namespace

class CommandQueue {
 public:
  bool push(std::string text) {
    asio::any_completion_handler<void()> writer;
    asio::any_io_executor executor;
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      items_.push_back(std::move(text));
      writer.swap(waiter_);
      executor = writer_executor_;
    }
    if (writer) resume_here(executor, std::move(writer));
    return true;
  }

  void close_sender() {
    asio::any_completion_handler<void()> writer;
    asio::any_io_executor executor;
    {
      std::lock_guard lock(mutex_);
      sender_closed_ = true;
      writer.swap(waiter_);
      executor = writer_executor_;
    }
    if (writer) resume_here(executor, std::move(writer));
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }

  Async<std::optional<std::string>> pop() {
    auto executor = co_await asio::this_coro::executor;
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          std::string text = std::move(items_.front());
          items_.pop_front();
          co_return text;
        }
        if (sender_closed_) co_return std::nullopt;
      }
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
          [this, &executor](asio::any_completion_handler<void()> handler) {
            {
              std::lock_guard lock(mutex_);
              if (items_.empty() && !sender_closed_) {
                waiter_.swap(handler);
                writer_executor_ = executor;
                return;
              }
            }
            resume_here(executor, std::move(handler));
          },
          asio::use_awaitable);
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> items_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
  asio::any_completion_handler<void()> waiter_;  ///< the writer, while it waits
  asio::any_io_executor writer_executor_;
};

// A command waiting for its reply: where the reply goes, and when the wait ends.
struct PendingCommand {
  std::shared_ptr<ReplySlot> slot;
  std::chrono::steady_clock::time_point deadline;
  std::string method;
  std::chrono::milliseconds limit;
};

class CdpConnection {
 public:
  CdpConnection(asio::any_io_executor ex, std::shared_ptr<CommandQueue> writer)
      : executor(std::move(ex)), writer(std::move(writer)) {}
  // The writer task sees the queue closed and ends with a Close frame.
  ~CdpConnection() { writer->close_sender(); }

  asio::any_io_executor executor;
  std::shared_ptr<CommandQueue> writer;
  std::atomic<std::chrono::milliseconds::rep> command_limit_ms{60000};
  std::atomic<std::uint64_t> next_id{1};

  std::mutex pending_mutex;
  std::unordered_map<std::uint64_t, PendingCommand> pending;

  std::mutex sessions_mutex;
  std::unordered_map<std::string, std::shared_ptr<cdp::TabEventSink>> sessions;

  std::mutex workers_mutex;
  std::unordered_map<std::string, std::shared_ptr<cdp::TabEventSink>> worker_sessions;

  mutable std::mutex detached_mutex;
  std::unordered_set<std::string> detached;

  // Set while pending_mutex is held too, so that a command is either entered before the close
  // (and failed by it) or sees the reason when it is entered: none can slip in between.
  mutable std::mutex closed_mutex;
  std::optional<std::string> closed;
};

namespace {

// Ends the waits that ran out. One sweeping timer per connection instead of one timer per
// command keeps a command's round trip free of timer system calls.
asio::awaitable<void> expire_commands(std::weak_ptr<CdpConnection> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    {
      auto connection = weak.lock();
      if (!connection || connection_closed_reason(*connection)) co_return;
      const std::chrono::milliseconds limit(connection->command_limit_ms.load());
      timer.expires_after(
          std::clamp(limit / 20, std::chrono::milliseconds(10), std::chrono::milliseconds(500)));
    }
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto connection = weak.lock();
    if (!connection) co_return;
    const auto now = std::chrono::steady_clock::now();
    std::vector<PendingCommand> expired;
    {
      std::lock_guard lock(connection->pending_mutex);
      for (auto it = connection->pending.begin(); it != connection->pending.end();) {
        if (it->second.deadline <= now) {
          expired.push_back(std::move(it->second));
          it = connection->pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& command : expired) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(command.limit).count();
      command.slot->complete(fail("the browser did not answer " + command.method + " within " +
                                  std::to_string(seconds) + " s"));
    }
  }
}

// Enters the command in the table, or answers the closing reason when the connection closed
// first. Checked under the table's lock: a close that came first has its reason stored by
// then, and a close that comes later finds the command in the table.
std::optional<std::string> enter_pending(CdpConnection& connection, std::uint64_t id,
                                         PendingCommand command) {
  std::lock_guard lock(connection.pending_mutex);
  if (auto reason = connection_closed_reason(connection)) return reason;
  connection.pending.emplace(id, std::move(command));
  return std::nullopt;
}

}  // namespace

NewConnection new_cdp_connection(const asio::any_io_executor& executor) {
  auto queue = std::make_shared<CommandQueue>();
  auto connection = std::make_shared<CdpConnection>(executor, queue);
  asio::co_spawn(executor, expire_commands(connection), asio::detached);
  return {std::move(connection), std::move(queue)};
}

Async<std::optional<std::string>> next_queued_command(CommandQueue& queue) {
  co_return co_await queue.pop();
}

void set_command_time_limit(CdpConnection& connection, std::chrono::milliseconds limit) {
  connection.command_limit_ms = limit.count();
}

std::optional<std::string> connection_closed_reason(const CdpConnection& connection) {
  std::lock_guard lock(connection.closed_mutex);
  return connection.closed;
}

bool is_session_detached(const CdpConnection& connection, std::string_view session) {
  std::lock_guard lock(connection.detached_mutex);
  return connection.detached.contains(std::string(session));
}

void close_connection(CdpConnection& connection, const std::string& reason) {
  std::unordered_map<std::uint64_t, PendingCommand> waiting;
  std::string stored;
  {
    std::lock_guard lock(connection.pending_mutex);
    {
      std::lock_guard closed_lock(connection.closed_mutex);
      if (!connection.closed) connection.closed = reason;
      stored = *connection.closed;
    }
    waiting.swap(connection.pending);
  }
  for (auto& [id, command] : waiting) command.slot->complete(fail(stored));
}

Async<Result<json>> send_cdp_command(std::shared_ptr<CdpConnection> connection, std::string method,
                                     json params, std::optional<std::string> session) {
  if (auto reason = connection_closed_reason(*connection)) co_return fail(*reason);
  if (session && is_session_detached(*connection, *session))
    co_return fail("the tab is gone (session " + *session + " was detached: closed or crashed)");
  const std::uint64_t id = connection->next_id.fetch_add(1);
  const bool traced = util::trace_on();
  const std::int64_t traced_start = traced ? util::trace_clock_us() : 0;
  const std::string traced_name = traced ? trace_name(method, params) : std::string();
  json request = json::object();
  request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  if (session) request["sessionId"] = *session;

  auto slot = std::make_shared<ReplySlot>(co_await asio::this_coro::executor);
  const std::chrono::milliseconds limit(connection->command_limit_ms.load());
  if (auto reason = enter_pending(
          *connection, id,
          PendingCommand{slot, std::chrono::steady_clock::now() + limit, method, limit}))
    co_return fail(*reason);
  if (!connection->writer->push(compact(request))) {
    bool mine = false;
    {
      std::lock_guard lock(connection->pending_mutex);
      mine = connection->pending.erase(id) > 0;
    }
    // Not in the table any more: a close or the expiry has already given the outcome.
    if (mine)
      co_return fail(
          connection_closed_reason(*connection).value_or("the DevTools connection is closed"));
  }

  // The reply, a failure from close_connection, or the end of the wait from expire_commands.
  // A reply that comes after the wait ended finds no entry and is dropped.
  if (!traced) co_return co_await slot->wait();
  auto outcome = co_await slot->wait();
  util::trace_span("cdp", traced_name, traced_start, util::trace_clock_us());
  co_return outcome;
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

namespace {

std::shared_ptr<cdp::TabEventSink> find_sink(
    std::mutex& mutex, std::unordered_map<std::string, std::shared_ptr<cdp::TabEventSink>>& table,
    const std::string& session) {
  std::lock_guard lock(mutex);
  const auto it = table.find(session);
  return it == table.end() ? nullptr : it->second;
}

asio::awaitable<void> attach_worker_target(std::shared_ptr<CdpConnection> connection,
                                           std::string child, bool is_worker, bool waiting) {
  if (is_worker) {
    json params = {
        {"maxPostDataSize", 0}, {"maxResourceBufferSize", 100000}, {"maxTotalBufferSize", 1000000}};
    (void)co_await send_cdp_command(connection, "Network.enable", std::move(params), child);
  }
  if (waiting)
    (void)co_await send_cdp_command(connection, "Runtime.runIfWaitingForDebugger", json::object(),
                                    child);
}

// A JavaScript dialog (alert, confirm, prompt, beforeunload) stops its page until someone
// answers it, and nobody watches a headless run: every one is dismissed as it opens, the
// answer that needs no input (confirm gives false, prompt null, beforeunload keeps the page).
asio::awaitable<void> dismiss_dialog(std::shared_ptr<CdpConnection> connection,
                                     std::string session) {
  json params = {{"accept", false}};
  (void)co_await send_cdp_command(std::move(connection), "Page.handleJavaScriptDialog",
                                  std::move(params), std::move(session));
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

std::shared_ptr<ReplySlot> take_pending(CdpConnection& connection, std::uint64_t key) {
  std::lock_guard lock(connection.pending_mutex);
  const auto it = connection.pending.find(key);
  if (it == connection.pending.end()) return nullptr;
  auto slot = std::move(it->second.slot);
  connection.pending.erase(it);
  return slot;
}

const std::string* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

void dispatch_cdp_message(const std::shared_ptr<CdpConnection>& connection, std::string_view text) {
  auto parsed = velkor::json::parse(text);
  if (!parsed) {
    if (auto key = answer_id(text)) {
      if (auto slot = take_pending(*connection, *key))
        slot->complete(fail("the browser's answer could not be read: " + parsed.error()));
    }
    return;
  }
  json& message = *parsed;
  if (!message.is_object()) return;

  const auto id = message.find("id");
  if (id != message.end() &&
      (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0))) {
    auto slot = take_pending(*connection, id->get<std::uint64_t>());
    if (!slot) return;
    slot->complete(devtools_call_error(std::move(message)));
    return;
  }

  const std::string* method = string_member(message, "method");
  if (!method) return;
  json params;
  if (const auto p = message.find("params"); p != message.end()) params = std::move(*p);
  const std::string* session = string_member(message, "sessionId");

  if (*method == "Target.attachedToTarget") {
    const std::string* child = string_member(params, "sessionId");
    if (session && child && params.is_object() &&
        find_sink(connection->sessions_mutex, connection->sessions, *session)) {
      std::string type;
      if (const json* t = cdp::json_at(params, "/targetInfo/type"); t && t->is_string())
        type = t->get<std::string>();
      bool waiting = false;
      if (const auto w = params.find("waitingForDebugger"); w != params.end() && w->is_boolean())
        waiting = w->get<bool>();
      const bool is_worker = type == "worker" || type == "shared_worker";
      if (is_worker) {
        auto parent = find_sink(connection->sessions_mutex, connection->sessions, *session);
        std::lock_guard lock(connection->workers_mutex);
        connection->worker_sessions[*child] = std::move(parent);
      }
      asio::co_spawn(connection->executor,
                     attach_worker_target(connection, *child, is_worker, waiting), asio::detached);
    }
  } else if (*method == "Page.javascriptDialogOpening") {
    if (session)
      asio::co_spawn(connection->executor, dismiss_dialog(connection, *session), asio::detached);
  } else if (*method == "Inspector.targetCrashed") {
    if (session) {
      {
        std::lock_guard lock(connection->detached_mutex);
        connection->detached.insert(*session);
      }
      if (auto sink = find_sink(connection->sessions_mutex, connection->sessions, *session))
        cdp::tab_session_gone(*sink);
    }
  } else if (*method == "Target.detachedFromTarget") {
    if (const std::string* gone = string_member(params, "sessionId")) {
      {
        std::lock_guard lock(connection->detached_mutex);
        connection->detached.insert(*gone);
      }
      std::shared_ptr<cdp::TabEventSink> released;
      {
        std::lock_guard lock(connection->sessions_mutex);
        if (auto it = connection->sessions.find(*gone); it != connection->sessions.end()) {
          released = std::move(it->second);
          connection->sessions.erase(it);
        }
      }
      if (released) cdp::tab_session_gone(*released);
      std::shared_ptr<cdp::TabEventSink> released_worker;
      {
        std::lock_guard lock(connection->workers_mutex);
        if (auto it = connection->worker_sessions.find(*gone);
            it != connection->worker_sessions.end()) {
          released_worker = std::move(it->second);
          connection->worker_sessions.erase(it);
        }
      }
    }
  }

  if (!session) return;
  if (auto sink = find_sink(connection->sessions_mutex, connection->sessions, *session)) {
    cdp::stream_registry_on_cdp_event(*sink, *method, params);
    cdp::page_progress_on_cdp_event(*sink, *method, params);
    cdp::network_progress_on_cdp_event(*sink, *method);
    // Counted before the dismissal above is sent, so a navigation it cancels finds it.
    cdp::dialog_on_cdp_event(*sink, *method, params);
    return;
  }
  if (method->size() >= 17 && method->starts_with("Network.webSocket")) {
    if (auto parent = find_sink(connection->workers_mutex, connection->worker_sessions, *session))
      cdp::stream_registry_on_cdp_event(*parent, *method, params);
  }
}

namespace {

asio::awaitable<void> cdp_writer_task(std::shared_ptr<CommandQueue> queue,
                                      std::shared_ptr<WsStream> ws,
                                      std::weak_ptr<CdpConnection> weak) {
  while (true) {
    std::optional<std::string> text = co_await queue->pop();
    if (!text) break;
    auto [ec, written] = co_await write_message(*ws, asio::buffer(*text));
    (void)written;
    if (ec) {
      // The commands still queued are dropped with the queue: the close fails their waits
      // now instead of at their answer limit.
      queue->close_receiver();
      if (auto connection = weak.lock())
        close_connection(*connection, "the DevTools connection failed: " + ec.message());
      break;
    }
  }
  queue->close_receiver();
  (void)co_await ws->async_close(websocket::close_code::none, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> cdp_reader_loop(std::shared_ptr<WsStream> ws,
                                      std::weak_ptr<CdpConnection> weak) {
  beast::flat_buffer buffer;
  std::string reason;
  while (true) {
    buffer.clear();
    auto got7 = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(std::move(got7));
    auto n = std::get<1>(std::move(got7));
    (void)n;
    if (ec) {
      if (ec == websocket::error::closed || ec == asio::error::eof ||
          ec == beast::http::error::end_of_stream)
        reason = "the browser closed the DevTools connection";
      else
        reason = "the DevTools connection failed: " + ec.message();
      break;
    }
    if (!ws->got_text()) continue;
    auto connection = weak.lock();
    if (!connection) co_return;
    const auto data = buffer.cdata();
    dispatch_cdp_message(connection,
                         std::string_view(static_cast<const char*>(data.data()), data.size()));
  }
  if (auto connection = weak.lock()) close_connection(*connection, reason);
}

// How connecting and the handshake ended: `timed_out` when the deadline passed first.
struct OpenStep {
  error_code error;
  bool timed_out = false;
};

// Finds the endpoint, connects and upgrades, on the socket's strand. The stream's expiry closes
// the socket from a handler on that strand, and the stream is not safe to touch from two
// threads: a close made from the caller's thread while the expiry closed it too could free the
// socket's state twice. The resolver's race with the deadline is on the strand for the same
// reason: the loser is cancelled from the thread where the winner ended.
Async<OpenStep> open_on_strand(std::shared_ptr<WsStream> ws, std::string host, std::string port,
                               std::string host_header, std::string target,
                               std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  asio::steady_timer timer(executor, deadline);
  auto resolving = resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable)) ||
                   timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto resolved = co_await std::move(resolving);
  if (resolved.index() == 1) co_return OpenStep{{}, true};
  auto found = std::get<0>(std::move(resolved));
  if (const auto rec = std::get<0>(found)) co_return OpenStep{rec, false};
  const auto endpoints = std::get<1>(std::move(found));
  auto& tcp = beast::get_lowest_layer(*ws);
  // The stream's expiry shows as a time-out or as a cancelled operation, depending on the step.
  auto ended = [&](const error_code& ec) {
    return OpenStep{ec,
                    ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline};
  };
  tcp.expires_at(deadline);
  auto connected = co_await tcp.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  if (const auto cec = std::get<0>(connected)) co_return ended(cec);
  error_code ignored;
  tcp.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  tcp.socket().set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
  tcp.expires_at(deadline);
  auto shook =
      co_await ws->async_handshake(host_header, target, asio::as_tuple(asio::use_awaitable));
  if (const auto hec = std::get<0>(shook)) {
    tcp.close();
    co_return ended(hec);
  }
  tcp.expires_never();
  ws->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                 websocket::stream_base::none(), false});
  co_return OpenStep{};
}

}  // namespace

Async<Result<std::shared_ptr<CdpConnection>>> connect_devtools(std::string url,
                                                               ConnectOptions options) {
  const auto limit_ms = options.handshake_limit.count();
  auto timed_out = [&] {
    return fail("the DevTools endpoint " + url + " did not answer the WebSocket handshake within " +
                std::to_string(limit_ms) + " ms");
  };
  auto failed = [&](const std::string& why) {
    return fail("could not connect to the DevTools endpoint " + url + ": " + why);
  };
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return failed(parsed.error());

  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + options.handshake_limit;
  // The socket lives on a strand: its reader and writer tasks may run on either runtime thread.
  auto ws = std::make_shared<WsStream>(asio::make_strand(executor));
  ws->read_message_max(options.max_incoming_message);
  ws->auto_fragment(false);
  ws->write_buffer_bytes(kSocketBuffer);
  ws->set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  auto opening = asio::co_spawn(
      ws->get_executor(),
      open_on_strand(ws, parsed->host, parsed->port, parsed->host_header, parsed->target, deadline),
      asio::use_awaitable);
  const OpenStep opened = co_await std::move(opening);
  if (opened.timed_out) co_return timed_out();
  if (opened.error) co_return failed(opened.error.message());

  auto created = new_cdp_connection(executor);
  asio::co_spawn(
      ws->get_executor(),
      cdp_writer_task(created.queue, ws, std::weak_ptr<CdpConnection>(created.connection)),
      asio::detached);
  asio::co_spawn(ws->get_executor(),
                 cdp_reader_loop(ws, std::weak_ptr<CdpConnection>(created.connection)),
                 asio::detached);
  co_return created.connection;
}

}  // namespace velkor::engine
