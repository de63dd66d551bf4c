// The probe page server: its fixed page, routing by the request target alone, and a live
// server on loopback that answers each connection once and stops with its handle.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "doctor/probe_server.hpp"
#include "test_runtime.hpp"

namespace velkor::doctor {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

std::string answer_with(std::string_view type, std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

const std::string page = answer_with("text/html; charset=utf-8", kProbePage);
const std::string next = answer_with("text/html", kProbeNextPage);
const std::string ping = answer_with("application/json", kProbePing);

TEST(DoctorProbePage, HasTheSevenLinesTheProbeCountsOn) {
  EXPECT_EQ(kProbePage.size(), 557u);
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = kProbePage.find('\n', start);
    lengths.push_back((end == std::string_view::npos ? kProbePage.size() : end) - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{104, 14, 106, 87, 197, 29, 14}));
  EXPECT_EQ(kProbeNextPage.size(), 45u);
  EXPECT_EQ(kProbePing, "{\"pong\":true}");
}

TEST(DoctorProbePage, OnlyTheTwoExactTargetsLeaveThePage) {
  const std::vector<std::pair<std::string, const std::string*>> cases = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", &page},
      {"GET /next HTTP/1.1\r\nHost: x\r\n\r\n", &next},
      {"POST /api/ping HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", &ping},
      {"GET /next?x=1 HTTP/1.1\r\n\r\n", &page},
      {"GET /api/ping/ HTTP/1.1\r\n\r\n", &page},
      {"GET /NEXT HTTP/1.1\r\n\r\n", &page},
      {"GET", &page},
      {"", &page},
      {" \r\n\t GET   /api/ping HTTP/1.1\r\n\r\n", &ping},
      {"GET\xE3\x80\x80/next HTTP/1.1", &next},  // an ideographic space separates words too
      {"GET /nex", &page},                       // a first read that ends inside the target
  };
  for (const auto& [request, expected] : cases)
    EXPECT_EQ(probe_http_answer(request), *expected) << request;
}

// Writes the request (when there is one), then reads until the server closes.
std::string exchange(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  if (!request.empty())
    asio::write(socket, asio::buffer(request));
  else
    socket.shutdown(tcp::socket::shutdown_send);
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(ec, asio::error::eof);
  return answer;
}

std::uint16_t port_of(const ProbeServer& server) {
  const std::string& address = server.address();
  EXPECT_TRUE(address.starts_with("127.0.0.1:")) << address;
  return static_cast<std::uint16_t>(std::stoi(address.substr(10)));
}

TEST(DoctorProbeServer, AnswersEachConnectionOnceAndClosesIt) {
  testing::Runtime rt;
  auto server = ProbeServer::start(rt.executor());
  ASSERT_TRUE(server) << server.error().text();
  const auto port = port_of(**server);
  EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), page);
  EXPECT_EQ(exchange(port, "GET /next HTTP/1.1\r\n\r\n"), next);
  EXPECT_EQ(exchange(port, ""), page);  // closed without a request: the page all the same
}

TEST(DoctorProbeServer, ServesConnectionsSideBySide) {
  testing::Runtime rt;
  auto server = ProbeServer::start(rt.executor());
  ASSERT_TRUE(server) << server.error().text();
  const auto port = port_of(**server);
  // The first connection stays silent while the second is served.
  asio::io_context io;
  tcp::socket idle(io);
  idle.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  EXPECT_EQ(exchange(port, "POST /api/ping HTTP/1.1\r\n\r\n"), ping);
  asio::write(idle, asio::buffer(std::string("GET /next HTTP/1.1\r\n\r\n")));
  std::string answer;
  boost::system::error_code ec;
  asio::read(idle, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(answer, next);
}

TEST(DoctorProbeServer, StoppingClosesTheListenerAndOpenConnections) {
  testing::Runtime rt;
  auto server = ProbeServer::start(rt.executor());
  ASSERT_TRUE(server) << server.error().text();
  const auto port = port_of(**server);
  asio::io_context io;
  tcp::socket open(io);
  open.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  // The connection is accepted before the stop (an answer to another one shows it).
  EXPECT_EQ(exchange(port, "GET /api/ping HTTP/1.1\r\n\r\n"), ping);
  server->reset();

  std::string rest;
  boost::system::error_code ec;
  asio::read(open, asio::dynamic_buffer(rest), ec);  // ends when the server closes it
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_EQ(rest, "");

  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    tcp::socket late(io);
    late.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    refused = ec == asio::error::connection_refused;
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace velkor::doctor
