#include "util/async_mutex.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velkor::util {
namespace asio = boost::asio;

// A waiter is woken through a channel with room for one message: the release may come before
// the waiter started waiting, and the message then waits for it.
struct AsyncMutex::Waiter {
  explicit Waiter(asio::any_io_executor executor) : wake(std::move(executor), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  bool granted = false;  // under the mutex's lock
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void AsyncMutex::Guard::reset() {
  if (auto owner = std::move(owner_)) owner->release();
}

Async<AsyncMutex::Guard> AsyncMutex::lock() {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (!held_) {
      held_ = true;
      co_return Guard(shared_from_this());
    }
    waiters_.push_back(waiter);
  }
  co_await waiter->wake.async_receive(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(mutex_);
  if (waiter->granted) co_return Guard(shared_from_this());
  // Cancelled while waiting: leave the queue without ever holding the mutex.
  std::erase(waiters_, waiter);
  co_return Guard();
}

void AsyncMutex::release() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  // Ownership passes straight to the oldest waiter, so nobody can overtake it.
  std::shared_ptr<Waiter> next = std::move(waiters_.front());
  waiters_.pop_front();
  next->granted = true;
  next->wake.try_send(boost::system::error_code{});
}

}  // namespace velkor::util
