#pragma once
// Asio's awaitable operators (`a || b`, `a && b`) start both operations on the awaiting
// coroutine's executor and cancel the one still running from the thread where the other ended.
// On the runtime's two worker threads that cancellation can meet the other operation's own
// completion on the second thread and touch what it has just freed. On one strand the two
// cannot overlap, so every race of two operations is awaited through `on_own_strand`.
//
// The caller's own cancellation (an outer race, a time limit around this one) must cross to the
// operation's executor as well, and only while the operation runs there. Asio's co_spawn would
// carry it with a posted call that points into the caller's cancellation slot, which the caller
// frees as soon as the operation has answered: a cancellation sent just as the operation ends
// then ran on freed memory. And a coroutine that hears a cancellation before its first step
// throws from Asio's entry, outside anything that catches it, and the program ends. So the
// cancellation goes through a relay that every posted call keeps alive, runs on the operation's
// executor, is held back until the operation has started and dropped once it has ended.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <type_traits>

namespace velkor::util {

namespace detail {

// The caller's cancellation on its way to an operation. Its state is touched only on the
// operation's executor, which must be a strand (or one thread).
template <class Executor>
class CancelRelay : public std::enable_shared_from_this<CancelRelay<Executor>> {
 public:
  explicit CancelRelay(Executor executor) : executor_(std::move(executor)) {}
  boost::asio::cancellation_slot slot() { return signal_.slot(); }
  // From the caller's side, on any thread.
  void request(boost::asio::cancellation_type type) {
    boost::asio::post(executor_, [self = this->shared_from_this(), type] {
      if (self->ended_) return;
      if (self->started_) {
        self->signal_.emit(type);
      } else {
        self->pending_ |= type;
      }
    });
  }
  // On the executor, as the operation starts.
  void start() {
    started_ = true;
    if (pending_ != boost::asio::cancellation_type::none) signal_.emit(pending_);
  }
  // On the executor, as the operation ends: a late cancellation has nothing left to cancel.
  void end() { ended_ = true; }

 private:
  Executor executor_;
  boost::asio::cancellation_signal signal_;
  bool started_ = false;
  bool ended_ = false;
  boost::asio::cancellation_type pending_ = boost::asio::cancellation_type::none;
};

template <class T, class Executor>
boost::asio::awaitable<T> relayed(boost::asio::awaitable<T> operation,
                                  std::shared_ptr<CancelRelay<Executor>> relay) {
  struct MarkEnded {
    CancelRelay<Executor>& r;
    ~MarkEnded() { r.end(); }
  } mark{*relay};
  relay->start();
  if constexpr (std::is_void_v<T>) {
    co_await std::move(operation);
  } else {
    co_return co_await std::move(operation);
  }
}

}  // namespace detail

/// Runs `operation` on `executor` (a strand) and answers its value (or its exception) on the
/// caller's executor. The caller's cancellation reaches the operation while it runs there.
template <class T, class Executor>
boost::asio::awaitable<T> awaited_on(Executor executor, boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  auto relay = std::make_shared<detail::CancelRelay<Executor>>(executor);
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected())
    caller.assign([relay](asio::cancellation_type type) { relay->request(type); });
  struct Release {
    asio::cancellation_slot slot;
    ~Release() {
      if (slot.is_connected()) slot.clear();
    }
  } release{caller};
  // Named: g++ 12 destroys temporaries inside a co_await expression twice.
  auto spawned = asio::co_spawn(executor, detail::relayed(std::move(operation), relay),
                                asio::bind_cancellation_slot(relay->slot(), asio::use_awaitable));
  if constexpr (std::is_void_v<T>) {
    co_await std::move(spawned);
  } else {
    co_return co_await std::move(spawned);
  }
}

/// Runs `operation` on a strand of its own over the current executor and answers its value
/// (or its exception) on the caller's executor; the caller's cancellation reaches the operation
/// on that strand. T must be default-constructible (an optional, a variant whose first choice
/// is, a Result of one).
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto awaited = awaited_on(std::move(strand), std::move(operation));
  co_return co_await std::move(awaited);
}

}  // namespace velkor::util
