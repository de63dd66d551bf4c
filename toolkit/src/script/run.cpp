#include "script/run.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sandbox/host_functions.hpp"
#include "sandbox/sandbox_thread.hpp"

namespace velkor::script {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTestPrefix = "__test:";
constexpr auto kHardLimitGrace = std::chrono::seconds(5);
constexpr std::size_t kOpenTestReasonChars = 500;

class UnwiredServices final : public ScriptRunServices {
 public:
  asio::awaitable<sandbox::CallAnswer> tool_call(std::string name, nlohmann::json) override {
    co_return fail(
        fmt::format("{} cannot run: no tool dispatcher is connected to this script runner", name));
  }
  asio::awaitable<sandbox::CallAnswer> test_op(std::string op, nlohmann::json) override {
    co_return fail(fmt::format(
        "the test operation {} cannot run: no test executor is connected to this script runner",
        op));
  }
  asio::awaitable<WrapUpState> wrap_up(WrapUpInput) override { co_return WrapUpState{}; }
};

// One call, bounded by the deadline: past it the operation is abandoned where it stands.
asio::awaitable<sandbox::CallAnswer> serve_call(ScriptRunServices& services, std::string name,
                                                nlohmann::json arguments,
                                                Clock::time_point deadline) {
  std::string shown = name;
  while (shown.starts_with(kTestPrefix)) shown.erase(0, kTestPrefix.size());
  const bool is_test_op = name.starts_with(kTestPrefix);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  try {
    auto work = is_test_op ? services.test_op(name.substr(kTestPrefix.size()), std::move(arguments))
                           : services.tool_call(name, std::move(arguments));
    // Named awaitables: g++ 12 destroys temporaries inside a co_await expression twice.
    auto expire = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto either = std::move(work) || std::move(expire);
    auto first = co_await std::move(either);
    if (first.index() == 0) co_return std::move(std::get<0>(first));
  } catch (const std::exception& e) {
    // A service is expected to answer with values; anything thrown still becomes an answer.
    co_return fail(fmt::format("{} failed: {}", shown, e.what()));
  }
  co_return fail(fmt::format("{} did not finish before the script's time ran out", shown));
}

std::string open_test_run_reason(const std::optional<sandbox::SandboxReport>& report,
                                 const std::optional<std::string>& loop_failure) {
  if (loop_failure) return *loop_failure;
  if (const auto* error = std::get_if<sandbox::ScriptError>(&report->outcome)) {
    return std::string(sandbox::utf8_prefix(error->message, kOpenTestReasonChars));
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

asio::awaitable<Result<ScriptRunOutput>> run_on_strand(ScriptRunRequest request) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + request.timeout;
  if (!request.stop_flag) request.stop_flag = std::make_shared<sandbox::StopFlag>();
  if (!request.services) request.services = unwired_script_services();

  auto inbox = std::make_shared<sandbox::RunInbox>();
  // A doorbell with room for one ring: the script thread rings it after queueing an event, and
  // the run drains the inbox before it waits again, so no ring is ever lost.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell(executor, 1);
  inbox->set_waker([&bell] { bell.try_send(boost::system::error_code{}); });
  // However this frame ends (a report, a failure, or a caller that cancels the run or drops
  // it with its executor), the script thread is told to stop and the inbox is closed before
  // the doorbell goes: closing takes the waker away under the inbox's lock, so a thread that
  // calls on afterwards is refused instead of ringing freed memory.
  const RunEndGuard run_end{inbox, request.stop_flag};

  sandbox::SandboxConfig config;
  config.source = std::move(request.source);
  config.limits.timeout = request.timeout;
  config.run_context = std::move(request.run_context);
  config.inbox = inbox;
  config.switches = request.switches;
  config.stop_flag = request.stop_flag;
  if (auto started = sandbox::start_sandbox_thread(std::move(config)); !started) {
    co_return fail(started.error());
  }

  asio::steady_timer hard_limit(executor, deadline + kHardLimitGrace);
  std::optional<sandbox::SandboxReport> report;
  std::optional<std::string> loop_failure;
  for (;;) {
    std::optional<sandbox::RunEvent> event = inbox->take();
    if (!event) {
      auto ring = bell.async_receive(asio::as_tuple(asio::use_awaitable));
      auto overdue = hard_limit.async_wait(asio::as_tuple(asio::use_awaitable));
      auto either = std::move(ring) || std::move(overdue);
      auto woke = co_await std::move(either);
      if (woke.index() == 1) {
        request.stop_flag->set();
        loop_failure = fmt::format("the script did not stop after {} ms", request.timeout.count());
        break;
      }
      continue;
    }
    if (auto* call = std::get_if<sandbox::ScriptCall>(&*event)) {
      auto serving = serve_call(*request.services, std::move(call->name),
                                std::move(call->arguments), deadline);
      sandbox::CallAnswer answer = co_await std::move(serving);
      call->reply.send(std::move(answer));
      continue;
    }
    if (auto* sent = std::get_if<sandbox::SandboxReport>(&*event)) {
      report = std::move(*sent);
    } else {
      loop_failure = "the script stopped unexpectedly";
    }
    break;
  }
  // From here on a call from a thread still alive fails with "Velkor stopped the script".
  inbox->close();

  WrapUpState wrapped;
  try {
    auto wrapping = request.services->wrap_up(
        WrapUpInput{open_test_run_reason(report, loop_failure), loop_failure.has_value()});
    wrapped = co_await std::move(wrapping);
  } catch (const std::exception&) {
    // The wrap-up's own trouble never changes what the script did.
  }
  request.stop_flag->set();
  if (loop_failure) co_return fail(*loop_failure);

  if (wrapped.stop_reason) {
    for (nlohmann::json& summary : wrapped.test_run_summaries) {
      if (!summary.is_object()) continue;
      summary["status"] = "failed";
      if (!summary.contains("error")) summary["error"] = *wrapped.stop_reason;
    }
    if (std::holds_alternative<nlohmann::json>(report->outcome)) {
      report->outcome =
          sandbox::ScriptError{sandbox::ScriptErrorKind::exception, *wrapped.stop_reason};
    }
  }
  co_return build_script_run_output(request.run_id, *report, wrapped.test_run_summaries);
}

}  // namespace

asio::awaitable<Result<ScriptRunOutput>> run_script_in_sandbox(ScriptRunRequest request) {
  // The runtime has more than one worker thread; the run's timers, doorbell and the calls it
  // races against the deadline stay on one strand so that cancelling one never races another.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto on_strand = asio::co_spawn(strand, run_on_strand(std::move(request)), asio::use_awaitable);
  co_return co_await std::move(on_strand);
}

}  // namespace velkor::script
