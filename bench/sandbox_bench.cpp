// Script sandbox: how long one sandbox takes to start (thread, engine, prelude, a trivial
// script, report), and how many velkor calls per second cross to a trivial dispatcher.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <mutex>

#include "sandbox/sandbox_thread.hpp"
#include "script/run.hpp"

namespace {

using namespace velkor;

class TrivialServices final : public script::ScriptRunServices {
 public:
  boost::asio::awaitable<sandbox::CallAnswer> tool_call(std::string, nlohmann::json) override {
    co_return nlohmann::json{{"pass", true}};
  }
  boost::asio::awaitable<sandbox::CallAnswer> test_op(std::string, nlohmann::json) override {
    co_return nlohmann::json::object();
  }
  boost::asio::awaitable<script::WrapUpState> wrap_up(script::WrapUpInput) override {
    co_return script::WrapUpState{};
  }
};

// One whole run through the asynchronous side, as run_script and replays use it.
void BM_SandboxStartup(benchmark::State& state) {
  auto services = std::make_shared<TrivialServices>();
  for (auto _ : state) {
    boost::asio::io_context io;
    script::ScriptRunRequest request;
    request.source = "return 1";
    request.run_id = "bench";
    request.stop_flag = std::make_shared<sandbox::StopFlag>();
    request.services = services;
    auto done = boost::asio::co_spawn(io, script::run_script_in_sandbox(std::move(request)),
                                      boost::asio::use_future);
    io.run();
    auto out = done.get();
    if (!out || out->result["ok"] != true) state.SkipWithError("the run failed");
  }
}
BENCHMARK(BM_SandboxStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// The most tool calls a run allows (200), through the whole run: thread, inbox, the run's
// loop on the asynchronous side and the services.
void BM_SandboxCallsThroughRun(benchmark::State& state) {
  auto services = std::make_shared<TrivialServices>();
  for (auto _ : state) {
    boost::asio::io_context io;
    script::ScriptRunRequest request;
    request.source = "for (let i = 0; i < 200; i++) await velkor.listTabs(); return 1";
    request.run_id = "bench";
    request.stop_flag = std::make_shared<sandbox::StopFlag>();
    request.services = services;
    auto done = boost::asio::co_spawn(io, script::run_script_in_sandbox(std::move(request)),
                                      boost::asio::use_future);
    io.run();
    auto out = done.get();
    if (!out || out->result["ok"] != true) state.SkipWithError("the run failed");
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_SandboxCallsThroughRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1000 tool calls answered at once by the receiving side. A run allows 200 tool calls, so this
// drives the script thread and its inbox directly with a raised limit.
void BM_SandboxCalls(benchmark::State& state) {
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    auto inbox = std::make_shared<sandbox::RunInbox>();
    std::mutex mutex;
    std::condition_variable ready;
    bool rung = false;
    inbox->set_waker([&] {
      std::lock_guard lock(mutex);
      rung = true;
      ready.notify_one();
    });
    sandbox::SandboxConfig config;
    config.source = "for (let i = 0; i < 1000; i++) await velkor.listTabs(); return 1";
    config.limits.max_tool_calls = kCalls;
    config.limits.timeout = std::chrono::seconds(60);
    config.inbox = inbox;
    config.stop_flag = std::make_shared<sandbox::StopFlag>();
    if (!sandbox::start_sandbox_thread(std::move(config))) {
      state.SkipWithError("no thread");
      break;
    }
    bool finished = false;
    int served = 0;
    while (!finished) {
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return rung; });
        rung = false;
      }
      while (auto event = inbox->take()) {
        if (auto* call = std::get_if<sandbox::ScriptCall>(&*event)) {
          call->reply.send(nlohmann::json{{"tabs", nlohmann::json::array()}});
          ++served;
        } else {
          finished = true;
        }
      }
    }
    inbox->close();
    if (served != kCalls) state.SkipWithError("not every call arrived");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_SandboxCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
