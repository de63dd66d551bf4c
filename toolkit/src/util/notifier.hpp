#pragma once
// A wake-up call between threads and coroutines: waiters sleep until someone notifies or their
// own time is up, whichever comes first. A notification wakes the waiters of that moment; one
// that nobody waits for is lost, so a waiter re-checks its condition after every wake-up.
//
// Thread safety: notify and wait may come from any thread.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "util/async.hpp"

namespace velkor::util {

class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  /// Wakes every coroutine waiting now.
  void notify();
  /// Completes when `notify` is called or `limit` has passed.
  Async<void> wait(std::chrono::milliseconds limit);

 private:
  struct Waiter;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velkor::util
