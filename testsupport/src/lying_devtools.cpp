/*
 * Stands between a DevTools client and a real browser, relaying WebSocket messages both ways and
 * letting a callback replace chosen answers. Each accepted connection opens its own connection to
 * the browser and runs two relay loops. One notes the method of each command under its id; the
 * other uses that note to tell the callback which method an answer belongs to. Everything, the
 * callback included, runs on one background thread.
 */
#include "lying_devtools.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <thread>
#include <unordered_map>

#include "json/value_fwd.hpp"

namespace velkor::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Socket = websocket::stream<beast::tcp_stream>;
using namespace asio::experimental::awaitable_operators;
// Makes each operation return its error code as a value, so a closed connection ends a coroutine
// quietly instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The methods of the commands sent on one connection and not answered yet, by id. Both relay
// directions run on the endpoint's one thread, so no lock is needed.
using Pending = std::unordered_map<std::uint64_t, std::string>;

// Gives nothing for events, for text that did not parse and for ids that are not unsigned
// integers; such messages are relayed but never matched.
std::optional<std::uint64_t> id_of(const json::Value& message) {
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

// The write's result is dropped: a broken connection shows up at the next read, which ends the
// relay.
asio::awaitable<void> send(Socket& to, const std::string& text) {
  to.text(true);
  (void)co_await to.async_write(asio::buffer(text), kTuple);
}

// The program's commands, on to the browser, each method noted under its id.
asio::awaitable<void> to_browser(Socket& program, Socket& browser, Pending& pending) {
  beast::flat_buffer buffer;
  while (true) {
    buffer.clear();
    auto [ec, n] = co_await program.async_read(buffer, kTuple);
    if (ec) co_return;
    std::string text = beast::buffers_to_string(buffer.data());
    const auto command = json::Value::parse(text, nullptr, false);
    // Noted before the command is sent, so the entry is there when the answer comes.
    if (auto id = id_of(command); id && command.contains("method") && command["method"].is_string())
      pending[*id] = command["method"].get<std::string>();
    co_await send(browser, text);
  }
}

// The browser's answers and events, on to the program; an answer the lie takes is replaced.
asio::awaitable<void> to_program(Socket& browser, Socket& program, Pending& pending,
                                 const LyingDevtools::Lie& lie, std::atomic<int>& lies) {
  beast::flat_buffer buffer;
  while (true) {
    buffer.clear();
    auto [ec, n] = co_await browser.async_read(buffer, kTuple);
    if (ec) co_return;
    std::string text = beast::buffers_to_string(buffer.data());
    // Events begin with their method; only answers are looked into.
    std::optional<std::string> replaced;
    // A cheap prefix test spares parsing large events. An answer is matched only if its text
    // begins with exactly this key.
    if (text.starts_with("{\"id\":")) {
      const auto answer = json::Value::parse(text, nullptr, false);
      if (auto id = id_of(answer)) {
        if (const auto it = pending.find(*id); it != pending.end()) {
          replaced = lie(it->second, answer);
          if (replaced) ++lies;
          // Erased after the lie has run, because the lie is handed the method stored in this
          // entry.
          pending.erase(it);
        }
      }
    }
    if (!replaced) {
      co_await send(program, text);
      continue;
    }
    // A replacement is sent as one message per line, so a lie can add events around its answer.
    // For "A\nB", end is 1 and "A" goes out, then at is 2, end is 3 and "B" goes out. An empty
    // replacement sends nothing, so the command stays unanswered.
    for (std::size_t at = 0; at < replaced->size();) {
      const std::size_t end = std::min(replaced->find('\n', at), replaced->size());
      co_await send(program, replaced->substr(at, end - at));
      at = end + 1;
    }
  }
}

struct BrowserAddress {
  std::string host;
  std::string port;
  std::string target;
};

BrowserAddress parse_browser_url(const std::string& url) {
  // "ws://host:port/path"
  const std::string rest = url.substr(url.find("//") + 2);
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  return {authority.substr(0, colon), authority.substr(colon + 1), rest.substr(slash)};
}

}  // namespace

struct LyingDevtools::State {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  BrowserAddress browser;
  Lie lie;
  // Atomic because the relay thread counts while the test thread reads.
  std::atomic<int> lies{0};
  std::thread thread;

  asio::awaitable<void> relay(asio::ip::tcp::socket accepted) {
    Socket program(std::move(accepted));
    // Zero lifts Beast's message size limit, since DevTools answers such as screenshots can be
    // very large.
    program.read_message_max(0);
    if (auto [ec] = co_await program.async_accept(kTuple); ec) co_return;
    Socket browser_side(co_await asio::this_coro::executor);
    browser_side.read_message_max(0);
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [rec, found] = co_await resolver.async_resolve(browser.host, browser.port, kTuple);
    if (rec) co_return;
    if (auto [cec, at] =
            co_await beast::get_lowest_layer(browser_side).async_connect(found, kTuple);
        cec)
      co_return;
    if (auto [hec] = co_await browser_side.async_handshake(browser.host + ":" + browser.port,
                                                           browser.target, kTuple);
        hec)
      co_return;
    // Kept per connection, as two clients may use the same ids.
    Pending pending;
    // When either direction ends, the other is cancelled, and both sockets close as this coroutine
    // returns. The operator waits for both loops, so the locals they refer to outlive them.
    co_await (to_browser(program, browser_side, pending) ||
              to_program(browser_side, program, pending, lie, lies));
  }

  asio::awaitable<void> serve() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, relay(std::move(socket)), asio::detached);
    }
  }
};

LyingDevtools::LyingDevtools(std::string browser_url, Lie lie) : state_(std::make_unique<State>()) {
  // The address and the lie are set before the thread starts; after that the relays read them
  // without a lock.
  state_->browser = parse_browser_url(browser_url);
  state_->lie = std::move(lie);
  asio::co_spawn(state_->io, state_->serve(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

LyingDevtools::~LyingDevtools() {
  // Stopping first lets run() return; the join must come before State is destroyed, since the
  // thread uses its io.
  state_->io.stop();
  state_->thread.join();
}

// The path only makes the address look like a browser's; relay() accepts any target.
std::string LyingDevtools::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) +
         "/devtools/browser/lying";
}

int LyingDevtools::lies_told() const {
  return state_->lies.load();
}

// Builds a failed reply for a Lie to return. It copies the id so that the client can match it to
// its command; the answer must therefore hold one, as those passed to a Lie do.
std::string LyingDevtools::error_answer(const json::Value& answer, const std::string& message) {
  return json::Value{{"id", answer["id"]}, {"error", {{"code", -32000}, {"message", message}}}}
      .dump();
}

}  // namespace velkor::testing
