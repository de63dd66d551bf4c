#pragma once
// A time limit around one asynchronous operation. The operation runs beside a timer; whichever
// finishes first decides, and the other is cancelled and awaited. An operation that is
// abandoned this way is destroyed where it stood, so whatever it held (a lock guard, a reply
// slot) is released by its destructors.
//
// Asio's cancellation reaches the operation's pending wait (a timer, a channel, a socket);
// an operation that ignores cancellation still delays the answer until it finishes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "util/own_strand.hpp"
#include "util/result.hpp"

namespace velkor::util {

/// Waits `delay` on the calling coroutine's executor; cancelled, it throws as a timer's wait does.
inline boost::asio::awaitable<void> pause_for(std::chrono::steady_clock::duration delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

namespace detail {

// The operation beside a timer, on the strand `within_time_limit` gives it.
template <class T>
boost::asio::awaitable<std::optional<T>> race_with_timer(std::chrono::steady_clock::duration limit,
                                                         boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Named awaitables: g++ 12 destroys temporaries inside a co_await expression twice.
  auto expire = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto either = std::move(operation) || std::move(expire);
  auto first = co_await std::move(either);
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

}  // namespace detail

/// The operation's value, or none when `limit` passed first. A limit too large to add to the
/// clock counts as no limit.
template <class T, class Rep, class Period>
boost::asio::awaitable<std::optional<T>> within_time_limit(std::chrono::duration<Rep, Period> limit,
                                                           boost::asio::awaitable<T> operation) {
  // Compared in the limit's own unit: a long limit in a coarse unit (milliseconds::max(), no
  // limit) overflowed when it was turned into the clock's nanoseconds first, and became a
  // deadline already past.
  const auto room = std::chrono::steady_clock::time_point::max() - std::chrono::steady_clock::now();
  if (limit >= std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(room)) {
    co_return co_await std::move(operation);
  }
  auto raced = on_own_strand(detail::race_with_timer(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit),
      std::move(operation)));
  co_return co_await std::move(raced);
}

/// "the page did not answer within {n} s" with the limit in whole seconds.
std::string page_time_limit_text(std::chrono::milliseconds limit);

/// A page operation under a time limit; an outcome that is ready wins over the deadline, and the
/// deadline gives `page_time_limit_text` (kind `unanswered`). An abandoned DevTools command stays
/// awaited by the connection until its own answer limit.
template <class T>
boost::asio::awaitable<Result<T>> with_page_timeout(std::chrono::milliseconds limit,
                                                    boost::asio::awaitable<Result<T>> operation) {
  auto bounded = within_time_limit(limit, std::move(operation));
  auto outcome = co_await std::move(bounded);
  if (outcome) co_return std::move(*outcome);
  co_return fail(Error::Kind::unanswered, page_time_limit_text(limit));
}

}  // namespace velkor::util
