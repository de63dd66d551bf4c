/*
 * Each wait lists a channel of its own, and notify sends to every listed channel and empties the
 * list, both under the mutex.
 */
#include "util/notifier.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/time_limit.hpp"

namespace velkor::util {
namespace asio = boost::asio;

struct Notifier::Waiter {
  explicit Waiter(asio::any_io_executor executor) : wake(std::move(executor), 1) {}
  // Its capacity of one holds a notification sent after the waiter is listed but before it starts
  // receiving.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

void Notifier::notify() {
  std::lock_guard lock(mutex_);
  for (const auto& waiter : waiters_) waiter->wake.try_send(boost::system::error_code{});
  waiters_.clear();
}

Async<void> Notifier::wait(std::chrono::milliseconds limit) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }
  // The waiter is a parameter, not a capture, so the coroutine's own frame keeps it alive.
  auto receive = [](std::shared_ptr<Waiter> w) -> Async<bool> {
    co_await w->wake.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return true;
  };
  co_await within_time_limit(limit, receive(waiter));
  std::lock_guard lock(mutex_);
  // After a time-out the waiter is still listed; after a notification this finds nothing.
  std::erase(waiters_, waiter);
}

}  // namespace velkor::util
