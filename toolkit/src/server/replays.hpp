#pragma once
// The saved-test replays that are running, and what each shares with its controller (the app,
// the command line's interrupt) while it runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/run_secrets.hpp"
#include "util/notifier.hpp"

namespace velkor::server {

/// What the controller of a replay (the app, the command line's interrupt) and the replay share
/// while it runs. Every flag is atomic; the replay reads them, and sets only `waiting` and
/// takes `one_step`.
struct ReplayFlags {
  std::atomic<bool> stop{false};  ///< the user stopped the replay
  /// The signal that stopped it (the command line's interrupt), set before `stop`; 0 when a
  /// person did.
  std::atomic<int> stop_signal{0};
  std::atomic<std::uint32_t> slow_motion_ms{0};  ///< delay before each action, 0 to 5000
  std::atomic<bool> paused{false};
  std::atomic<bool> start_paused{false};  ///< the replay was created paused
  std::atomic<bool> waiting{false};       ///< a step is held at the pause gate
  std::atomic<bool> one_step{false};      ///< lets one paused step through
  util::Notifier wake;                    ///< rung after the controller changes a flag
};

/// Why the replay stopped, as its run tells it: "stopped by the user", or "interrupted by
/// SIGINT" (SIGTERM, SIGHUP) when the command line's interrupt stopped it.
std::string replay_stop_text(const ReplayFlags& flags);

/// Work the controller of a replay wants started at the replay's first quiet moment, when the
/// browser has nothing of the test's to do: its first pause by the run's own rules (an action's
/// mark pause, the settle before an error check), or the end of its first step when no pause
/// came sooner. The command line has the browser close the test before's context and make the
/// next test's then. The work runs once, on the task that reached the moment, and must not
/// block; it may set the work for the next quiet moment (the command line's next stage).
class FirstQuietWork {
 public:
  using Clock = std::chrono::steady_clock;
  void set(std::function<void()> work);
  /// Runs the work the first time; later calls, and calls with no work set, do nothing.
  /// `until`: when the moment ends (a pause's end; a step's end is over at once), which the
  /// work reads as `quiet_until` while it runs and after.
  void run(Clock::time_point until);
  /// The end of the last quiet moment reached; the clock's epoch before the first.
  Clock::time_point quiet_until() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> work_;
  Clock::time_point until_{};
};

/// A replay of a saved test that is running: "play-" and a random id, the test's id, and the
/// flags, secrets and first-quiet-moment work shared with its controller.
struct ReplayControl {
  std::string replay_id;
  std::string test_id;
  std::shared_ptr<ReplayFlags> flags = std::make_shared<ReplayFlags>();
  std::shared_ptr<RunSecrets> secrets = std::make_shared<RunSecrets>();
  std::shared_ptr<FirstQuietWork> first_quiet = std::make_shared<FirstQuietWork>();
};

/// The replays running now, by replay id.
class RunningReplays {
 public:
  void insert(std::shared_ptr<const ReplayControl> control);
  void remove(std::string_view replay_id);
  /// Whether a replay of the test is running.
  bool contains_test(std::string_view test_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const ReplayControl>, std::less<>> running_;
};

}  // namespace velkor::server
