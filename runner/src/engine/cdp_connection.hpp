#pragma once
// The record of one DevTools connection, shared by its socket's reader and writer tasks
// (ws.cpp), its command queue (command_queue.cpp) and its event dispatch (event_dispatch.cpp).
// Only those files include it; everyone else holds the connection by an opaque pointer.
//
// Thread safety: every table of the record has its own mutex, held for one operation and never
// across a wait; commands may be sent and messages dispatched from any task on any runtime
// thread.
#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cdp/event_sink.hpp"
#include "util/async.hpp"

namespace velkor::engine {

/// The command texts on their way to the socket: senders push, the one writer task pops.
/// Stored handlers are handed over with swap(): this Asio's move assignment of a type-erased
/// handler wraps it instead of moving it.
class CommandQueue {
 public:
  /// Queues the text and wakes the writer; false once the writer has stopped taking texts.
  bool push(std::string text);
  /// No more texts come: the writer takes what is queued, then sees the end.
  void close_sender();
  /// The writer stopped: what is queued is dropped and later pushes are refused.
  void close_receiver();
  /// The next text, or nothing once the sender closed and the queue is empty.
  Async<std::optional<std::string>> pop();

 private:
  std::mutex mutex_;
  std::deque<std::string> items_;
  bool sender_closed_ = false;
  bool receiver_gone_ = false;
  boost::asio::any_completion_handler<void()> waiter_;  ///< the writer, while it waits
  boost::asio::any_io_executor writer_executor_;
};

/// Where one command's outcome goes (command_queue.cpp).
class ReplySlot;

/// A command waiting for its reply: where the reply goes, and when the wait ends.
struct PendingCommand {
  std::shared_ptr<ReplySlot> slot;
  std::chrono::steady_clock::time_point deadline;
  std::string method;
  std::chrono::milliseconds limit;
  std::optional<std::string> session;  ///< none for a browser-level command
};

/// A target a tab started that waits for the event dispatch to attach it: a worker's network is
/// watched, a target held at its start is let run.
struct WorkerAttach {
  std::string child;  ///< the target's session
  bool is_worker = false;
  bool waiting = false;
};

class CdpConnection {
 public:
  CdpConnection(boost::asio::any_io_executor ex, std::shared_ptr<CommandQueue> writer)
      : executor(std::move(ex)), writer(std::move(writer)) {}
  // The writer task sees the queue closed and ends with a Close frame.
  ~CdpConnection() { writer->close_sender(); }

  boost::asio::any_io_executor executor;
  std::shared_ptr<CommandQueue> writer;

  // The command queue's: ids, the commands waiting for their replies, and why the socket ended.
  std::atomic<std::chrono::milliseconds::rep> command_limit_ms{60000};
  std::atomic<std::uint64_t> next_id{1};

  std::mutex pending_mutex;
  std::unordered_map<std::uint64_t, PendingCommand> pending;

  // Set while pending_mutex is held too, so that a command is either entered before the close
  // (and failed by it) or sees the reason when it is entered: none can slip in between.
  mutable std::mutex closed_mutex;
  std::optional<std::string> closed;

  // The event dispatch's: the tab sessions' sinks, the workers' parent tabs, and the sessions
  // the browser detached or whose target crashed.
  std::mutex sessions_mutex;
  std::unordered_map<std::string, std::shared_ptr<cdp::TabEventSink>> sessions;

  std::mutex workers_mutex;
  std::unordered_map<std::string, std::shared_ptr<cdp::TabEventSink>> worker_sessions;

  // The sessions whose dialog is being dismissed, each with whether another dialog opened there
  // while that dismissal was under way.
  std::mutex dialogs_mutex;
  std::unordered_map<std::string, bool> dismissing;

  // The targets waiting to be attached, and how many tasks attach them now.
  std::mutex attach_mutex;
  std::deque<WorkerAttach> attaches;
  std::size_t attaching = 0;

  mutable std::mutex detached_mutex;
  std::unordered_set<std::string> detached;
  // Of those, the sessions whose page crashed and that the browser has not detached since: the
  // tab is still there (showing its crash), its session answers nothing. Under detached_mutex.
  std::unordered_set<std::string> crashed;
};

}  // namespace velkor::engine
