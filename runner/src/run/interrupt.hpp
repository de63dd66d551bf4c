#pragma once
// The console's Ctrl-C (and SIGTERM, SIGHUP) during a run, from the program's first instant to
// its last: the first stops what runs now (the browser's start, the running replay) and the run
// reports the tests after it as skipped; a second, or a hang-up, ends the run at once with its
// reports.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "signals.hpp"

namespace velkor::engine {
class CdpConnection;
}

namespace velkor::server {
struct ReplayControl;
class ServerState;
}  // namespace velkor::server

namespace velkor::run {

/// The run's state shared with the interrupt watch: the replay that runs now, if any.
struct CliRunContext {
  std::shared_ptr<server::ServerState> server;
  std::mutex mutex;
  std::shared_ptr<server::ReplayControl> current;
  /// The engine's DevTools connection, its launched browser's process group (0 with --cdp-url,
  /// and again once the run closes the browser itself) and profile folder: an end at once takes
  /// them down. The group is known from the moment the browser's process is spawned; the
  /// profile, set once the browser is up, is read and written under `mutex`.
  std::weak_ptr<engine::CdpConnection> connection;
  std::atomic<int> engine_group{0};
  std::filesystem::path engine_profile;
  /// The browser is being started: any interrupt takes it down, since no test will run on it.
  std::atomic<bool> engine_starting{false};
  /// The first signal that interrupted the run, 0 before one; read between test runs.
  std::atomic<int> interrupted{0};
  /// The run ends at once: its browser went down on the run's own order, so a test it cut short
  /// was stopped, and its lost connection is no engine failure.
  std::atomic<bool> ending{false};
};

using runner::kEndAtOnceLimit;

/// Watches SIGINT, SIGTERM and SIGHUP for the run, including those the program noted before
/// the watch began (runner::hold_interrupt_signals). The first SIGINT or SIGTERM sets the
/// context's `interrupted`, stops the running replay (saying which signal stopped it) and takes
/// down a browser that is still starting. A second one, or SIGHUP at any time, also ends the run
/// at once: the DevTools connection is closed and the launched browser killed (a reached one is
/// left running), so that what the test still waits for fails at once and the run finishes its
/// reports, junit.xml and run_end its usual way, for the tests that ended; after
/// kEndAtOnceLimit the program ends anyway. Later signals change nothing, and neither does any
/// signal once the run has told its outcome uninterrupted.
boost::asio::awaitable<void> watch_interrupt(std::shared_ptr<CliRunContext> context);

/// The signal that interrupted the run: the one the watch took, or one the program noted that
/// the watch has not taken yet; 0 before any.
int interrupt_signal(const CliRunContext& context);

/// Settles the run's outcome as its end decides it, and answers the signal that interrupted the
/// run before that moment (0 when none did). A signal that comes later finds the outcome told:
/// it changes neither run_end nor the exit code.
int settle_run_outcome(const CliRunContext& context);

/// Records the launched browser's process group, as soon as it is spawned; a browser spawned
/// after an interrupt is taken down at once.
void note_engine_group(CliRunContext& context, int group);

/// Makes the replay the current one, seen by the watch; a replay that starts after an interrupt
/// is stopped at once.
void watch_replay(CliRunContext& context, std::shared_ptr<server::ReplayControl> control);

/// How long a test's end, and the run's, wait for the work beside the runs: far more than it
/// takes (a picture takes tens of milliseconds).
inline constexpr std::chrono::seconds kBesideWorkLimit{10};

/// Waits, at most `limit`, until no work goes on beside the runs (the pictures a test stores
/// compactly, its report written again with their sizes); at once when the run ends at once,
/// also when that comes during the wait.
boost::asio::awaitable<void> wait_for_beside_work(const CliRunContext& context,
                                                  std::chrono::milliseconds limit);

/// The skip reason of the test runs after an interrupt by `signal`.
std::string interrupt_reason(int signal);

}  // namespace velkor::run
