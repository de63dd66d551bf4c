/*
 * Holds what a replay and its controller share, each store behind its own mutex. A controller
 * leaves work with `set`, and the replay's task collects and starts it with `run`.
 */
#include "server/replays.hpp"

#include <algorithm>

#include "util/process.hpp"

namespace velkor::server {

std::string replay_stop_text(const ReplayFlags& flags) {
  const int signal = flags.stop_signal.load();
  if (signal <= 0) return "stopped by the user";
  return "interrupted by " + util::signal_name(signal);
}

void FirstQuietWork::set(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_ = std::move(work);
}

void FirstQuietWork::run(Clock::time_point until) {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    until_ = until;
    // The swap leaves `work_` empty, so a second `run` starts nothing.
    work.swap(work_);
  }
  // Called with the mutex released: the work may call `set` or `quiet_until`, which lock it again.
  if (work) work();
}

FirstQuietWork::Clock::time_point FirstQuietWork::quiet_until() const {
  std::lock_guard lock(mutex_);
  return until_;
}

void RunningReplays::insert(std::shared_ptr<const ReplayControl> control) {
  if (!control) return;
  std::lock_guard lock(mutex_);
  // The same replay id inserted twice keeps the later control.
  running_[control->replay_id] = std::move(control);
}

void RunningReplays::remove(std::string_view replay_id) {
  std::lock_guard lock(mutex_);
  if (auto it = running_.find(replay_id); it != running_.end()) running_.erase(it);
}

bool RunningReplays::contains_test(std::string_view test_id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(running_.begin(), running_.end(),
                     [&](const auto& entry) { return entry.second->test_id == test_id; });
}

}  // namespace velkor::server
