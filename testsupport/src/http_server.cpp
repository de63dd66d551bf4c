/*
 * Runs a small HTTP server on one background thread, with each connection handled by its own
 * coroutine. The accept loop starts a session per socket; a session reads requests in turn, has
 * each recorded and matched to a route or a folder file, then sends the result whole or in chunks.
 * WebSocket upgrades on registered paths leave that loop for an echo. Tests change routes and read
 * recorded requests from their own threads, so those tables sit behind one mutex.
 */
#include "http_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace velkor::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Compares the end of the path only and falls back to HTML, so "/" and "/settings" are served as
// pages. The caller must cut off the query first: "/a.js?v=1" would not match ".js".
std::string content_type_for(const std::string& path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() &&
           path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "text/html; charset=utf-8";
}

}  // namespace

struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Guards routes, folder, seen and echo_paths, which the server thread and test threads share. It
  // is held only for short lookups and copies, never across a co_await.
  mutable std::mutex mutex;
  std::map<std::string, std::function<Response(const SeenRequest&)>> routes;
  std::optional<std::filesystem::path> folder;
  std::vector<SeenRequest> seen;
  std::set<std::string> echo_paths;

  bool echoes(const std::string& path) {
    std::lock_guard lock(mutex);
    return echo_paths.contains(path);
  }

  asio::awaitable<void> echo(tcp::socket socket, http::request<http::string_body> req) {
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    beast::error_code ec;
    // A client that asks for sub-protocols gets the first one it named, as it requires.
    std::string protocol(req[http::field::sec_websocket_protocol]);
    // "chat, superchat" gives "chat". Without a comma find returns npos and the whole value stays;
    // without the header the text is empty and no protocol is sent back.
    protocol = protocol.substr(0, protocol.find(','));
    if (!protocol.empty()) {
      ws.set_option(beast::websocket::stream_base::decorator(
          [protocol](beast::websocket::response_type& res) {
            res.set(http::field::sec_websocket_protocol, protocol);
          }));
    }
    co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Replies in the kind just received, so binary messages do not come back as text.
      ws.text(ws.got_text());
      co_await ws.async_write(buffer.data(), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // async_read appends to the buffer, so without this the next echo would repeat the earlier
      // messages.
      buffer.consume(buffer.size());
    }
  }

  // Sends the parts of a streamed answer with chunked transfer encoding.
  asio::awaitable<bool> stream(tcp::socket& socket, http::response<http::empty_body>& head,
                               const std::vector<Chunk>& chunks) {
    beast::error_code ec;
    // Only the header goes through the serializer; the chunks are framed by hand below, so that
    // each can be written after its own wait.
    head.chunked(true);
    http::response_serializer<http::empty_body> serializer(head);
    co_await http::async_write_header(socket, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    for (const Chunk& chunk : chunks) {
      if (chunk.after.count() > 0) {
        asio::steady_timer timer(socket.get_executor(), chunk.after);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      co_await asio::async_write(socket, http::make_chunk(asio::buffer(chunk.data)),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
    }
    // The zero-length chunk marks the end of the body; without it the client would see a cut-off
    // answer.
    co_await asio::async_write(socket, http::make_chunk_last(),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // Records the request before looking anything up, so requests that end in a 404 are recorded
  // too. A route wins over a folder file of the same path.
  Response answer(const SeenRequest& req) {
    std::string path = req.target.substr(0, req.target.find('?'));
    std::function<Response(const SeenRequest&)> handler;
    std::optional<std::filesystem::path> root;
    {
      // The handler is copied out and called after the lock is released, so it may itself call
      // route() or requests() without a deadlock. It runs on the server's only thread: while it
      // blocks, no other connection is served.
      std::lock_guard lock(mutex);
      seen.push_back(req);
      if (auto it = routes.find(path); it != routes.end()) handler = it->second;
      root = folder;
    }
    if (handler) return handler(req);
    // Any path containing ".." skips the folder and gets the 404, even a plain name such as
    // "/a..b".
    if (root && path.find("..") == std::string::npos) {
      // The leading slash is dropped because joining an absolute path would replace the root:
      // "/css/a.css" becomes root / "css/a.css".
      std::ifstream in(*root / path.substr(1), std::ios::binary);
      if (in) {
        std::ostringstream buf;
        buf << in.rdbuf();
        return Response{200, {}, buf.str(), {}};
      }
    }
    return Response{404, {{"Content-Type", "text/plain"}}, "not found", {}};
  }

  asio::awaitable<void> session(tcp::socket socket) {
    // Lives as long as the connection, since a read may already take in bytes of the next request.
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request<http::string_body> req;
      co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      const std::string target(req.target());
      // Echo connections are not recorded among the requests. An upgrade request for another path
      // is answered like an ordinary one.
      if (beast::websocket::is_upgrade(req) && echoes(target.substr(0, target.find('?')))) {
        co_await echo(std::move(socket), std::move(req));
        co_return;
      }
      SeenRequest seen_req;
      seen_req.method = std::string(req.method_string());
      seen_req.target = std::string(req.target());
      for (const auto& field : req) {
        std::string name(field.name_string());
        // Lower case lets tests look headers up whatever spelling the client used. When a name is
        // repeated, the last value stays.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen_req.headers[name] = std::string(field.value());
      }
      seen_req.body = req.body();
      Response r = answer(seen_req);
      if (r.delay.count() > 0) {
        // The wait suspends this session alone; other connections go on being served.
        asio::steady_timer timer(socket.get_executor(), r.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (!r.chunks.empty()) {
        http::response<http::empty_body> head{static_cast<http::status>(r.status), req.version()};
        bool typed = false;
        for (const auto& [k, v] : r.headers) {
          head.insert(k, v);
          if (beast::iequals(k, "content-type")) typed = true;
        }
        if (!typed) head.set(http::field::content_type, "text/event-stream");
        head.set(http::field::cache_control, "no-store");
        // A streamed answer is the last on its connection, which closes when the session returns.
        head.keep_alive(false);
        co_await stream(socket, head, r.chunks);
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
      bool has_type = false;
      for (const auto& [k, v] : r.headers) {
        // insert keeps repeated names, so a route can send several Set-Cookie headers; set would
        // leave only the last.
        res.insert(k, v);
        if (beast::iequals(k, "content-type")) has_type = true;
      }
      if (!has_type)
        res.set(http::field::content_type,
                content_type_for(seen_req.target.substr(0, seen_req.target.find('?'))));
      // Keeps the browser from reusing a stored copy, so a reload reaches the server again. It
      // replaces a Cache-Control given by the route.
      res.set(http::field::cache_control, "no-store");
      res.body() = std::move(r.body);
      res.keep_alive(req.keep_alive());
      // Computes Content-Length from the body, so it must follow the body's assignment.
      res.prepare_payload();
      co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, which port() reads back from the acceptor. The socket
  // is listening before the constructor returns, so a test can connect at once.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Queued before the thread starts, because run() returns as soon as it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpServer::~HttpServer() {
  // Makes run() return without finishing open sessions or waits; the join then ensures nothing
  // uses impl_ when it is freed.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void HttpServer::websocket_echo(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->echo_paths.insert(path);
}

void HttpServer::route(const std::string& path, Response response) {
  // The closure keeps its own response and returns a copy per request, so the session can move the
  // body out of that copy.
  handle(path, [response](const SeenRequest&) { return response; });
}

void HttpServer::page(const std::string& path, std::string body) {
  route(path, Response{200, {}, std::move(body), {}});
}

void HttpServer::handle(const std::string& path,
                        std::function<Response(const SeenRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

void HttpServer::serve_folder(std::filesystem::path root) {
  std::lock_guard lock(impl_->mutex);
  impl_->folder = std::move(root);
}

std::uint16_t HttpServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string HttpServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::string HttpServer::url(const std::string& path) const {
  return origin() + path;
}

std::vector<SeenRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace velkor::testing
