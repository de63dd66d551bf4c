#pragma once
// The browser contexts of the tests: each test runs in a context of its own, made ahead during
// the test before it (the context, then its blank tab, then that tab's setup, each at a quiet
// moment of the running test), and the context of a test that ended is frozen and closed at the
// next one's first quiet moment. The host's operations on the tests' contexts (`HeadlessHost`'s,
// from create_test_context to close_retired_contexts) are defined with the making in
// context_ahead.cpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "headless/headless_host.hpp"

namespace velkor::headless {

/// One context being made ahead, shared by its maker and the next test, which takes it or
/// gives it up.
struct ContextAhead {
  explicit ContextAhead(boost::asio::any_io_executor executor)
      : made(executor, 1), go_on(std::move(executor), HeadlessHost::kContextStagesAhead) {}
  std::mutex mutex;
  bool done = false;       ///< the browser answered (or failed) every command
  bool abandoned = false;  ///< the next test stopped waiting; the maker disposes of the context
  std::optional<std::string> context;
  std::optional<MadeTab> target;
  /// When the running test's last quiet moment ends: a stage goes on within it while it lasts.
  std::chrono::steady_clock::time_point quiet_until{};
  /// One signal, sent once done is set; a buffered channel, so a signal sent before the next
  /// test waits for it is not lost.
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  Signal made;
  /// The signals for the making's later stages (the blank tab, then its setup), one each: sent
  /// at later quiet moments of the running test, or all when the next test takes the context.
  Signal go_on;
};

}  // namespace velkor::headless
