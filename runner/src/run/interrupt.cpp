#include "run/interrupt.hpp"

#include <pthread.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "engine/command_queue.hpp"
#include "server/state.hpp"

namespace velkor::run {

namespace {

void stop_current_replay(CliRunContext& context) {
  std::lock_guard lock(context.mutex);
  if (context.current && context.current->flags) {
    context.current->flags->stop.store(true);
    context.current->flags->wake.notify();
  }
}

// Kills what is left of the launched browser and removes its profile, for at most a second.
void take_browser_down(const CliRunContext& context) {
  if (const int group = context.engine_group.load(); group > 0) ::kill(-group, SIGKILL);
  if (context.engine_profile.empty()) return;
  // SIGKILL is delivered, not awaited: a browser process may still be writing into its profile
  // for a few milliseconds, and a removal that races it leaves the folder behind. Try until
  // nothing is left, for a bounded time.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code removed;
    std::filesystem::remove_all(context.engine_profile, removed);
    std::error_code exists_error;
    if (!std::filesystem::exists(context.engine_profile, exists_error) && !exists_error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The browser goes first: every command the running test still waits for fails at once, the
// test ends as stopped (its stop was asked before), and the run writes its reports, junit.xml
// and run_end on its ordinary way, on the runtime's threads. A browser the run launched is
// killed, so that closing it later costs no wait; one it only reached is the user's and keeps
// running. Should the ordinary way not end in time, a thread of its own ends the program:
// nothing here runs in a signal handler (Asio's only notes the signal and wakes the runtime).
void end_at_once(const std::shared_ptr<CliRunContext>& context) {
  if (const auto connection = context->connection.lock())
    engine::close_connection(*connection, "the run is ending at once (interrupted)");
  if (const int group = context->engine_group.load(); group > 0) ::kill(-group, SIGKILL);
  try {
    std::thread([context] {
      pthread_setname_np(pthread_self(), "velkor-end-now");
      std::this_thread::sleep_for(kEndAtOnceLimit);
      take_browser_down(*context);
      std::_Exit(2);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread there is no deadline to keep: the program ends now.
    take_browser_down(*context);
    std::_Exit(2);
  }
}

}  // namespace

boost::asio::awaitable<void> watch_interrupt(std::shared_ptr<CliRunContext> context) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::system::error_code ec;
  boost::asio::signal_set signals(executor);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    signals.add(signal, ec);
    if (ec) co_return;
  }
  // The watch lasts as long as the program: a signal while the run ends is taken here, and
  // never ends the program before its reports are written.
  while (true) {
    const int signal =
        co_await signals.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return;
    int none = 0;
    const bool again = !context->interrupted.compare_exchange_strong(none, signal);
    stop_current_replay(*context);
    // A terminal that hung up takes no answer, and a second signal means "now".
    if ((again || signal == SIGHUP) && !context->ending.exchange(true)) end_at_once(context);
  }
}

std::string interrupt_reason(int signal) {
  return signal == SIGHUP ? "interrupted (SIGHUP)" : "interrupted (Ctrl-C or SIGTERM)";
}

}  // namespace velkor::run
