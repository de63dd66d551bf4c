#pragma once
// A stand-in for the tool layer and the test executor: answers a script's calls from tables of
// handlers and records every call it saw, so tests can run scripts end to end through the real
// thread, channel and run loop.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "script/run.hpp"

namespace velkor::fake {

struct SeenCall {
  std::string name;  ///< tool name, or "__test:" and the operation
  json::Value arguments;
  bool test_op = false;  ///< it reached the test executor, not the tool layer
};

class FakeServices : public script::ScriptRunServices {
 public:
  using Handler = std::function<sandbox::CallAnswer(const json::Value&)>;
  std::map<std::string, Handler> tools;  ///< missing tool: answers {"pass": true}
  std::map<std::string, Handler> ops;    ///< missing op: answers {}
  std::chrono::milliseconds tool_delay{0};
  std::function<void()> on_tool_call;  ///< called as each tool call arrives, before the delay
  script::WrapUpState wrap_up_state;
  std::optional<script::WrapUpInput> wrap_up_seen;

  std::vector<SeenCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  boost::asio::awaitable<sandbox::CallAnswer> tool_call(std::string name,
                                                        json::Value arguments) override {
    record(name, arguments, false);
    if (on_tool_call) on_tool_call();
    if (tool_delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, tool_delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    auto it = tools.find(name);
    if (it == tools.end()) co_return json::Value{{"pass", true}};
    co_return it->second(arguments);
  }
  boost::asio::awaitable<sandbox::CallAnswer> test_op(std::string op,
                                                      json::Value arguments) override {
    record("__test:" + op, arguments, true);
    auto it = ops.find(op);
    if (it == ops.end()) co_return json::Value::object();
    co_return it->second(arguments);
  }
  boost::asio::awaitable<script::WrapUpState> wrap_up(script::WrapUpInput input) override {
    wrap_up_seen = input;
    co_return wrap_up_state;
  }

 private:
  void record(const std::string& name, const json::Value& arguments, bool test_op) {
    std::lock_guard lock(mutex_);
    calls_.push_back({name, arguments, test_op});
  }
  std::mutex mutex_;
  std::vector<SeenCall> calls_;
};

// The limit of a test's run: run_script's, but 10 s, so that a test that does not stop still
// ends soon.
inline sandbox::TimeLimit ten_seconds() {
  sandbox::TimeLimit limit;
  limit.timeout = std::chrono::seconds(10);
  return limit;
}

struct RunOptions {
  sandbox::TimeLimit time_limit = ten_seconds();
  json::Value context = nullptr;
  catalog::ToolSwitches switches = catalog::command_line_switches();
  std::shared_ptr<sandbox::StopFlag> stop;
  std::optional<sandbox::ScriptOrigin> origin;
};

/// Runs `source` to its end on a private io_context and returns the run's result.
inline Result<script::ScriptRunOutput> run_script(
    const std::string& source, std::shared_ptr<script::ScriptRunServices> services,
    RunOptions options = {}) {
  boost::asio::io_context io;
  script::ScriptRunRequest request;
  request.source = source;
  request.run_id = "0badc0de";
  request.time_limit = options.time_limit;
  request.stop_flag = options.stop ? options.stop : std::make_shared<sandbox::StopFlag>();
  request.run_context = options.context;
  request.switches = options.switches;
  request.services = std::move(services);
  request.origin = std::move(options.origin);
  auto future = boost::asio::co_spawn(io, script::run_script_in_sandbox(std::move(request)),
                                      boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace velkor::fake
