#pragma once
// The probe's own web page on the loopback interface: a small login form, a second page and an
// endpoint that answers a fetch, so that every engine can be tried without a network. Not a
// general web server: one read per connection, routed by the request target alone, always
// "200 OK", then the connection is closed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/page_host.hpp"
#include "util/result.hpp"

namespace velkor::doctor {

/// The probe page: a login form with an e-mail field "email" and a password field "pw", a
/// "Sign in" button "go" whose click records whether it was trusted in window.__clicked,
/// fetches /api/ping and writes "probe console error" to the console, and a link to /next.
extern const std::string_view kProbePage;
/// The page at /next.
extern const std::string_view kProbeNextPage;
/// The answer of /api/ping.
extern const std::string_view kProbePing;

/// The whole HTTP answer to a connection whose first read gave `request`: the second word of
/// the text picks /next, /api/ping or (for anything else, and for no second word) the page.
std::string probe_http_answer(std::string_view request);

/// A running probe page server. Releasing the handle (or stop) closes the listener and every
/// connection still open, so nothing of it outlives the probe.
class ProbeServer {
 public:
  /// Binds 127.0.0.1 on a port the system chooses and starts accepting on the runtime of
  /// `executor`; the system's error text when the listener cannot be bound or its address read.
  static Result<std::unique_ptr<ProbeServer>> start(const boost::asio::any_io_executor& executor);

  ~ProbeServer();
  ProbeServer(const ProbeServer&) = delete;
  ProbeServer& operator=(const ProbeServer&) = delete;

  /// "127.0.0.1:{port}", as the listener's socket address is written.
  const std::string& address() const { return address_; }
  /// Stops accepting and closes the open connections; later calls do nothing.
  void stop();

  struct State;

 private:
  explicit ProbeServer(std::shared_ptr<State> state, std::string address);
  std::shared_ptr<State> state_;
  std::string address_;
};

}  // namespace velkor::doctor
