#pragma once
// Asio's awaitable operators (`a || b`, `a && b`) start both operations on the awaiting
// coroutine's executor and cancel the one still running from the thread where the other ended.
// On the runtime's two worker threads that cancellation can meet the other operation's own
// completion on the second thread and touch what it has just freed. On one strand the two
// cannot overlap, so every race of two operations is awaited through `on_own_strand`.
//
// The caller's own cancellation (an outer race, a time limit around this one) must cross to the
// strand as well. Asio's co_spawn would carry it there with a posted call that points into the
// caller's cancellation slot, which the caller frees as soon as the spawned operation has
// answered: a cancellation sent just as the operation ends then ran on freed memory. Here it
// goes through a signal that every posted call keeps alive, and it is dropped on the strand once
// the operation has ended.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace velkor::util {

namespace detail {

// The cancellation passed from a caller to its operation on a strand. Touched only on the
// strand: `ended` tells a late cancellation that there is nothing left to cancel.
struct StrandCancellation {
  boost::asio::cancellation_signal signal;
  bool ended = false;
};

template <class T>
boost::asio::awaitable<T> until_ended(std::shared_ptr<StrandCancellation> cancellation,
                                      boost::asio::awaitable<T> operation) {
  struct MarkEnded {
    StrandCancellation& c;
    ~MarkEnded() { c.ended = true; }
  } mark{*cancellation};
  co_return co_await std::move(operation);
}

}  // namespace detail

/// Runs `operation` on a strand of its own over the current executor and answers its value
/// (or its exception) on the caller's executor; the caller's cancellation reaches the operation
/// on that strand. T must be default-constructible (an optional, a variant whose first choice
/// is, a Result of one).
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto cancellation = std::make_shared<detail::StrandCancellation>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([cancellation, strand](asio::cancellation_type type) {
      asio::dispatch(strand, [cancellation, type] {
        if (!cancellation->ended) cancellation->signal.emit(type);
      });
    });
  }
  // Named: g++ 12 destroys temporaries inside a co_await expression twice.
  auto guarded = detail::until_ended(cancellation, std::move(operation));
  auto spawned = asio::co_spawn(
      strand, std::move(guarded),
      asio::bind_cancellation_slot(cancellation->signal.slot(), asio::use_awaitable));
  struct ClearCaller {
    asio::cancellation_slot& slot;
    ~ClearCaller() {
      if (slot.is_connected()) slot.clear();
    }
  } clear{caller};
  co_return co_await std::move(spawned);
}

}  // namespace velkor::util
