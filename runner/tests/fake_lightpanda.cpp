// A stand-in for the Lightpanda program in tests: "serve --host H --port P [--mode M] [--log F]".
// Modes: serve (answers /json/version and speaks DevTools over a WebSocket at "/"), tcp-only
// (the same, but /json/version answers 404), exit (writes a line to stderr and exits with 3).
// The log file receives the arguments and the telemetry variable, one per line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_devtools.hpp"

namespace asio = boost::asio;
namespace fake = velkor::testing::fake_devtools;
using json = nlohmann::json;

using fake::option;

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
  std::optional<std::string> version;
  if (mode == "serve")
    version = json{{"Browser", "Lightpanda/fake"},
                   {"webSocketDebuggerUrl", "ws://" + host + ":" + std::to_string(port) + "/"}}
                  .dump();
  // Serving ends when the browser is asked to close.
  fake::serve_endpoint(acceptor, version, false, [](fake::WebSocket& ws) {
    return fake::serve_session(ws, [](const std::string& method) {
      fake::Answer answer;
      if (method == "Browser.getVersion")
        answer.result = json{{"product", "Lightpanda/fake"}, {"protocolVersion", "1.3"}};
      else if (method == "Browser.close")
        answer = {json::object(), true};
      return answer;
    });
  });
  return 0;
}
