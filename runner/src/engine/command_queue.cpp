#include "engine/command_queue.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "cdp/json_access.hpp"
#include "engine/cdp_connection.hpp"
#include "engine/event_dispatch.hpp"
#include "json/value_fwd.hpp"
#include "util/trace.hpp"

namespace velkor::engine {
namespace asio = boost::asio;

namespace {

using Outcome = Result<json::Value>;

std::string compact(const json::Value& value) {
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// A traced command's name: its method, and for a call into a page script the operation it runs
// (the first argument when it is a short text; the capture script's key reads "capture").
std::string trace_name(const std::string& method, const json::Value& params) {
  if (method != "Runtime.callFunctionOn") return method;
  const json::Value* first = cdp::json_at(params, "/arguments/0/value");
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

}  // namespace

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

bool CommandQueue::push(std::string text) {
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

void CommandQueue::close_sender() {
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

void CommandQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  items_.clear();
}

Async<std::optional<std::string>> CommandQueue::pop() {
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
      command.slot->complete(fail(Error::Kind::engine, "the browser did not answer " +
                                                           command.method + " within " +
                                                           std::to_string(seconds) + " s"));
    }
  }
}

// How the session's commands fail once it ended: its page crashed, or the browser detached it.
std::optional<Error> session_end_error(const CdpConnection& connection,
                                       const std::string& session) {
  if (!is_session_detached(connection, session)) return std::nullopt;
  if (is_session_crashed(connection, session)) return page_crashed_error();
  return Error(Error::Kind::engine,
               "the tab is gone (session " + session + " was detached: closed or crashed)");
}

// Enters the command in the table, or answers why it may not wait there: the connection
// closed, or its session ended. Checked under the table's lock: a close or an end that came
// first is stored by then, and one that comes later finds the command in the table.
std::optional<Error> enter_pending(CdpConnection& connection, std::uint64_t id,
                                   PendingCommand command) {
  std::lock_guard lock(connection.pending_mutex);
  if (auto reason = connection_closed_reason(connection))
    return Error(Error::Kind::engine, std::move(*reason));
  if (command.session)
    if (auto ended = session_end_error(connection, *command.session)) return ended;
  connection.pending.emplace(id, std::move(command));
  return std::nullopt;
}

std::shared_ptr<ReplySlot> take_pending(CdpConnection& connection, std::uint64_t key) {
  std::lock_guard lock(connection.pending_mutex);
  const auto it = connection.pending.find(key);
  if (it == connection.pending.end()) return nullptr;
  auto slot = std::move(it->second.slot);
  connection.pending.erase(it);
  return slot;
}

json::Value request_message(std::uint64_t id, const std::string& method, json::Value params,
                            const std::optional<std::string>& session) {
  json::Value request = json::Value::object();
  request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  if (session) request["sessionId"] = *session;
  return request;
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
  for (auto& [id, command] : waiting) command.slot->complete(fail(Error::Kind::engine, stored));
}

Error page_crashed_error() {
  return Error(Error::Kind::page_crashed,
               "the page crashed (the renderer was killed or ran out of memory)");
}

void fail_session_commands(CdpConnection& connection, const std::string& session) {
  const std::optional<Error> end = session_end_error(connection, session);
  if (!end) return;
  std::vector<PendingCommand> ended;
  {
    std::lock_guard lock(connection.pending_mutex);
    for (auto it = connection.pending.begin(); it != connection.pending.end();) {
      if (it->second.session == session) {
        ended.push_back(std::move(it->second));
        it = connection.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& command : ended) command.slot->complete(fail(*end));
}

void complete_command(CdpConnection& connection, std::uint64_t id, Result<json::Value> outcome) {
  if (auto slot = take_pending(connection, id)) slot->complete(std::move(outcome));
}

namespace {

// A command on its way: entered among the waiting commands and queued for the writer, its
// reply still to come; or the reason it could not be sent.
struct SentCommand {
  std::shared_ptr<ReplySlot> slot;
  std::optional<Error> refused;
  std::int64_t traced_start = 0;
  std::string traced_name;
};

// Numbers the command, enters it and queues it, without waiting: commands started one after
// another reach the socket in that order.
SentCommand start_command(CdpConnection& connection, const asio::any_io_executor& executor,
                          std::string method, json::Value params,
                          const std::optional<std::string>& session) {
  SentCommand sent;
  // Every failure of the connection itself is the engine's: the browser is gone or does not
  // answer, whatever the command was.
  if (auto reason = connection_closed_reason(connection)) {
    sent.refused = Error(Error::Kind::engine, *reason);
    return sent;
  }
  if (session)
    if (auto ended = session_end_error(connection, *session)) {
      sent.refused = std::move(*ended);
      return sent;
    }
  const std::uint64_t id = connection.next_id.fetch_add(1);
  if (util::trace_on()) {
    sent.traced_start = util::trace_clock_us();
    sent.traced_name = trace_name(method, params);
  }
  const json::Value request = request_message(id, method, std::move(params), session);

  auto slot = std::make_shared<ReplySlot>(executor);
  const std::chrono::milliseconds limit(connection.command_limit_ms.load());
  if (auto refused = enter_pending(
          connection, id,
          PendingCommand{slot, std::chrono::steady_clock::now() + limit, method, limit, session})) {
    sent.refused = std::move(*refused);
    return sent;
  }
  if (!connection.writer->push(compact(request))) {
    bool mine = false;
    {
      std::lock_guard lock(connection.pending_mutex);
      mine = connection.pending.erase(id) > 0;
    }
    // Not in the table any more: a close or the expiry has already given the outcome.
    if (mine) {
      sent.refused =
          Error(Error::Kind::engine,
                connection_closed_reason(connection).value_or("the DevTools connection is closed"));
      return sent;
    }
  }
  sent.slot = std::move(slot);
  return sent;
}

// The reply, a failure from close_connection, or the end of the wait from expire_commands.
// A reply that comes after the wait ended finds no entry and is dropped.
Async<Result<json::Value>> finish_command(SentCommand sent) {
  if (sent.refused) co_return fail(std::move(*sent.refused));
  auto outcome = co_await sent.slot->wait();
  if (!sent.traced_name.empty())
    util::trace_span("cdp", sent.traced_name, sent.traced_start, util::trace_clock_us());
  co_return outcome;
}

}  // namespace

Async<Result<json::Value>> send_cdp_command(std::shared_ptr<CdpConnection> connection,
                                            std::string method, json::Value params,
                                            std::optional<std::string> session) {
  co_return co_await finish_command(start_command(*connection, co_await asio::this_coro::executor,
                                                  std::move(method), std::move(params), session));
}

Async<Result<std::vector<json::Value>>> send_cdp_commands(
    std::shared_ptr<CdpConnection> connection,
    std::vector<std::pair<std::string, json::Value>> commands, std::optional<std::string> session) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<SentCommand> sent;
  sent.reserve(commands.size());
  for (auto& [method, params] : commands)
    sent.push_back(
        start_command(*connection, executor, std::move(method), std::move(params), session));
  // Every answer is waited for, even after a failure: each command's wait ends once, and the
  // first failure in the order sent is the one answered.
  std::vector<json::Value> answers;
  std::optional<Error> first_failure;
  for (SentCommand& command : sent) {
    auto outcome = co_await finish_command(std::move(command));
    if (outcome)
      answers.push_back(std::move(*outcome));
    else if (!first_failure)
      first_failure = std::move(outcome.error());
  }
  if (first_failure) co_return fail(std::move(*first_failure));
  co_return answers;
}

}  // namespace velkor::engine
