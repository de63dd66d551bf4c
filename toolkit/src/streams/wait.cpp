#include "streams/wait.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cdp/stream_fields.hpp"
#include "json/value_fwd.hpp"
#include "project/masking.hpp"
#include "server/state.hpp"
#include "streams/request.hpp"

namespace velkor::streams {
namespace asio = boost::asio;

namespace {

constexpr const char* kNoMatchNote =
    "no message matched in time: stream_messages shows what arrived";

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

json::Value read_request(const StreamWait& wait, const json::Value& cursor) {
  json::Value request = json::Value::object();
  request["op"] = "messages";
  request["id"] = wait.stream_id ? json::Value(*wait.stream_id) : json::Value(nullptr);
  request["since"] = cursor;
  request["dir"] = direction_value(wait.direction);
  request["limit"] = kWaitBatch;
  return request;
}

// The message as a match reads it: its data masked with the run's secrets.
json::Value as_compared(const json::Value& message, const std::vector<std::string>& masked) {
  if (masked.empty() || !message.is_object()) return message;
  json::Value copy = message;
  if (auto data = copy.find("data"); data != copy.end() && data->is_string())
    *data = project::mask_known_secrets(data->get_ref<const std::string&>(), masked);
  return copy;
}

}  // namespace

Result<StreamWait> parse_stream_wait(const json::Value& args) {
  StreamWait wait;
  auto match = parse_stream_match(cdp::member(args, "match"));
  if (!match) return fail(match.error());
  wait.match = std::move(*match);
  auto id = stream_id_arg(args, false);
  if (!id) return fail(id.error());
  wait.stream_id = std::move(*id);
  auto direction = direction_arg(args, Direction::in);
  if (!direction) return fail(direction.error());
  wait.direction = *direction;
  std::uint64_t timeout = kDefaultWaitMs;
  if (const json::Value* value = cdp::member(args, "timeoutMs"))
    if (const auto ms = cdp::non_negative_integer(*value)) timeout = std::min(*ms, kMaxWaitMs);
  wait.timeout = std::chrono::milliseconds(timeout);
  if (const json::Value* value = cdp::member(args, "since"))
    wait.since = cdp::non_negative_integer(*value).value_or(0);
  return wait;
}

Async<Result<StreamWaitOutcome>> wait_for_stream_message(host::PageHost& host,
                                                         const server::AgentSentMessages& sent,
                                                         std::string tab_id, StreamWait wait) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + wait.timeout;
  json::Value cursor = wait.stream_id ? json::Value(wait.since) : json::Value::object();
  std::uint64_t checked = 0;
  asio::steady_timer pause(co_await asio::this_coro::executor);

  while (true) {
    auto answer = co_await stream_request(host, tab_id, read_request(wait, cursor));
    if (!answer) co_return fail(answer.error());

    std::optional<json::Value> matched;
    if (const json::Value* messages = cdp::member(*answer, "messages");
        messages && messages->is_array()) {
      for (const json::Value& raw : *messages) {
        auto cleaned = clean_stream_message(sent, tab_id, raw);
        if (!cleaned) continue;
        ++checked;
        if (message_matches(wait.match, as_compared(*cleaned, wait.masked))) {
          matched = std::move(*cleaned);
          break;
        }
      }
    }
    const json::Value* cursors = cdp::member(*answer, "cursors");
    if (wait.stream_id) {
      if (cursors && cursors->is_object())
        if (const json::Value* at = cdp::member(*cursors, wait.stream_id->c_str()))
          if (const auto n = cdp::non_negative_integer(*at)) cursor = *n;
    } else {
      cursor = cursors && cursors->is_object() ? *cursors : json::Value::object();
    }

    if (matched) {
      StreamWaitOutcome outcome;
      outcome.matched = true;
      outcome.message = std::move(*matched);
      outcome.waited_ms = elapsed_ms(start);
      co_return outcome;
    }
    const json::Value* more = cdp::member(*answer, "more");
    const bool backlog = more && more->is_boolean() && more->get<bool>();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      StreamWaitOutcome outcome;
      outcome.checked = checked;
      outcome.next_since = wait.stream_id ? cursor : json::Value(nullptr);
      outcome.waited_ms = elapsed_ms(start);
      co_return outcome;
    }
    // A backlog is read at full speed; otherwise the next poll waits for new messages.
    if (backlog) continue;
    pause.expires_after(std::min<Clock::duration>(deadline - now, kWaitPoll));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

json::Value stream_wait_value(const StreamWaitOutcome& outcome) {
  json::Value value = json::Value::object();
  value["matched"] = outcome.matched;
  value["waitedMs"] = outcome.waited_ms;
  if (outcome.matched) {
    value["message"] = outcome.message;
    value["nextSince"] = cdp::member(outcome.message, "n") ? outcome.message["n"] : json::Value(0);
    value["stream"] = cdp::text_member(outcome.message, "stream");
  } else {
    value["checked"] = outcome.checked;
    value["nextSince"] = outcome.next_since;
    value["note"] = kNoMatchNote;
  }
  return value;
}

Async<tools::ToolResult> stream_wait_tool(const tools::ToolCall& call) {
  auto wait = parse_stream_wait(call.args);
  if (wait && call.context.secrets) wait->masked = call.context.secrets->values();
  if (!wait) co_return fail(wait.error());
  const std::string description = describe_stream_match(wait->match);
  auto outcome = co_await wait_for_stream_message(call.host(), call.state().agent_sent_messages(),
                                                  call.tab_id, std::move(*wait));
  if (!outcome) co_return fail(outcome.error());
  std::string label =
      outcome->matched
          ? fmt::format("the message of tab {} that matched {}", call.tab_id, description)
          : fmt::format("the result of waiting in tab {} for {}", call.tab_id, description);
  co_return tools::LabelledValue{std::move(label), stream_wait_value(*outcome)};
}

}  // namespace velkor::streams
