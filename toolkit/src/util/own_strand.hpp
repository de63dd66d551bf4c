#pragma once
// Asio's awaitable operators (`a || b`, `a && b`) start both operations on the awaiting
// coroutine's executor and cancel the one still running from the thread where the other ended.
// On the runtime's two worker threads that cancellation can meet the other operation's own
// completion on the second thread and touch what it has just freed. On one strand the two
// cannot overlap, so every race of two operations is awaited through `on_own_strand`.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velkor::util {

/// Runs `operation` on a strand of its own over the current executor and answers its value
/// (or its exception) on the caller's executor. T must be default-constructible (an optional,
/// a variant whose first choice is, a Result of one).
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Named: g++ 12 destroys temporaries inside a co_await expression twice.
  auto spawned = asio::co_spawn(strand, std::move(operation), asio::use_awaitable);
  co_return co_await std::move(spawned);
}

}  // namespace velkor::util
