#include "sandbox/call_channel.hpp"

#include "json/value_fwd.hpp"

namespace velkor::sandbox {
namespace {

// How long the script thread watches for an answer before it sleeps on it. A cheap tool
// answers well within this, faster than the thread could be put to sleep and woken again.
constexpr auto kReplySpin = std::chrono::microseconds(50);
// After a watch that ended without the answer, this many calls sleep at once: on a machine
// with more work than processors the watch only takes time from the run that would answer.
constexpr int kCallsWithoutWatch = 8;
// The calls still to make without a watch. Each run has a script thread of its own, the only
// thread that calls here.
thread_local int calls_without_watch = 0;

// Tells the processor that this is a wait loop (saves power, frees a sibling hyper-thread).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

std::string_view script_error_kind_word(ScriptErrorKind kind) {
  switch (kind) {
    case ScriptErrorKind::exception:
      return "exception";
    case ScriptErrorKind::syntax:
      return "syntax";
    case ScriptErrorKind::timeout:
      return "timeout";
    case ScriptErrorKind::memory:
      return "memory";
    case ScriptErrorKind::stalled:
      return "stalled";
    case ScriptErrorKind::cancelled:
      return "cancelled";
    case ScriptErrorKind::engine:
      return "engine";
  }
  return "exception";
}

ReplySender::~ReplySender() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->settled.store(true, std::memory_order_release);
  }
  state_->ready.notify_all();
}

void ReplySender::send(CallAnswer answer) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->closed && !state_->answer) state_->answer = std::move(answer);
    state_->closed = true;
    state_->settled.store(true, std::memory_order_release);
  }
  state_->ready.notify_all();
  state_.reset();
}

bool RunInbox::send_call(ScriptCall call) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  events_.emplace_back(std::move(call));
  if (wake_) wake_();
  return true;
}

void RunInbox::send_report(SandboxReport report) {
  std::lock_guard lock(mutex_);
  if (closed_ || report_sent_) return;
  report_sent_ = true;
  events_.emplace_back(std::move(report));
  if (wake_) wake_();
}

void RunInbox::send_vanished() {
  std::lock_guard lock(mutex_);
  if (closed_ || report_sent_) return;
  report_sent_ = true;
  events_.emplace_back(ThreadVanished{});
  if (wake_) wake_();
}

void RunInbox::wake() {
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

std::optional<RunEvent> RunInbox::take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  RunEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void RunInbox::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  if (wake_ && !events_.empty()) wake_();
}

void RunInbox::close() {
  std::deque<RunEvent> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_ = nullptr;
    dropped.swap(events_);
  }
  // Reply senders close their channels as they are destroyed here, outside the lock.
}

bool RunInbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

namespace {

CallAnswer send_and_wait(RunInbox& inbox, const std::string& name, json::Value arguments,
                         std::chrono::steady_clock::time_point deadline, bool test_op) {
  auto state = std::make_shared<detail::ReplyState>();
  if (!inbox.send_call(ScriptCall{name, std::move(arguments), ReplySender(state), test_op})) {
    return fail("Velkor stopped the script");
  }
  // The margin lets the run's own "did not finish" answer for a call cut off at the deadline
  // reach the script before the thread stops waiting.
  const auto now = std::chrono::steady_clock::now();
  const auto wait_until = std::max(deadline, now) + std::chrono::milliseconds(200);
  // A short watch first: an answer that comes within it needs no wake-up of this thread. The
  // watch is bounded, so a slow tool costs it once and then the thread sleeps as before.
  if (calls_without_watch > 0) {
    --calls_without_watch;
  } else {
    const auto spin_until = now + kReplySpin;
    while (!state->settled.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < spin_until) {
      cpu_relax();
    }
    if (!state->settled.load(std::memory_order_acquire)) calls_without_watch = kCallsWithoutWatch;
  }
  std::unique_lock lock(state->mutex);
  state->ready.wait_until(lock, wait_until, [&] { return state->closed; });
  if (state->answer) return std::move(*state->answer);
  return fail(Error::Kind::timed_out, (test_op ? "__test:" + name : name) +
                                          " did not answer before the script's time ran out");
}

}  // namespace

CallAnswer request_from_script(RunInbox& inbox, const std::string& name, json::Value arguments,
                               std::chrono::steady_clock::time_point deadline) {
  return send_and_wait(inbox, name, std::move(arguments), deadline, false);
}

CallAnswer request_test_op(RunInbox& inbox, const std::string& op, json::Value arguments,
                           std::chrono::steady_clock::time_point deadline) {
  return send_and_wait(inbox, op, std::move(arguments), deadline, true);
}

}  // namespace velkor::sandbox
