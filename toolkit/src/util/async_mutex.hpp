#pragma once
// A fair asynchronous mutex: coroutines wait for it without blocking a thread and get it in the
// order they asked. Its guard releases it when dropped, also when the coroutine that held or
// awaited it is abandoned (a time limit cut it off), so an abandoned holder never keeps the
// lock and an abandoned waiter never receives it.
//
// Thread safety: lock and release may come from any thread of the runtime.
#include <deque>
#include <memory>
#include <mutex>

#include "util/async.hpp"

namespace velkor::util {

class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  /// Holds the mutex until it is destroyed or reset; empty when the wait was cancelled.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncMutex> owner) : owner_(std::move(owner)) {}
    Guard(Guard&& other) noexcept : owner_(std::move(other.owner_)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { reset(); }
    void reset();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    std::shared_ptr<AsyncMutex> owner_;
  };

  /// Create through std::make_shared: the guards keep the mutex alive.
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  /// Waits, without a limit, until every earlier caller has had and released the mutex.
  Async<Guard> lock();

 private:
  struct Waiter;
  void release();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velkor::util
