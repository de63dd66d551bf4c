#include "engine/discovery.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "util/own_strand.hpp"
#include "util/text.hpp"

namespace velkor::engine {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kAnswerLimit = 262144;

std::string_view strip_brackets(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

using Parser = http::response_parser<http::string_body>;

// The status line as the answer's text has it: up to the first line feed, without its CR.
std::string_view status_line_of(std::string_view answer) {
  const auto line_end = answer.find('\n');
  std::string_view status = answer.substr(0, line_end);
  if (line_end != std::string_view::npos && !status.empty() && status.back() == '\r')
    status.remove_suffix(1);
  return status;
}

// Status 200, then the stretch from the body's first "{" to its last "}" as JSON.
Result<std::string> read_answer(std::string_view status, std::string_view body) {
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
  const auto open = body.find('{');
  const auto close = body.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fail("no JSON in /json/version");
  auto parsed = velkor::json::parse(body.substr(open, close - open + 1));
  if (!parsed) return fail("/json/version is not JSON: " + parsed.error().text());
  const json::Value& value = *parsed;
  const auto url = value.find("webSocketDebuggerUrl");
  if (url == value.end() || !url->is_string() || !url->get<std::string>().starts_with("ws://"))
    return fail("/json/version has no webSocketDebuggerUrl");
  return url->get<std::string>();
}

// Hands the parser the bytes it has not taken yet. False once they are not an HTTP answer it
// can read (or one past the size limit): the text is then read leniently as a whole.
bool feed(Parser& parser, std::string_view raw, std::size_t& fed) {
  while (fed < raw.size() && !parser.is_done()) {
    boost::system::error_code ec;
    const std::size_t used = parser.put(asio::buffer(raw.data() + fed, raw.size() - fed), ec);
    fed += used;
    if (ec == http::error::need_more) return true;
    if (ec) return false;
    if (used == 0) return true;
  }
  return true;
}

// A socket connected to the endpoint; a failure names the endpoint (`where`).
asio::awaitable<Result<asio::ip::tcp::socket>> connect_to(const DevtoolsEndpoint& endpoint,
                                                          const std::string& where) {
  auto executor = co_await asio::this_coro::executor;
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
  co_return std::move(socket);
}

// The browser's answer to /json/version, read up to its end, and the address in it. Browsers
// keep the connection open after their answer even when asked to close it, so the answer ends
// where HTTP says it does (its Content-Length, the last chunk); only an answer that states
// neither is read until the peer closes.
asio::awaitable<Result<std::string>> read_version_answer(asio::ip::tcp::socket& socket) {
  Parser parser;
  parser.eager(true);
  parser.header_limit(static_cast<std::uint32_t>(kAnswerLimit));
  parser.body_limit(kAnswerLimit);
  std::string raw;
  std::size_t fed = 0;
  bool readable = true;
  std::string buffer(16384, '\0');
  while (raw.size() < kAnswerLimit) {
    auto got4 =
        co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    auto ec = std::get<0>(std::move(got4));
    auto n = std::get<1>(std::move(got4));
    raw.append(buffer.data(), std::min(n, kAnswerLimit - raw.size()));
    if (readable) {
      readable = feed(parser, raw, fed);
      if (readable && parser.is_done()) break;
    }
    if (ec == asio::error::eof) break;
    if (ec == asio::error::interrupted) continue;
    if (ec) co_return fail(ec.message());
  }
  if (readable && !parser.is_done() && parser.got_some()) {
    boost::system::error_code ec;
    parser.put_eof(ec);
  }
  const std::string text = util::utf8_lossy(raw);
  if (readable && parser.is_done())
    co_return read_answer(status_line_of(text), util::utf8_lossy(parser.get().body()));
  co_return parse_json_version(text);
}

asio::awaitable<Result<std::string>> ask(DevtoolsEndpoint endpoint) {
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  auto socket = co_await connect_to(endpoint, where);
  if (!socket) co_return fail(std::move(socket.error()));
  const std::string request = "GET /json/version HTTP/1.1\r\nHost: " + where +
                              "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  auto got3 = co_await asio::async_write(*socket, asio::buffer(request),
                                         asio::as_tuple(asio::use_awaitable));
  auto wec = std::get<0>(std::move(got3));
  auto written = std::get<1>(std::move(got3));
  (void)written;
  if (wec) co_return fail(wec.message());
  co_return co_await read_version_answer(*socket);
}

}  // namespace

Async<Result<std::string>> fetch_json_version(DevtoolsEndpoint endpoint) {
  auto executor = co_await asio::this_coro::executor;
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  asio::steady_timer timer(executor, std::chrono::seconds(3));
  auto raced = util::on_own_strand(ask(std::move(endpoint)) ||
                                   timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  auto first = co_await std::move(raced);
  if (first.index() == 1) co_return fail(where + " did not answer /json/version");
  co_return std::get<0>(std::move(first));
}

Result<std::string> parse_json_version(std::string_view answer) {
  const auto blank = answer.find("\r\n\r\n");
  return read_answer(status_line_of(answer),
                     blank == std::string_view::npos ? answer : answer.substr(blank + 4));
}

}  // namespace velkor::engine
