#pragma once
// A DevTools channel for tests: answers each command with the next scripted outcome and
// records what was sent; and a helper that runs one coroutine to its end.
#include <boost/asio.hpp>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cdp/channel.hpp"
#include "cdp/event_sink.hpp"
#include "json/value_fwd.hpp"

namespace velkor::cdp::testing {

class ScriptedChannel final : public CdpChannel {
 public:
  std::deque<Result<json::Value>> answers;
  std::vector<std::pair<std::string, json::Value>> sent;
  TabEventSink sink;
  /// The answer once the script runs out; nothing makes such a command fail.
  std::optional<json::Value> default_answer;

  Async<Result<json::Value>> send_command(std::string method, json::Value params) override {
    sent.emplace_back(method, params);
    if (answers.empty()) {
      if (default_answer) co_return *default_answer;
      co_return fail("no answer scripted for " + method);
    }
    auto next = std::move(answers.front());
    answers.pop_front();
    co_return next;
  }
  /// The methods of each group sent with send_commands, as sent.
  std::vector<std::vector<std::string>> groups;
  Async<Result<std::vector<json::Value>>> send_commands(
      std::vector<std::pair<std::string, json::Value>> commands) override {
    std::vector<std::string> group;
    for (const auto& [method, params] : commands)
      group.push_back(params.contains("type") ? method + ":" + params["type"].get<std::string>()
                                              : method);
    groups.push_back(std::move(group));
    co_return co_await CdpChannel::send_commands(std::move(commands));
  }
  /// A command on another session is recorded as "session>method", answered from the same
  /// script.
  Async<Result<json::Value>> send_child_command(std::string session, std::string method,
                                                json::Value params) override {
    co_return co_await send_command(session + ">" + method, std::move(params));
  }
  TabEventSink& events() override { return sink; }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& [m, p] : sent) out.push_back(m);
    return out;
  }
};

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace velkor::cdp::testing
