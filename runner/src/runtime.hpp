#pragma once
// The asynchronous runtime: two worker threads for tasks, timers and sockets, and a pool
// for blocking work (files, child processes). Built once by main, shut down with a time limit.
// Its threads start only when a command hands it work, so a command that runs on the main
// thread alone (list) pays nothing for them.
#include <chrono>
#include <memory>

#include "util/result.hpp"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velkor::runner {

class Runtime {
 public:
  /// Exactly this many threads run tasks.
  static constexpr int worker_threads = 2;
  /// Threads for blocking work.
  static constexpr int blocking_threads = 4;

  /// Builds the runtime without starting a thread; a message when it cannot be built.
  static Result<std::unique_ptr<Runtime>> create();

  /// Starts the workers and the blocking pool, once (later calls answer the first outcome);
  /// a message when a thread cannot be created. Work handed over before runs only after this.
  Result<void> start_threads();

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking_pool();

  /// Called once the command's task has ended: stops the tasks still waiting on the io context
  /// (nothing awaits them any more) and lets blocking work finish for at most `limit`; whatever
  /// still runs after that is abandoned (it ends with the process). Returns whether everything
  /// stopped.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  Runtime();
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velkor::runner
