// A stand-in for the Lightpanda program in tests: "serve --host H --port P [--mode M] [--log F]".
// Modes: serve (answers /json/version and speaks DevTools over a WebSocket at "/"), tcp-only
// (the same, but /json/version answers 404), exit (writes a line to stderr and exits with 3).
// The log file receives the arguments and the telemetry variable, one per line.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using json = nlohmann::json;

namespace {

std::string option(const std::vector<std::string>& args, const std::string& name, std::string fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return fallback;
}

// Serves one DevTools WebSocket session; true when the browser was asked to close.
bool serve_devtools(websocket::stream<asio::ip::tcp::socket>& ws) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (true) {
    buffer.clear();
    ws.read(buffer, ec);
    if (ec) return false;
    const json request = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (!request.is_object()) continue;
    json reply = {{"id", request.value("id", 0)}};
    const std::string method = request.value("method", "");
    if (method == "Browser.getVersion") {
      reply["result"] = {{"product", "Lightpanda/fake"}, {"protocolVersion", "1.3"}};
    } else if (method == "Browser.close") {
      reply["result"] = json::object();
    } else {
      reply["error"] = {{"code", -32601}, {"message", "UnknownMethod"}};
    }
    ws.text(true);
    ws.write(asio::buffer(reply.dump()), ec);
    if (method == "Browser.close") return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = option(args, "--mode", "serve");
  const std::string log = option(args, "--log", "");
  if (!log.empty()) {
    std::ofstream out(log);
    for (const auto& a : args) out << a << "\n";
    const char* telemetry = std::getenv("LIGHTPANDA_DISABLE_TELEMETRY");
    out << "LIGHTPANDA_DISABLE_TELEMETRY=" << (telemetry ? telemetry : "") << "\n";
  }
  if (args.empty() || args[0] != "serve") {
    std::cerr << "usage: lightpanda serve --host H --port P\n";
    return 2;
  }
  if (mode == "exit") {
    std::cerr << "fake lightpanda: refusing to serve\n";
    return 3;
  }
  const std::string host = option(args, "--host", "127.0.0.1");
  const auto port = static_cast<unsigned short>(std::stoi(option(args, "--port", "0")));
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address(host), port});
  while (true) {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) continue;
    if (websocket::is_upgrade(request)) {
      websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
      ws.accept(request, ec);
      if (ec) continue;
      if (serve_devtools(ws)) return 0;
      continue;
    }
    http::response<http::string_body> response;
    if (mode == "serve" && request.target() == "/json/version") {
      response.result(http::status::ok);
      response.body() = json{{"Browser", "Lightpanda/fake"},
                             {"webSocketDebuggerUrl", "ws://" + host + ":" + std::to_string(port) + "/"}}
                            .dump();
    } else {
      response.result(http::status::not_found);
    }
    response.prepare_payload();
    http::write(socket, response, ec);
  }
}
