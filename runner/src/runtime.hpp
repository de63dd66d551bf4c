#pragma once
// The asynchronous runtime: two worker threads for tasks, timers and sockets, and a pool
// for blocking work (files, child processes). Built once by main, shut down with a time limit.
#include <chrono>
#include <memory>

#include "util/result.hpp"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velkor::cli {

class Runtime {
 public:
  /// Exactly this many threads run tasks.
  static constexpr int worker_threads = 2;
  /// Threads for blocking work.
  static constexpr int blocking_threads = 4;

  /// Starts the workers and the blocking pool; a message when a thread cannot be created.
  static Result<std::unique_ptr<Runtime>> start();

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking_pool();

  /// Lets remaining tasks and blocking work finish for at most `limit`; whatever still runs
  /// after that is abandoned (it ends with the process). Returns whether everything stopped.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  Runtime();
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velkor::cli
