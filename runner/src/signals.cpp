#include "signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace velkor::runner {
namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only lock-free atomics and a non-blocking pipe: the handler may touch nothing else.
std::atomic<int> noted_first{0};
std::atomic<int> noted_count{0};
std::atomic<std::int64_t> noted_first_ns{0};
std::atomic<std::int64_t> noted_end_at_once_ns{0};
// 0 while the run's outcome is open, the first signal noted while it was, or -1 once the run
// settled its outcome with none: one word, so that the handler and the settling agree on which
// came first.
std::atomic<int> outcome_state{0};
std::atomic<int> wake_write_fd{-1};
std::atomic<int> wake_read_fd{-1};
std::once_flag held_once;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Never 0, which means "not yet".
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 1;
}

void note_signal(int signal) {
  const int saved_errno = errno;
  const std::int64_t now = monotonic_ns();
  const int before = noted_count.fetch_add(1);
  int none = 0;
  noted_first.compare_exchange_strong(none, signal);
  std::int64_t unset = 0;
  noted_first_ns.compare_exchange_strong(unset, now);
  none = 0;
  outcome_state.compare_exchange_strong(none, signal);
  if (before > 0 || signal == SIGHUP) {
    unset = 0;
    noted_end_at_once_ns.compare_exchange_strong(unset, now);
  }
  // A full pipe loses the byte, never the count: the watch reads the record too.
  if (const int fd = wake_write_fd.load(); fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

std::optional<std::chrono::steady_clock::time_point> time_of(std::int64_t ns) {
  if (ns == 0) return std::nullopt;
  // steady_clock is CLOCK_MONOTONIC on Linux.
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns - 1));
}

}  // namespace

void hold_interrupt_signals() {
  std::call_once(held_once, [] {
    // Without a pipe nothing could wake the run's watch: the signals keep their default action.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_read_fd.store(fds[0]);
    wake_write_fd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = note_signal;
    // Interrupted system calls go on: every signal is only noted here.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kHeldSignals) ::sigaction(signal, &action, nullptr);
  });
}

void release_interrupt_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kHeldSignals) ::sigaction(signal, &action, nullptr);
  if (const int first = noted_first.load(); first != 0) ::raise(first);
}

int interrupt_wake_descriptor() {
  const int fd = wake_read_fd.load();
  return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int settle_outcome() {
  int open = 0;
  if (outcome_state.compare_exchange_strong(open, -1)) return 0;
  return std::max(open, 0);
}

bool interrupted_before_outcome() {
  return outcome_state.load() > 0;
}

bool outcome_told_uninterrupted() {
  return outcome_state.load() < 0;
}

InterruptRecord interrupt_record() {
  InterruptRecord record;
  record.first_signal = noted_first.load();
  record.count = noted_count.load();
  record.first_at = time_of(noted_first_ns.load());
  record.end_at_once_at = time_of(noted_end_at_once_ns.load());
  return record;
}

std::optional<std::chrono::steady_clock::time_point> output_wait_limit(
    std::chrono::steady_clock::time_point waiting_since) {
  const InterruptRecord record = interrupt_record();
  if (!record.first_at) return std::nullopt;
  auto limit = std::max(*record.first_at, waiting_since) + kEndAtOnceLimit;
  if (record.end_at_once_at)
    limit = std::min(limit, *record.end_at_once_at + kEndAtOnceLimit - 2 * kLastWords);
  return limit;
}

}  // namespace velkor::runner
