/*
 * Makes one HTTP/1.1 GET on a new loopback connection and blocks until the whole reply is read. No
 * call here takes an error code, so Asio and Beast throw on failure and the caller gets the
 * exception.
 */
#include "http_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velkor::testing {
namespace asio = boost::asio;
namespace http = boost::beast::http;

HttpReply http_get(int port, const std::string& target) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  return {static_cast<int>(res.result_int()), res.body()};
}

}  // namespace velkor::testing
