// Script sandbox: how long one sandbox takes to start (thread, engine, prelude, a trivial
// script, report), how many velkor calls per second cross to a trivial dispatcher, and how
// much memory a hostile script can make a run hold at its peak.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <mutex>

#include "json/value_fwd.hpp"
#include "peak_memory.hpp"
#include "sandbox/sandbox_thread.hpp"
#include "script/function_names.hpp"
#include "script/run.hpp"

namespace {

using namespace velkor;

class TrivialServices final : public script::ScriptRunServices {
 public:
  boost::asio::awaitable<sandbox::CallAnswer> tool_call(std::string, json::Value) override {
    co_return json::Value{{"pass", true}};
  }
  boost::asio::awaitable<sandbox::CallAnswer> test_op(std::string, json::Value) override {
    co_return json::Value::object();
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
    config.time_limit.timeout = std::chrono::seconds(60);
    config.inbox = inbox;
    config.function_names = script::script_function_names_json();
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
          call->reply.send(json::Value{{"tabs", json::Value::array()}});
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

// The peak memory of one whole run of a script that tries to make the runner hold as much as
// it can: arguments built by a Proxy as 30 MB of small numbers (the text that reads into the
// most memory), a long array result, an answer nested 300000 deep. The goal is the stated bound:
// the engine's 64 MiB, one copy of a text the engine made, and what 2 MiB of JSON text reads into
// (under 200 MB in all). Counter peak_MB, measured in a forked child.
void BM_SandboxPeakMemory(benchmark::State& state) {
  static const char* const kScripts[] = {
      "const wide = new Proxy({}, {ownKeys: () => Array.from({length: 15000}, (_, i) => 'k' + i), "
      "getOwnPropertyDescriptor: () => ({enumerable: true, configurable: true}), get: () => new "
      "Array(1000).fill(0)});\nlet e = null; try { await velkor.call('find', wide); } catch (x) { "
      "e = x.message } return e",
      "return new Array(2500000).fill(0)",
      "JSON.stringify = () => '['.repeat(300000) + ']'.repeat(300000); return 1",
  };
  const char* script = kScripts[state.range(0)];
  auto services = std::make_shared<TrivialServices>();
  double peak = 0;
  for (auto _ : state) {
    peak = bench::peak_extra_bytes([&] {
      boost::asio::io_context io;
      script::ScriptRunRequest request;
      request.source = script;
      request.run_id = "bench";
      request.time_limit.timeout = std::chrono::seconds(60);
      request.stop_flag = std::make_shared<sandbox::StopFlag>();
      request.services = services;
      auto done = boost::asio::co_spawn(io, script::run_script_in_sandbox(std::move(request)),
                                        boost::asio::use_future);
      io.run();
      (void)done.get();
    });
  }
  state.counters["peak_MB"] = peak / 1e6;
}
BENCHMARK(BM_SandboxPeakMemory)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
