#include "run/interrupt.hpp"

#include <pthread.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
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

void stop_replay(server::ReplayControl& control, int signal) {
  if (!control.flags) return;
  // The signal first: whoever sees the stop reads why.
  control.flags->stop_signal.store(signal);
  control.flags->stop.store(true);
  control.flags->wake.notify();
}

void stop_current_replay(CliRunContext& context, int signal) {
  std::lock_guard lock(context.mutex);
  if (context.current) stop_replay(*context.current, signal);
}

// Kills what is left of the launched browser and removes its profile, for at most a second.
void take_browser_down(CliRunContext& context) {
  if (const int group = context.engine_group.load(); group > 0) ::kill(-group, SIGKILL);
  std::filesystem::path profile;
  {
    std::lock_guard lock(context.mutex);
    profile = context.engine_profile;
  }
  if (profile.empty()) return;
  // SIGKILL is delivered, not awaited: a browser process may still be writing into its profile
  // for a few milliseconds, and a removal that races it leaves the folder behind. Try until
  // nothing is left, for a bounded time.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code removed;
    std::filesystem::remove_all(profile, removed);
    std::error_code exists_error;
    if (!std::filesystem::exists(profile, exists_error) && !exists_error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The browser goes first: every command the running test still waits for fails at once, the
// test ends as stopped (its stop was asked before), and the run writes its reports, junit.xml
// and run_end on its ordinary way, on the runtime's threads. A browser the run launched is
// killed, so that closing it later costs no wait; one it only reached is the user's and keeps
// running. Should the ordinary way not end in time, a thread of its own ends the program:
// nothing here runs in a signal handler (that only notes the signal and wakes this watch).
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

void take_signal(const std::shared_ptr<CliRunContext>& context, int signal) {
  // The run has told its outcome (run_end is decided, or written): nothing is left to stop, and
  // an end at once would only risk ending a program that is closing well with another code.
  if (runner::outcome_told_uninterrupted()) return;
  int none = 0;
  const bool again = !context->interrupted.compare_exchange_strong(none, signal);
  stop_current_replay(*context, signal);
  // No test will run on a browser that is still starting: its start is cut short.
  if (context->engine_starting.load())
    if (const int group = context->engine_group.load(); group > 0) ::kill(-group, SIGKILL);
  // A terminal that hung up takes no answer, and a second signal means "now".
  if ((again || signal == SIGHUP) && !context->ending.exchange(true)) end_at_once(context);
}

}  // namespace

boost::asio::awaitable<void> watch_interrupt(std::shared_ptr<CliRunContext> context) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The program holds the signals from its first instant; where nothing does (a run inside a
  // test program), there is nothing to watch, and the signals keep their default action.
  const int fd = runner::interrupt_wake_descriptor();
  if (fd < 0) co_return;
  boost::asio::posix::stream_descriptor wake(executor, fd);
  // The watch lasts as long as the program's runtime: a signal while the run ends is taken
  // here, and never ends the program before its reports are written. Each byte is one signal,
  // those noted before the watch began first.
  std::array<unsigned char, 16> bytes{};
  while (true) {
    boost::system::error_code ec;
    const std::size_t n = co_await wake.async_read_some(
        boost::asio::buffer(bytes), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::interrupted || ec == boost::asio::error::would_block) continue;
    if (ec) co_return;
    for (std::size_t i = 0; i < n; ++i) take_signal(context, bytes[i]);
  }
}

int interrupt_signal(const CliRunContext& context) {
  if (const int signal = context.interrupted.load()) return signal;
  return runner::interrupt_record().first_signal;
}

int settle_run_outcome(const CliRunContext& context) {
  if (const int noted = runner::settle_outcome()) return noted;
  // Where the program holds no signals (a run inside a test program), only the context knows.
  return context.interrupted.load();
}

void note_engine_group(CliRunContext& context, int group) {
  context.engine_group.store(group);
  if (interrupt_signal(context) && group > 0) ::kill(-group, SIGKILL);
}

void watch_replay(CliRunContext& context, std::shared_ptr<server::ReplayControl> control) {
  std::lock_guard lock(context.mutex);
  context.current = std::move(control);
  // The watch stops the current replay under this lock after noting the signal: one of the two
  // sees the other.
  if (const int signal = context.interrupted.load(); signal && context.current)
    stop_replay(*context.current, signal);
}

boost::asio::awaitable<void> wait_for_beside_work(const CliRunContext& context,
                                                  std::chrono::milliseconds limit) {
  // Looked at again this often, so that an end at once that comes meanwhile is not held up.
  constexpr auto kLook = std::chrono::milliseconds(100);
  if (!context.server) co_return;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!context.ending.load() && std::chrono::steady_clock::now() < until) {
    if (co_await context.server->beside_work_done(kLook)) co_return;
  }
}

std::string interrupt_reason(int signal) {
  return signal == SIGHUP ? "interrupted (SIGHUP)" : "interrupted (Ctrl-C or SIGTERM)";
}

}  // namespace velkor::run
