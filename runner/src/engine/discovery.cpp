#include "engine/discovery.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "util/text.hpp"

namespace velkor::engine {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kAnswerLimit = 262144;

std::string_view strip_brackets(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// Browsers keep the connection open after their answer even when asked to close it, so the
// answer is complete once its Content-Length is in, or a chunked body has its last chunk;
// only an answer that states neither is read until the peer closes.
bool answer_complete(std::string_view answer) {
  const auto blank = answer.find("\r\n\r\n");
  if (blank == std::string_view::npos) return false;
  const std::string head = util::ascii_lower(answer.substr(0, blank + 2));
  const std::string_view body = answer.substr(blank + 4);
  if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    std::size_t i = at + 17;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    std::size_t length = 0;
    bool digits = false;
    while (i < head.size() && head[i] >= '0' && head[i] <= '9' && length < kAnswerLimit) {
      length = length * 10 + static_cast<std::size_t>(head[i] - '0');
      digits = true;
      ++i;
    }
    return digits && body.size() >= length;
  }
  if (head.find("\r\ntransfer-encoding:") != std::string::npos &&
      head.find("chunked") != std::string::npos)
    return body.starts_with("0\r\n\r\n") || body.find("\r\n0\r\n\r\n") != std::string_view::npos;
  return false;
}

asio::awaitable<Result<std::string>> ask(DevtoolsEndpoint endpoint) {
  auto executor = co_await asio::this_coro::executor;
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  asio::ip::tcp::resolver resolver(executor);
  auto got1 = co_await resolver.async_resolve(std::string(strip_brackets(endpoint.host)),
                                              std::to_string(endpoint.port),
                                              asio::as_tuple(asio::use_awaitable));
  auto rec = std::get<0>(std::move(got1));
  auto endpoints = std::get<1>(std::move(got1));
  if (rec) co_return fail(where + ": " + rec.message());
  asio::ip::tcp::socket socket(executor);
  auto got2 = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  auto cec = std::get<0>(std::move(got2));
  auto connected = std::get<1>(std::move(got2));
  (void)connected;
  if (cec) co_return fail(where + ": " + cec.message());
  const std::string request = "GET /json/version HTTP/1.1\r\nHost: " + where +
                              "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  auto got3 = co_await asio::async_write(socket, asio::buffer(request),
                                         asio::as_tuple(asio::use_awaitable));
  auto wec = std::get<0>(std::move(got3));
  auto written = std::get<1>(std::move(got3));
  (void)written;
  if (wec) co_return fail(wec.message());
  std::string answer;
  std::string buffer(16384, '\0');
  while (answer.size() < kAnswerLimit) {
    auto got4 =
        co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(std::move(got4));
    auto n = std::get<1>(std::move(got4));
    answer.append(buffer.data(), std::min(n, kAnswerLimit - answer.size()));
    if (ec == asio::error::eof || answer_complete(answer)) break;
    if (ec == asio::error::interrupted) continue;
    if (ec) co_return fail(ec.message());
  }
  co_return parse_json_version(util::utf8_lossy(answer));
}

}  // namespace

Async<Result<std::string>> fetch_json_version(DevtoolsEndpoint endpoint) {
  auto executor = co_await asio::this_coro::executor;
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  asio::steady_timer timer(executor, std::chrono::seconds(3));
  auto first =
      co_await (ask(std::move(endpoint)) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 1) co_return fail(where + " did not answer /json/version");
  co_return std::get<0>(std::move(first));
}

Result<std::string> parse_json_version(std::string_view answer) {
  const auto line_end = answer.find('\n');
  std::string_view status = answer.substr(0, line_end);
  if (line_end != std::string_view::npos && !status.empty() && status.back() == '\r')
    status.remove_suffix(1);
  // The second white-space separated word of the status line.
  std::string_view code;
  {
    std::size_t i = 0;
    auto space = [](char c) {
      return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    for (int word = 0; word < 2; ++word) {
      while (i < status.size() && space(status[i])) ++i;
      const std::size_t start = i;
      while (i < status.size() && !space(status[i])) ++i;
      if (word == 1) code = status.substr(start, i - start);
    }
  }
  if (code != "200") return fail("/json/version answered " + std::string(status));
  const auto blank = answer.find("\r\n\r\n");
  const std::string_view body = blank == std::string_view::npos ? answer : answer.substr(blank + 4);
  const auto open = body.find('{');
  const auto close = body.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fail("no JSON in /json/version");
  auto parsed = json::parse(body.substr(open, close - open + 1));
  if (!parsed) return fail("/json/version is not JSON: " + parsed.error());
  const nlohmann::json& value = *parsed;
  const auto url = value.find("webSocketDebuggerUrl");
  if (url == value.end() || !url->is_string() || !url->get<std::string>().starts_with("ws://"))
    return fail("/json/version has no webSocketDebuggerUrl");
  return url->get<std::string>();
}

}  // namespace velkor::engine
