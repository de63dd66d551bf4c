#pragma once
// The crossing between a script thread and its run: calls go one way in a `ScriptCall`, each
// answer comes back on a reply channel of its own, and the thread's report comes back once.
// Everything here is plain threads and locks so that the script thread never touches the
// asynchronous runtime; the run side is woken through a callback it installs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "json/value_fwd.hpp"
#include "sandbox/records.hpp"
#include "util/result.hpp"

namespace velkor::sandbox {

/// A call's answer: the tool's or operation's JSON value, or an error text.
using CallAnswer = Result<json::Value>;

namespace detail {
struct ReplyState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<CallAnswer> answer;
  bool closed = false;
  /// `closed`, readable without the lock by a waiter that has not gone to sleep yet.
  std::atomic<bool> settled{false};
};
}  // namespace detail

/// The sending end of one call's reply channel. Used at most once; dropping it without an
/// answer closes the channel, and the waiting script thread sees that at once.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept = default;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();

  /// Delivers the answer; dropped without complaint when nobody listens any more.
  void send(CallAnswer answer);

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

/// One request from the script thread: a tool name, or the name of a test operation. The two
/// are told apart by the host function the script went through, never by the name, so no tool
/// name a script writes reaches a test operation.
struct ScriptCall {
  std::string name;
  json::Value arguments;
  ReplySender reply;
  bool test_op = false;
};

/// The script thread ended without sending its report.
struct ThreadVanished {};

/// What the run takes from its inbox.
using RunEvent = std::variant<ScriptCall, SandboxReport, ThreadVanished>;

/// The unbounded first-in-first-out channel of one run, carrying calls and, once, the report.
/// Senders are on the script thread; the one receiver is the run.
class RunInbox {
 public:
  /// Queues a call; false (and the call dropped) once the run has closed the inbox.
  bool send_call(ScriptCall call);
  /// Queues the thread's report; dropped when the run has closed the inbox or a report or
  /// vanish notice was already sent.
  void send_report(SandboxReport report);
  /// Tells the run that the thread ends without a report (only when none was sent).
  void send_vanished();

  /// Calls the waker without queueing anything, so that the run looks at its own state again;
  /// nothing once the inbox is closed.
  void wake();

  /// Takes the oldest event without waiting.
  std::optional<RunEvent> take();
  /// `wake` is called, under the inbox's lock, after every event queued from now on; it must
  /// not block. Replaces an earlier waker.
  void set_waker(std::function<void()> wake);
  /// Refuses every later send, drops queued calls (closing their reply channels) and forgets
  /// the waker. The run calls it when it ends.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<RunEvent> events_;
  std::function<void()> wake_;
  bool closed_ = false;
  bool report_sent_ = false;
};

/// Sends `name` with `arguments` to the run and waits for the answer until 200 ms after
/// `deadline` (or 200 ms from now when it has passed). Blocking; script thread only.
/// Fails with "Velkor stopped the script" when the run has ended, and with
/// "{name} did not answer before the script's time ran out" when no answer comes.
CallAnswer request_from_script(RunInbox& inbox, const std::string& name, json::Value arguments,
                               std::chrono::steady_clock::time_point deadline);

/// `request_from_script` for the test operation `op`.
CallAnswer request_test_op(RunInbox& inbox, const std::string& op, json::Value arguments,
                           std::chrono::steady_clock::time_point deadline);

}  // namespace velkor::sandbox
