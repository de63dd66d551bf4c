// A stand-in browser for the doctor's probe, started as Chrome ("--remote-debugging-port=0 …":
// it announces "DevTools listening on ws://…" on stderr) or as Lightpanda ("serve --host H
// --port P"). "--version" or "version" prints a version line. FAKE_ENGINE_MODE picks how it
// misbehaves:
//   silent  never opens a port and never ends on its own
//   exit    writes a line to stderr and exits with 1 at once
//   drop    answers /json/version, then closes every WebSocket handshake
//   crash   speaks DevTools until Browser.getVersion is answered, then dies on the next command
// As a server started by a test ("--remote-debugging-port=0" too) it prints its line and
// serves until killed.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake_devtools.hpp"

namespace asio = boost::asio;
namespace fake = velkor::testing::fake_devtools;
using json = nlohmann::json;

using fake::option;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--version" || a == "version") {
      std::cout << "FakeEngine 1.0\n";
      return 0;
    }
  }
  const char* mode_env = std::getenv("FAKE_ENGINE_MODE");
  const std::string mode = mode_env ? mode_env : "crash";
  if (mode == "exit") {
    std::cerr << "fake engine: cannot start here\n";
    return 1;
  }
  if (mode == "silent") {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  const bool lightpanda = !args.empty() && args[0] == "serve";
  const std::string host = lightpanda ? option(args, "--host", "127.0.0.1") : "127.0.0.1";
  const auto port =
      static_cast<unsigned short>(lightpanda ? std::stoi(option(args, "--port", "0")) : 0);
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address(host), port});
  const std::string ws_url = "ws://" + host + ":" +
                             std::to_string(acceptor.local_endpoint().port()) +
                             "/devtools/browser/fake";
  if (!lightpanda) std::cerr << "DevTools listening on " << ws_url << std::endl;

  const std::string version =
      json{{"Browser", "FakeEngine/1.0"}, {"webSocketDebuggerUrl", ws_url}}.dump();
  fake::serve_endpoint(acceptor, version, mode == "drop", [](fake::WebSocket& ws) {
    bool answered_version = false;
    fake::serve_session(ws, [&](const std::string& method) {
      // A crash: no answer, no closing handshake, the process is simply gone.
      if (answered_version) std::_Exit(1);
      fake::Answer answer;
      if (method == "Browser.getVersion") {
        answer.result = json{{"product", "FakeEngine/1.0"}, {"protocolVersion", "1.3"}};
        answered_version = true;
      }
      return answer;
    });
    return false;
  });
}
