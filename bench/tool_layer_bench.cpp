// Tool layer: how many calls of a cheap tool (list_tabs, which does not touch a page) a script
// makes per second through the sandbox, the run loop, the script road, the gate and the
// dispatcher and back; and what the dispatcher itself costs per call.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

#include "json/value_fwd.hpp"
#include "script/serve_tools.hpp"
#include "server/state.hpp"
#include "table_host.hpp"
#include "tools/dispatch.hpp"

namespace {

using namespace velkor;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The command line's state on a host with two tabs, no audit log (a benchmark measures the
// tools, not the disk).
std::shared_ptr<server::ServerState> bench_state() {
  auto host = std::make_shared<testing::TableHost>();
  host->add_tab("tab-1", "http://127.0.0.1:8000/orders/7");
  host->add_tab("tab-2", "http://127.0.0.1:8000/cart");
  auto state = std::make_shared<server::ServerState>(
      host, std::make_shared<server::HostSession>(catalog::command_line_switches()), nullptr);
  server::ClientSession cli;
  cli.client_name = "velkor-test";
  state->add_session(1, std::move(cli));
  return state;
}

// Answers every call with one fixed value, without any tool layer: what is left of a call's
// cost is the crossing between the script thread and the run, and the answer's way into the
// script.
class CannedServices final : public script::ScriptRunServices {
 public:
  explicit CannedServices(json::Value value) : value_(std::move(value)) {}
  Async<sandbox::CallAnswer> tool_call(std::string, json::Value) override { co_return value_; }
  Async<sandbox::CallAnswer> test_op(std::string, json::Value) override { co_return value_; }
  Async<script::WrapUpState> wrap_up(script::WrapUpInput) override {
    co_return script::WrapUpState{};
  }

 private:
  json::Value value_;
};

// The value a script receives from list_tabs on the benchmark's state.
json::Value list_tabs_value(const std::shared_ptr<server::ServerState>& state) {
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      script::call_tool_from_script("list_tabs", json::Value::object(),
                                    tools::ToolContext{state, 1}, "bench", std::nullopt, nullptr),
      asio::use_future);
  io.run();
  auto value = done.get();
  return value ? *value : json::Value();
}

double run_script_seconds(std::shared_ptr<script::ScriptRunServices> services, const char* source,
                          benchmark::State& bench) {
  asio::io_context io;
  script::ScriptRunRequest request;
  request.source = source;
  request.run_id = "bench";
  request.time_limit.timeout = std::chrono::seconds(60);
  request.stop_flag = std::make_shared<sandbox::StopFlag>();
  request.switches = catalog::command_line_switches();
  request.services = std::move(services);
  const auto start = Clock::now();
  auto done =
      asio::co_spawn(io, script::run_script_in_sandbox(std::move(request)), asio::use_future);
  io.run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto out = done.get();
  if (!out || out->result["ok"] != true) bench.SkipWithError("the script failed");
  return seconds;
}

// A run allows 200 tool calls. Each iteration runs a script that makes 200 list_tabs calls and
// one that makes none; the iteration's time is the difference, so the rate reported is that of
// the calls alone, without the sandbox's start-up.
void measure_calls(benchmark::State& bench, std::shared_ptr<script::ScriptRunServices> services) {
  constexpr int kCalls = 200;
  for (auto _ : bench) {
    const double with_calls = run_script_seconds(
        services, "for (let i = 0; i < 200; i++) await velkor.listTabs(); return 1", bench);
    const double without = run_script_seconds(services, "return 1", bench);
    bench.SetIterationTime(std::max(with_calls - without, 1e-9));
  }
  bench.SetItemsProcessed(bench.iterations() * kCalls);
}

void BM_ToolCallsFromAScript(benchmark::State& bench) {
  auto state = bench_state();
  measure_calls(bench, script::tool_layer_script_services(tools::ToolContext{state, 1}, "bench",
                                                          std::nullopt));
}
BENCHMARK(BM_ToolCallsFromAScript)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same calls answered with list_tabs' value by a service that does no work: the share of
// the crossing and of the answer's way into the script.
void BM_CannedAnswersFromAScript(benchmark::State& bench) {
  measure_calls(bench, std::make_shared<CannedServices>(list_tabs_value(bench_state())));
}
BENCHMARK(BM_CannedAnswersFromAScript)->UseManualTime()->Unit(benchmark::kMillisecond);

// The dispatcher alone: the claim check, the dispatcher's own checks and the routing, with a
// handler that answers at once (verify_url refusing a missing pattern).
void BM_DispatcherCostPerCall(benchmark::State& bench) {
  auto state = bench_state();
  constexpr int kCalls = 10000;
  auto calls = [&]() -> Async<int> {
    tools::ToolCall call;
    call.tab_id = "tab-1";
    call.tabs = co_await state->host().enumerate_tabs();
    call.tab = tools::find_tab_info(call.tabs, call.tab_id);
    call.context = tools::ToolContext{state, 1};
    call.spec = catalog::find_tool_spec("verify_url");
    call.args = json::Value{{"tabId", "tab-1"}};
    call.switches = state->switches();
    int failed = 0;
    for (int i = 0; i < kCalls; ++i) failed += !(co_await tools::call_tool(call));
    co_return failed;
  };
  for (auto _ : bench) {
    asio::io_context io;
    auto done = asio::co_spawn(io, calls(), asio::use_future);
    io.run();
    if (done.get() != kCalls) bench.SkipWithError("a call did not fail as expected");
  }
  bench.SetItemsProcessed(bench.iterations() * kCalls);
}
BENCHMARK(BM_DispatcherCostPerCall)->Unit(benchmark::kMillisecond);

// The script road without the sandbox: the host's tab list, the gate, the dispatcher, the
// list_tabs handler and the conversion into the script's value.
void BM_ScriptRoadPerCall(benchmark::State& bench) {
  auto state = bench_state();
  constexpr int kCalls = 10000;
  auto calls = [&]() -> Async<int> {
    int ok = 0;
    for (int i = 0; i < kCalls; ++i) {
      auto answer = co_await script::call_tool_from_script("list_tabs", json::Value::object(),
                                                           tools::ToolContext{state, 1}, "bench",
                                                           std::nullopt, nullptr);
      ok += answer.has_value();
    }
    co_return ok;
  };
  for (auto _ : bench) {
    asio::io_context io;
    auto done = asio::co_spawn(io, calls(), asio::use_future);
    io.run();
    if (done.get() != kCalls) bench.SkipWithError("a call failed");
  }
  bench.SetItemsProcessed(bench.iterations() * kCalls);
}
BENCHMARK(BM_ScriptRoadPerCall)->Unit(benchmark::kMillisecond);

}  // namespace
