#pragma once
// A blocking HTTP GET for tests that check what a loopback server or a browser answers.
#include <string>

namespace velkor::testing {

struct HttpReply {
  int status = 0;
  std::string body;
};

/// GET http://127.0.0.1:<port><target>; throws on a connection failure.
HttpReply http_get(int port, const std::string& target);

}  // namespace velkor::testing
