/*
 * Answers the probe's HTTP requests from three fixed bodies. Starting binds a loopback listener
 * and spawns an accept loop, which spawns one coroutine per connection; each reads once, has the
 * answer built from what it read, writes it and closes its socket. The loop and the handle share
 * the state by reference count, so the loop can outlast the handle until the posted stop closes
 * the listener and the pending accept fails.
 */
#include "doctor/probe_server.hpp"

#include <fcntl.h>

#include <array>
#include <boost/asio.hpp>
#include <vector>

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::doctor {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The probe finds its controls by the texts Email and Sign in, and looks for /api/ping and the
// console text in the capture, so these must change together. The button type and the onsubmit
// handler keep the form from navigating, which would lose window.__clicked before it is read.
const std::string_view kProbePage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>velkor-test "
    "probe</title></head><body>\n"
    "<h1>Probe</h1>\n"
    "<form onsubmit=\"return false\"><label>Email <input id=\"email\" type=\"email\" "
    "autocomplete=\"username\"></label>\n"
    "<label>Password <input id=\"pw\" type=\"password\" "
    "autocomplete=\"current-password\"></label>\n"
    "<button id=\"go\" type=\"button\" onclick=\"window.__clicked = event.isTrusted; "
    "fetch('/api/ping').then(function (r) { return r.text(); }); console.error('probe console "
    "error');\">Sign in</button></form>\n"
    "<a href=\"/next\">Next page</a>\n"
    "</body></html>";
const std::string_view kProbeNextPage = "<!doctype html><title>next</title><p>Next</p>";
const std::string_view kProbePing = "{\"pong\":true}";

namespace {

constexpr std::size_t kReadSize = 4096;

// The second word of the text, words being separated by runs of Unicode white space.
std::string second_word(std::string_view request) {
  // Converted first because the scan below steps by whole scalars, while a request may hold
  // arbitrary bytes.
  const std::string text = util::utf8_lossy(request);
  std::size_t pos = 0;
  int word = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const bool space = util::is_white_space(util::next_scalar(text, pos));
    if (!space && !in_word) {
      in_word = true;
      start = at;
    } else if (space && in_word) {
      in_word = false;
      // For "GET /next HTTP/1.1" the second word starts at 4 and the space after it is at 9,
      // giving "/next".
      if (++word == 2) return text.substr(start, at - start);
    }
  }
  // A word that runs to the end of the text has no space to close it, so it is counted here.
  if (in_word && ++word == 2) return text.substr(start);
  return {};
}

}  // namespace

std::string probe_http_answer(std::string_view request) {
  const std::string target = second_word(request);
  std::string_view type = "text/html; charset=utf-8";
  std::string_view body = kProbePage;
  // The match is exact: "/next?a=1" gets the login page.
  if (target == "/next") {
    type = "text/html";
    body = kProbeNextPage;
  } else if (target == "/api/ping") {
    type = "application/json";
    body = kProbePing;
  }
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: ";
  answer += type;
  // The length counts bytes, 13 for the ping body.
  answer += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer += body;
  return answer;
}

// Everything of the server lives on one strand: the listener, the connections and stop, so
// that stopping from the probe's task never races an accept or a read.
struct ProbeServer::State {
  explicit State(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), acceptor(strand) {}
  // Must stay declared before the acceptor, which is constructed from it.
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  // Weak, so that a finished connection's socket is freed by its own coroutine; the list only lets
  // stop reach open ones.
  std::vector<std::weak_ptr<tcp::socket>> connections;
  bool stopped = false;
};

namespace {

asio::awaitable<void> serve_probe_page(std::shared_ptr<tcp::socket> socket) {
  std::array<char, kReadSize> buffer{};
  auto [read_error, n] =
      co_await socket->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
  // A failed read counts as an empty request; the write's error is dropped, so a socket closed by
  // stop just ends the coroutine.
  if (read_error) n = 0;
  const std::string answer = probe_http_answer(std::string_view(buffer.data(), n));
  (void)co_await asio::async_write(*socket, asio::buffer(answer),
                                   asio::as_tuple(asio::use_awaitable));
  error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
}

asio::awaitable<void> run_probe_server(std::shared_ptr<ProbeServer::State> state) {
  while (!state->stopped) {
    auto socket = std::make_shared<tcp::socket>(state->strand);
    auto [accept_error] =
        co_await state->acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
    // Stop may have run after the accept completed but before this resumed; such a socket is not
    // in the list, so it is dropped here.
    if (accept_error || state->stopped) break;
    std::erase_if(state->connections, [](const auto& weak) { return weak.expired(); });
    state->connections.push_back(socket);
    asio::co_spawn(state->strand, serve_probe_page(std::move(socket)), asio::detached);
  }
  error_code ignored;
  state->acceptor.close(ignored);
}

}  // namespace

ProbeServer::ProbeServer(std::shared_ptr<State> state, std::string address)
    : state_(std::move(state)), address_(std::move(address)) {}

Result<std::unique_ptr<ProbeServer>> ProbeServer::start(const asio::any_io_executor& executor) {
  auto state = std::make_shared<State>(executor);
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  error_code ec;
  state->acceptor.open(loopback.protocol(), ec);
  // A browser started later must not inherit the listener.
  if (!ec) ::fcntl(state->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  // Each step runs only if the ones before succeeded, so ec keeps the first error.
  if (!ec) state->acceptor.bind(loopback, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  const tcp::endpoint local = state->acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());
  std::string address = local.address().to_string() + ":" + std::to_string(local.port());
  asio::co_spawn(state->strand, run_probe_server(state), asio::detached);
  return std::unique_ptr<ProbeServer>(new ProbeServer(std::move(state), std::move(address)));
}

ProbeServer::~ProbeServer() {
  stop();
}

void ProbeServer::stop() {
  if (!state_) return;
  std::shared_ptr<State> state = std::move(state_);
  // Copied out first, because the lambda's capture empties the local state pointer.
  const auto strand = state->strand;
  asio::post(strand, [state = std::move(state)] {
    state->stopped = true;
    error_code ignored;
    state->acceptor.close(ignored);
    for (const auto& weak : state->connections)
      if (auto socket = weak.lock()) socket->close(ignored);
    state->connections.clear();
  });
}

}  // namespace velkor::doctor
