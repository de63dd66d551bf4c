#pragma once
// The DevTools side of the stand-in browsers that tests start as child programs: an HTTP
// endpoint that reads one request per connection and either upgrades it to a DevTools
// WebSocket or answers /json/version, and the command loop of one WebSocket session. Each
// stand-in says only how it answers; the wire handling is here. Header-only, so that a
// stand-in program needs nothing but Boost and nlohmann.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velkor::testing::fake_devtools {

namespace asio = boost::asio;
namespace beast = boost::beast;
using WebSocket = beast::websocket::stream<asio::ip::tcp::socket>;

/// The value after `name` in a stand-in's arguments ("--port 9222"), or `fallback`.
inline std::string option(const std::vector<std::string>& args, const std::string& name,
                          std::string fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return fallback;
}

/// How a stand-in answers one command: its result, or none for "UnknownMethod"; `last` ends
/// the session after the reply.
struct Answer {
  std::optional<nlohmann::json> result;
  bool last = false;
};

/// Answers the session's commands one by one with `answer(method)` until the peer goes or an
/// answer is the last; true in that second case.
template <typename AnswerFn>
bool serve_session(WebSocket& ws, AnswerFn&& answer) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (true) {
    buffer.clear();
    ws.read(buffer, ec);
    if (ec) return false;
    const auto request =
        nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (!request.is_object()) continue;
    const Answer a = answer(request.value("method", std::string()));
    nlohmann::json reply = {{"id", request.value("id", 0)}};
    if (a.result)
      reply["result"] = *a.result;
    else
      reply["error"] = {{"code", -32601}, {"message", "UnknownMethod"}};
    ws.text(true);
    ws.write(asio::buffer(reply.dump()), ec);
    if (a.last) return true;
  }
}

/// Serves connections one at a time: a WebSocket upgrade goes to `on_session` (which answers
/// true to stop serving), /json/version gets `version_body` (a 404 when there is none), and
/// every other target a 404. With `refuse_upgrades` a handshake is closed unanswered.
template <typename OnSession>
void serve_endpoint(asio::ip::tcp::acceptor& acceptor,
                    const std::optional<std::string>& version_body, bool refuse_upgrades,
                    OnSession&& on_session) {
  namespace http = beast::http;
  while (true) {
    asio::ip::tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket);
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) continue;
    if (beast::websocket::is_upgrade(request)) {
      if (refuse_upgrades) continue;
      WebSocket ws(std::move(socket));
      ws.accept(request, ec);
      if (!ec && on_session(ws)) return;
      continue;
    }
    http::response<http::string_body> response;
    if (version_body && request.target() == "/json/version") {
      response.result(http::status::ok);
      response.body() = *version_body;
    } else {
      response.result(http::status::not_found);
    }
    response.prepare_payload();
    http::write(socket, response, ec);
  }
}

}  // namespace velkor::testing::fake_devtools
