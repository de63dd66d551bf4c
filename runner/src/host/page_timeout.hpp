#pragma once
// A time limit around one page operation of the headless host. Private to the host's files.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "util/result.hpp"

namespace velkor::host {

/// Runs the operation under a time limit; an outcome that is ready wins over the deadline. An
/// abandoned DevTools command stays awaited by the connection until its own answer limit.
template <class T>
boost::asio::awaitable<Result<T>> with_page_timeout(std::chrono::milliseconds limit,
                                                    boost::asio::awaitable<Result<T>> operation) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (std::move(operation) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return fail("the page did not answer within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                 " s");
}

}  // namespace velkor::host
