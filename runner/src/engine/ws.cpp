#include "engine/ws.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <utility>

#include "engine/cdp_connection.hpp"
#include "engine/ws_url.hpp"
#include "util/own_strand.hpp"

namespace velkor::engine::detail {

// The completion of a write the writer task starts, marked as a continuation of that task: a
// message the socket takes at once then resumes the writer on this thread. Unmarked, the first
// write of each message counted as new work, and its completion woke the other runtime thread
// (out of its wait for the socket, through the reactor's interrupt) on every command.
template <class Handler>
struct WriterContinuation {
  Handler handler;
  void operator()(boost::system::error_code ec, std::size_t written) {
    std::move(handler)(ec, written);
  }
  friend bool asio_handler_is_continuation(WriterContinuation*) { return true; }
};

}  // namespace velkor::engine::detail

// The writer's completion carries the executor, allocator and cancellation slot of the handler
// it wraps.
template <template <typename, typename> class Associator, typename Handler,
          typename DefaultCandidate>
struct boost::asio::associator<Associator, velkor::engine::detail::WriterContinuation<Handler>,
                               DefaultCandidate> : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const velkor::engine::detail::WriterContinuation<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const velkor::engine::detail::WriterContinuation<Handler>& h,
                  const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

namespace velkor::engine {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

using WsStream = websocket::stream<beast::tcp_stream>;

constexpr std::size_t kSocketBuffer = 131072;

// One whole message written to the socket, resumed as a continuation of the writer.
Async<std::tuple<error_code, std::size_t>> write_message(WsStream& ws, asio::const_buffer text) {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  return asio::async_initiate<decltype(token), void(error_code, std::size_t)>(
      [&ws, text](auto handler) {
        ws.async_write(text, detail::WriterContinuation<decltype(handler)>{std::move(handler)});
      },
      token);
}

asio::awaitable<void> cdp_writer_task(std::shared_ptr<CommandQueue> queue,
                                      std::shared_ptr<WsStream> ws,
                                      std::weak_ptr<CdpConnection> weak) {
  while (true) {
    std::optional<std::string> text = co_await queue->pop();
    if (!text) break;
    auto [ec, written] = co_await write_message(*ws, asio::buffer(*text));
    (void)written;
    if (ec) {
      // The commands still queued are dropped with the queue: the close fails their waits
      // now instead of at their answer limit.
      queue->close_receiver();
      if (auto connection = weak.lock())
        close_connection(*connection, "the DevTools connection failed: " + ec.message());
      break;
    }
  }
  queue->close_receiver();
  (void)co_await ws->async_close(websocket::close_code::none, asio::as_tuple(asio::use_awaitable));
}

// How much of one message a read asks the socket for at a time.
constexpr std::size_t kMessageReadChunk = std::size_t{1} << 20;
// How much of a message too long to read is kept: an answer's id comes first.
constexpr std::size_t kOversizedHead = 4096;

// One message as the reader met it: whole in the buffer, or too long, with only its first
// bytes kept; or the read's failure.
struct IncomingMessage {
  error_code error;
  bool oversized = false;
  std::string head;
};

// Reads one message into `buffer`, at most `limit` bytes of it. A longer one is still read to
// its end, so that the next message starts where it should, but what it holds is let go of as
// it comes: one answer of any length costs at most the limit.
Async<IncomingMessage> read_message(WsStream& ws, beast::flat_buffer& buffer, std::size_t limit) {
  IncomingMessage message;
  std::size_t size = 0;
  do {
    auto [ec, n] =
        co_await ws.async_read_some(buffer, kMessageReadChunk, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      message.error = ec;
      co_return message;
    }
    size += n;
    if (size > limit && !message.oversized) {
      message.oversized = true;
      const auto data = buffer.cdata();
      message.head.assign(static_cast<const char*>(data.data()),
                          std::min(data.size(), kOversizedHead));
    }
    if (message.oversized) buffer.clear();
  } while (!ws.is_message_done());
  co_return message;
}

asio::awaitable<void> cdp_reader_loop(std::shared_ptr<WsStream> ws,
                                      std::weak_ptr<CdpConnection> weak, std::size_t limit) {
  beast::flat_buffer buffer;
  std::string reason;
  while (true) {
    buffer.clear();
    IncomingMessage message = co_await read_message(*ws, buffer, limit);
    if (const error_code ec = message.error) {
      if (ec == websocket::error::closed || ec == asio::error::eof ||
          ec == beast::http::error::end_of_stream)
        reason = "the browser closed the DevTools connection";
      else
        reason = "the DevTools connection failed: " + ec.message();
      break;
    }
    if (!ws->got_text()) continue;
    auto connection = weak.lock();
    if (!connection) co_return;
    if (message.oversized) {
      drop_oversized_message(*connection, message.head, limit);
      continue;
    }
    const auto data = buffer.cdata();
    dispatch_cdp_message(connection,
                         std::string_view(static_cast<const char*>(data.data()), data.size()));
  }
  if (auto connection = weak.lock()) close_connection(*connection, reason);
}

// How connecting and the handshake ended: `timed_out` when the deadline passed first.
struct OpenStep {
  error_code error;
  bool timed_out = false;
};

// Finds the endpoint, connects and upgrades, on the socket's strand. The stream's expiry closes
// the socket from a handler on that strand, and the stream is not safe to touch from two
// threads: a close made from the caller's thread while the expiry closed it too could free the
// socket's state twice. The resolver's race with the deadline is on the strand for the same
// reason: the loser is cancelled from the thread where the winner ended.
Async<OpenStep> open_on_strand(std::shared_ptr<WsStream> ws, std::string host, std::string port,
                               std::string host_header, std::string target,
                               std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  asio::steady_timer timer(executor, deadline);
  auto resolving = resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable)) ||
                   timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto resolved = co_await std::move(resolving);
  if (resolved.index() == 1) co_return OpenStep{{}, true};
  auto found = std::get<0>(std::move(resolved));
  if (const auto rec = std::get<0>(found)) co_return OpenStep{rec, false};
  const auto endpoints = std::get<1>(std::move(found));
  auto& tcp = beast::get_lowest_layer(*ws);
  // The stream's expiry shows as a time-out or as a cancelled operation, depending on the step.
  auto ended = [&](const error_code& ec) {
    return OpenStep{ec,
                    ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline};
  };
  tcp.expires_at(deadline);
  auto connected = co_await tcp.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  if (const auto cec = std::get<0>(connected)) co_return ended(cec);
  error_code ignored;
  tcp.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  tcp.socket().set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
  tcp.expires_at(deadline);
  auto shook =
      co_await ws->async_handshake(host_header, target, asio::as_tuple(asio::use_awaitable));
  if (const auto hec = std::get<0>(shook)) {
    tcp.close();
    co_return ended(hec);
  }
  tcp.expires_never();
  ws->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                 websocket::stream_base::none(), false});
  co_return OpenStep{};
}

}  // namespace

Async<Result<std::shared_ptr<CdpConnection>>> connect_devtools(std::string url,
                                                               ConnectOptions options) {
  const auto limit_ms = options.handshake_limit.count();
  auto timed_out = [&] {
    return fail("the DevTools endpoint " + url + " did not answer the WebSocket handshake within " +
                std::to_string(limit_ms) + " ms");
  };
  auto failed = [&](const std::string& why) {
    return fail("could not connect to the DevTools endpoint " + url + ": " + why);
  };
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return failed(parsed.error().text());

  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + options.handshake_limit;
  // The socket lives on a strand: its reader and writer tasks may run on either runtime thread.
  auto ws = std::make_shared<WsStream>(asio::make_strand(executor));
  // The reader bounds each message itself (read_message): past the stream's own limit the
  // stream would end the whole connection over one answer.
  ws->read_message_max(0);
  ws->auto_fragment(false);
  ws->write_buffer_bytes(kSocketBuffer);
  ws->set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  auto opening = util::awaited_on(
      ws->get_executor(), open_on_strand(ws, parsed->host, parsed->port, parsed->host_header,
                                         parsed->target, deadline));
  const OpenStep opened = co_await std::move(opening);
  if (opened.timed_out) co_return timed_out();
  if (opened.error) co_return failed(opened.error.message());

  auto created = new_cdp_connection(executor);
  asio::co_spawn(
      ws->get_executor(),
      cdp_writer_task(created.queue, ws, std::weak_ptr<CdpConnection>(created.connection)),
      asio::detached);
  asio::co_spawn(ws->get_executor(),
                 cdp_reader_loop(ws, std::weak_ptr<CdpConnection>(created.connection),
                                 options.max_incoming_message),
                 asio::detached);
  co_return created.connection;
}

}  // namespace velkor::engine
