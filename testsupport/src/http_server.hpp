#pragma once
// A loopback HTTP/1.1 server for tests: serves fixture pages from memory or a folder on
// 127.0.0.1 with an ephemeral port. Two instances give two origins.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkor::testing {

/// One part of a streamed answer: sent after waiting `after` (from the part before).
struct Chunk {
  std::chrono::milliseconds after{0};
  std::string data;
};

struct Response {
  Response() = default;
  Response(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body,
           std::chrono::milliseconds delay = {})
      : status(status), headers(std::move(headers)), body(std::move(body)), delay(delay) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  ///< Content-Type defaults by path
  std::string body;
  std::chrono::milliseconds delay{0};  ///< waits this long before answering
  /// When not empty, the body is sent in these parts (chunked transfer encoding), each after
  /// its wait, and `body` is not used: an event stream or a slowly streamed fetch.
  std::vector<Chunk> chunks;
};

/// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  ///< names in lower case
  std::string body;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Serves `response` for this path (query ignored); replaces an earlier route.
  void route(const std::string& path, Response response);
  /// Shorthand: 200 with the body, Content-Type from the path's extension.
  void page(const std::string& path, std::string body);
  /// A handler computes the answer for a path.
  void handle(const std::string& path, std::function<Response(const SeenRequest&)> handler);
  /// Files below `root` are served for paths no route names.
  void serve_folder(std::filesystem::path root);
  /// WebSocket connections to this path are accepted (with the first sub-protocol asked for)
  /// and every message is sent back as it came (text or binary).
  void websocket_echo(const std::string& path);

  std::uint16_t port() const;
  /// "http://127.0.0.1:<port>"
  std::string origin() const;
  /// origin() + path
  std::string url(const std::string& path) const;

  /// Every request received so far, in order.
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::testing
