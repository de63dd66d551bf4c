#include "runtime.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace velkor::runner {
namespace asio = boost::asio;

struct Runtime::State {
  asio::io_context io{worker_threads};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::optional<asio::thread_pool> pool;
  std::optional<Result<void>> started;
  std::vector<std::thread> workers;
  std::thread pool_waiter;
  std::mutex mutex;
  std::condition_variable stopped;
  int workers_done = 0;
  bool pool_done = false;
  bool shut_down = false;
};

Runtime::Runtime() = default;

Result<std::unique_ptr<Runtime>> Runtime::create() {
  std::unique_ptr<Runtime> runtime(new Runtime);
  try {
    runtime->state_ = std::make_shared<State>();
    State& s = *runtime->state_;
    s.guard.emplace(s.io.get_executor());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return runtime;
}

Result<void> Runtime::start_threads() {
  State& s = *state_;
  if (s.started) return *s.started;
  try {
    for (int i = 0; i < worker_threads; ++i) {
      s.workers.emplace_back([&s] {
        pthread_setname_np(pthread_self(), "velkor-worker");
        s.io.run();
        std::lock_guard lock(s.mutex);
        ++s.workers_done;
        s.stopped.notify_all();
      });
    }
    s.pool.emplace(blocking_threads);
  } catch (const std::exception& e) {
    s.guard.reset();
    s.io.stop();
    for (auto& t : s.workers) t.join();
    s.workers.clear();
    s.shut_down = true;
    s.started = fail(e.what());
    return *s.started;
  }
  s.started.emplace();
  return *s.started;
}

Runtime::~Runtime() {
  if (state_ && !state_->shut_down) shutdown(std::chrono::milliseconds(200));
}

asio::io_context& Runtime::io() {
  return state_->io;
}
asio::thread_pool& Runtime::blocking_pool() {
  return *state_->pool;
}

bool Runtime::shutdown(std::chrono::milliseconds limit) {
  if (!state_ || state_->shut_down) return true;
  State& s = *state_;
  s.shut_down = true;
  s.guard.reset();
  if (!s.started) return true;  // no thread ever ran
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The command's task has ended, and what still waits on the io context is waited for by
  // nobody: the interrupt watch reads until the process ends, so letting it run would make every
  // command wait out the whole limit. It stops now; blocking work (a file written beside the
  // answer) is still let finish within the limit.
  s.io.stop();
  try {
    s.pool_waiter = std::thread([&s] {
      s.pool->join();
      std::lock_guard lock(s.mutex);
      s.pool_done = true;
      s.stopped.notify_all();
    });
  } catch (const std::system_error&) {
    s.pool->stop();
  }
  bool all_stopped;
  {
    std::unique_lock lock(s.mutex);
    all_stopped = s.stopped.wait_until(lock, deadline, [&] {
      return s.workers_done == worker_threads && (s.pool_done || !s.pool_waiter.joinable());
    });
  }
  if (all_stopped) {
    for (auto& t : s.workers) t.join();
    if (s.pool_waiter.joinable()) s.pool_waiter.join();
    return true;
  }
  // Work that outlives the limit is abandoned: the threads are let go and the state they
  // use is kept alive on purpose until the process ends. The io context was stopped already.
  s.pool->stop();
  for (auto& t : s.workers) t.detach();
  if (s.pool_waiter.joinable()) s.pool_waiter.detach();
  new std::shared_ptr<State>(state_);
  return false;
}

}  // namespace velkor::runner
