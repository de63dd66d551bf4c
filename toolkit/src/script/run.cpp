#include "script/run.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "sandbox/host_functions.hpp"
#include "sandbox/sandbox_thread.hpp"
#include "script/function_names.hpp"
#include "util/own_strand.hpp"
#include "util/trace.hpp"

namespace velkor::script {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto kHardLimitGrace = std::chrono::seconds(5);
// How long the run keeps looking for the script's next call after answering one before it
// waits on the doorbell. A script that calls in a loop sends its next call within this, and
// the call then finds the run awake: no wake-up of a worker thread per call.
constexpr auto kNextCallWatch = std::chrono::microseconds(50);
// After a watch that ended without a call, this many calls are followed by no watch: a script
// that calls seldom, or a machine with more work than processors, gains nothing from it.
constexpr int kCallsWithoutWatch = 8;
constexpr std::size_t kOpenTestReasonChars = 500;

class UnwiredServices final : public ScriptRunServices {
 public:
  asio::awaitable<sandbox::CallAnswer> tool_call(std::string name, json::Value) override {
    co_return fail(
        fmt::format("{} cannot run: no tool dispatcher is connected to this script runner", name));
  }
  asio::awaitable<sandbox::CallAnswer> test_op(std::string op, json::Value) override {
    co_return fail(fmt::format(
        "the test operation {} cannot run: no test executor is connected to this script runner",
        op));
  }
  asio::awaitable<WrapUpState> wrap_up(WrapUpInput) override { co_return WrapUpState{}; }
};

// The run's two clocks, kept by one timer each for the whole run instead of a timer per call.
// Their handlers run on the run's strand, and may run after the run's frame has gone, so what
// they touch is shared with them.
struct RunClock {
  /// Set while a call is in flight: the signal that cuts that call off.
  asio::cancellation_signal* call = nullptr;
  bool deadline_passed = false;
  bool call_cut_off = false;
  /// The hard limit passed: the run stops waiting for the thread.
  bool overdue = false;
  /// Someone set the stop flag while the run was serving: the call in flight was cut off.
  bool stopped = false;
  /// The run has left its serve loop; the stop watch ends.
  bool finished = false;
};

// Abandons the call in flight where it stands.
void cut_off_call(RunClock& clock) {
  if (!clock.call) return;
  clock.call_cut_off = true;
  clock.call->emit(asio::cancellation_type::terminal);
}

// How often the run looks at the stop flag while it serves. The script thread sees the flag at
// once; a call in flight (a wait in a step, say) is cut off within this.
constexpr auto kStopWatchEvery = std::chrono::milliseconds(100);

// A stop asked for from outside (the person, Ctrl-C) ends the call in flight as the deadline
// does, instead of letting it wait out its own time. The timer is shared with its handler,
// which may run after the run's frame has gone.
void watch_stop(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<RunClock> clock,
                std::shared_ptr<sandbox::StopFlag> stop) {
  timer->expires_after(kStopWatchEvery);
  auto* t = timer.get();
  t->async_wait([timer = std::move(timer), clock = std::move(clock),
                 stop = std::move(stop)](boost::system::error_code error) mutable {
    if (error || clock->finished) return;
    if (stop->is_set()) {
      clock->stopped = true;
      cut_off_call(*clock);
      return;
    }
    watch_stop(std::move(timer), std::move(clock), std::move(stop));
  });
}

// Ends the stop watch on every path out of the run's frame, before the call it could cut off
// is gone.
struct StopWatchEnd {
  StopWatchEnd(std::shared_ptr<RunClock> c, std::shared_ptr<asio::steady_timer> t)
      : clock(std::move(c)), timer(std::move(t)) {}
  std::shared_ptr<RunClock> clock;
  std::shared_ptr<asio::steady_timer> timer;
  StopWatchEnd(const StopWatchEnd&) = delete;
  StopWatchEnd& operator=(const StopWatchEnd&) = delete;
  ~StopWatchEnd() {
    clock->finished = true;
    timer->cancel();
  }
};

// One call, bounded by the deadline: past it the operation is abandoned where it stands. A
// caller that cancels the run cancels the call as well.
asio::awaitable<sandbox::CallAnswer> serve_call(ScriptRunServices& services, std::string name,
                                                json::Value arguments, bool is_test_op,
                                                const std::shared_ptr<RunClock>& clock) {
  const std::string shown = name;
  auto executor = co_await asio::this_coro::executor;
  asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
  asio::cancellation_signal cut;
  // The call runs as a coroutine of its own whose cancellation the run holds: the caller's
  // cancellation is passed on to it, and the deadline's handler emits into it directly.
  asio::cancellation_slot forward = outer.slot();
  if (forward.is_connected()) {
    forward.assign([&cut](asio::cancellation_type type) { cut.emit(type); });
  }
  clock->call = &cut;
  clock->call_cut_off = false;
  // A call that starts past the deadline (or after a stop) runs until its first wait, as it
  // would against a timer that has already expired, and is abandoned there.
  if (clock->deadline_passed || clock->stopped)
    asio::post(executor, [clock] { cut_off_call(*clock); });
  std::optional<sandbox::CallAnswer> answer;
  std::optional<std::string> thrown;
  const std::string traced_name = util::trace_on() ? "call:" + shown : std::string();
  util::TraceScope traced("phase", traced_name);
  try {
    auto work = is_test_op ? services.test_op(name, std::move(arguments))
                           : services.tool_call(name, std::move(arguments));
    auto serving = asio::co_spawn(executor, std::move(work),
                                  asio::bind_cancellation_slot(cut.slot(), asio::use_awaitable));
    answer = co_await std::move(serving);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  clock->call = nullptr;
  if (forward.is_connected()) forward.clear();
  if (clock->call_cut_off) {
    if (clock->stopped && !clock->deadline_passed)
      co_return fail(fmt::format("{} did not finish: the run was stopped", shown));
    co_return fail(Error::Kind::timed_out,
                   fmt::format("{} did not finish before the script's time ran out", shown));
  }
  // A service is expected to answer with values; anything thrown still becomes an answer.
  if (thrown) co_return fail(fmt::format("{} failed: {}", shown, *thrown));
  co_return std::move(*answer);
}

Error open_test_run_reason(const std::optional<sandbox::SandboxReport>& report,
                           const std::optional<Error>& loop_failure) {
  if (loop_failure) return *loop_failure;
  if (const auto* error = std::get_if<sandbox::ScriptError>(&report->outcome)) {
    // Of the ways a script ends, only its time running out is told apart by the test's report.
    const Error::Kind kind = error->kind == sandbox::ScriptErrorKind::timeout
                                 ? Error::Kind::timed_out
                                 : Error::Kind::other;
    return Error(kind, std::string(sandbox::utf8_prefix(error->message, kOpenTestReasonChars)));
  }
  return "the script ended before velkor.test finished (await it)";
}

// Ends a run on every path out of its frame; both steps may already have been taken.
class RunEndGuard {
 public:
  RunEndGuard(std::shared_ptr<sandbox::RunInbox> inbox, std::shared_ptr<sandbox::StopFlag> stop)
      : inbox_(std::move(inbox)), stop_(std::move(stop)) {}
  RunEndGuard(const RunEndGuard&) = delete;
  RunEndGuard& operator=(const RunEndGuard&) = delete;
  ~RunEndGuard() {
    stop_->set();
    inbox_->close();
  }

 private:
  std::shared_ptr<sandbox::RunInbox> inbox_;
  std::shared_ptr<sandbox::StopFlag> stop_;
};

}  // namespace

std::shared_ptr<ScriptRunServices> unwired_script_services() {
  return std::make_shared<UnwiredServices>();
}

namespace {

// The doorbell the script thread rings after queueing an event, with room for one ring: the run
// drains the inbox before it waits again, so no ring is ever lost.
using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Starts the script thread on the request's source, with its help and limits; "could not start
// the script: …" when the thread cannot be created.
Result<void> start_script_thread(ScriptRunRequest& request,
                                 const std::shared_ptr<sandbox::RunInbox>& inbox,
                                 Clock::time_point deadline) {
  sandbox::SandboxConfig config;
  config.source = std::move(request.source);
  config.origin = std::move(request.origin);
  config.time_limit = request.time_limit;
  config.deadline = deadline;
  config.run_context = std::move(request.run_context);
  config.inbox = inbox;
  config.stop_flag = request.stop_flag;
  config.help = [switches = request.switches, range = request.time_limit.range](
                    std::string_view topic) { return script_api_help(topic, switches, range); };
  config.function_names = script_function_names_json();
  config.result_cut_chars = kResultCutChars;
  return sandbox::start_sandbox_thread(std::move(config));
}

// The run's two timers, armed for the whole run: at the deadline the call in flight is cut off;
// at the hard limit, a grace after it, the run stops waiting for the thread. Both end with the
// run's frame, which holds them.
struct RunTimers {
  RunTimers(asio::any_io_executor executor, Clock::time_point deadline,
            const std::shared_ptr<RunClock>& clock, const std::shared_ptr<sandbox::RunInbox>& inbox)
      : call_deadline(executor, deadline), hard_limit(executor, deadline + kHardLimitGrace) {
    call_deadline.async_wait([clock](boost::system::error_code error) {
      if (error) return;
      clock->deadline_passed = true;
      cut_off_call(*clock);
    });
    hard_limit.async_wait([clock, inbox](boost::system::error_code error) {
      if (error) return;
      clock->overdue = true;
      inbox->wake();  // nothing once the run has closed the inbox
    });
  }
  asio::steady_timer call_deadline;
  asio::steady_timer hard_limit;
};

// How the serve loop ended: the thread's report, or the failure that ended it instead.
struct LoopEnd {
  std::optional<sandbox::SandboxReport> report;
  std::optional<Error> failure;
};

// Serves the script's calls in arrival order until the thread sends its report, vanishes or
// overruns the hard limit.
asio::awaitable<LoopEnd> serve_until_report(ScriptRunRequest& request, sandbox::RunInbox& inbox,
                                            Doorbell& bell, const std::shared_ptr<RunClock>& clock,
                                            std::int64_t sandbox_started_us) {
  auto executor = co_await asio::this_coro::executor;
  LoopEnd end;
  Clock::time_point watch_until;
  bool watching = false;
  int calls_without_watch = 0;
  for (;;) {
    std::optional<sandbox::RunEvent> event = inbox.take();
    if (!event) {
      if (clock->overdue) {
        request.stop_flag->set();
        end.failure = Error(
            Error::Kind::timed_out,
            fmt::format("the script did not stop after {} ms", request.time_limit.timeout.count()));
        break;
      }
      if (watching && Clock::now() >= watch_until) {
        watching = false;
        calls_without_watch = kCallsWithoutWatch;
      }
      if (watching) {
        // Other work on this executor runs between two looks. A ring that comes meanwhile
        // stays in the doorbell and costs one extra look later.
        auto look_again = asio::post(executor, asio::use_awaitable);
        co_await std::move(look_again);
        continue;
      }
      auto ring = bell.async_receive(asio::as_tuple(asio::use_awaitable));
      co_await std::move(ring);
      continue;
    }
    if (sandbox_started_us >= 0) {
      util::trace_span("phase", "sandbox", sandbox_started_us, util::trace_clock_us());
      sandbox_started_us = -1;
    }
    if (auto* call = std::get_if<sandbox::ScriptCall>(&*event)) {
      auto serving = serve_call(*request.services, std::move(call->name),
                                std::move(call->arguments), call->test_op, clock);
      sandbox::CallAnswer answer = co_await std::move(serving);
      request.services->mask_for_script(answer);
      call->reply.send(std::move(answer));
      watching = calls_without_watch == 0;
      if (watching)
        watch_until = Clock::now() + kNextCallWatch;
      else
        --calls_without_watch;
      continue;
    }
    if (auto* sent = std::get_if<sandbox::SandboxReport>(&*event)) {
      end.report = std::move(*sent);
    } else {
      end.failure = Error("the script stopped unexpectedly");
    }
    break;
  }
  co_return end;
}

// The test executor's wrap-up once the script has ended: a test run left open is closed with the
// reason the script ended.
asio::awaitable<WrapUpState> wrap_up_run(ScriptRunServices& services, const LoopEnd& end) {
  WrapUpState wrapped;
  try {
    auto wrapping = services.wrap_up(
        WrapUpInput{open_test_run_reason(end.report, end.failure), end.failure.has_value()});
    wrapped = co_await std::move(wrapping);
  } catch (const std::exception&) {
    // The wrap-up's own trouble never changes what the script did.
  }
  co_return wrapped;
}

// A protected replay's guard that stopped the run fails every test run the script finished, and
// a value the script returned becomes an error with the guard's reason.
void apply_stop_reason(WrapUpState& wrapped, sandbox::SandboxReport& report) {
  if (!wrapped.stop_reason) return;
  for (json::Value& summary : wrapped.test_run_summaries) {
    if (!summary.is_object()) continue;
    summary["status"] = "failed";
    if (!summary.contains("error")) summary["error"] = *wrapped.stop_reason;
  }
  if (std::holds_alternative<json::Value>(report.outcome)) {
    report.outcome =
        sandbox::ScriptError{sandbox::ScriptErrorKind::exception, *wrapped.stop_reason};
  }
}

void mask_script_report(sandbox::SandboxReport& report, const WrapUpState& wrapped) {
  // The console lines are the script's own text: whatever its test runs typed as secrets is
  // masked in them as in every other text of the run.
  if (!wrapped.test_run_summaries.empty() || !wrapped.secrets.empty()) {
    for (std::string& line : report.log_lines)
      line = project::mask_and_redact_text(line, wrapped.secrets);
  }
  // So is what the script returned or threw: it may hold a secret the script typed itself.
  if (auto* value = std::get_if<json::Value>(&report.outcome)) {
    project::mask_script_answer(*value, wrapped.secrets);
  } else if (!wrapped.secrets.empty()) {
    auto& error = std::get<sandbox::ScriptError>(report.outcome);
    error.message = project::mask_and_redact_text(error.message, wrapped.secrets);
  }
}

asio::awaitable<Result<ScriptRunOutput>> run_on_strand(ScriptRunRequest request) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + request.time_limit.timeout;
  if (!request.stop_flag) request.stop_flag = std::make_shared<sandbox::StopFlag>();
  if (!request.services) request.services = unwired_script_services();

  auto inbox = std::make_shared<sandbox::RunInbox>();
  Doorbell bell(executor, 1);
  inbox->set_waker([&bell] { bell.try_send(boost::system::error_code{}); });
  // However this frame ends (a report, a failure, or a caller that cancels the run or drops
  // it with its executor), the script thread is told to stop and the inbox is closed before
  // the doorbell goes: closing takes the waker away under the inbox's lock, so a thread that
  // calls on afterwards is refused instead of ringing freed memory.
  const RunEndGuard run_end{inbox, request.stop_flag};

  std::int64_t sandbox_started_us = util::trace_on() ? util::trace_clock_us() : -1;
  if (auto started = start_script_thread(request, inbox, deadline); !started) {
    co_return fail(started.error());
  }

  auto clock = std::make_shared<RunClock>();
  const RunTimers timers(executor, deadline, clock, inbox);
  auto stop_watch = std::make_shared<asio::steady_timer>(executor);
  watch_stop(stop_watch, clock, request.stop_flag);
  const StopWatchEnd stop_watch_end{clock, stop_watch};
  LoopEnd end = co_await serve_until_report(request, *inbox, bell, clock, sandbox_started_us);
  // From here on a call from a thread still alive fails with "Velkor stopped the script".
  inbox->close();

  WrapUpState wrapped = co_await wrap_up_run(*request.services, end);
  request.stop_flag->set();
  if (end.failure) co_return fail(*end.failure);

  apply_stop_reason(wrapped, *end.report);
  mask_script_report(*end.report, wrapped);
  co_return build_script_run_output(request.run_id, *end.report, wrapped.test_run_summaries);
}

}  // namespace

asio::awaitable<Result<ScriptRunOutput>> run_script_in_sandbox(ScriptRunRequest request) {
  // The runtime has more than one worker thread; the run's timers, doorbell and the calls it
  // races against the deadline stay on one strand so that cancelling one never races another.
  auto on_strand = util::on_own_strand(run_on_strand(std::move(request)));
  co_return co_await std::move(on_strand);
}

}  // namespace velkor::script
