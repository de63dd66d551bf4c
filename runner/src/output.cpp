#include "output.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace velkor::runner {

namespace {

using Clock = std::chrono::steady_clock;

// How long a stream waits for the other one's writer to get on before it writes anyway: a
// reader that stalls one stream must not silence the other.
constexpr std::chrono::milliseconds kOrderWait{250};

// A write of nothing to a regular file means no room: the same failure as ENOSPC.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : ENOSPC;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

// What the stream and its writer thread share. The stream joins its writer when it goes, so
// the queue outlives the thread.
struct DescriptorOutput::Queue {
  Queue(int fd, bool beside) : fd(fd), beside(beside) {}

  struct Chunk {
    std::string bytes;
    std::uint64_t peer_mark = 0;  ///< the peer's handed-over total when this was handed over
  };

  const int fd;
  /// Whether a writer thread writes (else the caller does, in hand_over).
  std::atomic<bool> beside;
  /// The stream to keep in order with; set before either is written to.
  std::weak_ptr<const Queue> peer;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> chunks;
  std::size_t waiting_bytes = 0;
  bool writing = false;
  bool stopping = false;
  std::optional<std::thread> writer;
  std::atomic<std::uint64_t> handed{0};
  std::atomic<std::uint64_t> done{0};  ///< written or dropped
  std::atomic<std::int64_t> write_started_ns{0};
  std::atomic<int> error{0};
  /// More than kMaxWaiting bytes waited: what came after was dropped, what waited is written.
  std::atomic<bool> overflowed{false};

  bool idle_locked() const { return chunks.empty() && !writing; }

  // Whether bytes handed over up to `mark` are written (or will never be), or the writer has
  // been stuck in one write for longer than the order is worth.
  bool reached(std::uint64_t mark) const {
    if (done.load() >= mark || error.load() != 0 || overflowed.load()) return true;
    const std::int64_t started = write_started_ns.load();
    return started != 0 &&
           Clock::now().time_since_epoch() - std::chrono::nanoseconds(started) > kOrderWait;
  }

  void wait_for_peer(std::uint64_t mark) const {
    const auto other = peer.lock();
    if (!other) return;
    while (!other->reached(mark)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::uint64_t peer_handed() const {
    const auto other = peer.lock();
    return other ? other->handed.load() : 0;
  }

  void drop_locked(std::size_t bytes) { done.fetch_add(bytes); }

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return !chunks.empty() || stopping; });
      if (chunks.empty()) return;
      Chunk chunk = std::move(chunks.front());
      chunks.pop_front();
      waiting_bytes -= chunk.bytes.size();
      writing = true;
      lock.unlock();
      wait_for_peer(chunk.peer_mark);
      int failed = error.load();
      if (failed == 0) {
        write_started_ns.store(Clock::now().time_since_epoch().count());
        failed = write_all(fd, chunk.bytes.data(), chunk.bytes.size());
        write_started_ns.store(0);
      }
      lock.lock();
      if (failed != 0 && error.load() == 0) error.store(failed);
      done.fetch_add(chunk.bytes.size());
      writing = false;
      if (error.load() != 0) {
        for (const Chunk& dropped : chunks) drop_locked(dropped.bytes.size());
        chunks.clear();
        waiting_bytes = 0;
      }
      changed.notify_all();
    }
  }

  // The caller writes the bytes itself, in order after what the peer was handed before.
  void write_here_locked(std::unique_lock<std::mutex>& lock, const std::string& bytes,
                         std::uint64_t mark) {
    writing = true;
    lock.unlock();
    wait_for_peer(mark);
    write_started_ns.store(Clock::now().time_since_epoch().count());
    const int failed = write_all(fd, bytes.data(), bytes.size());
    write_started_ns.store(0);
    lock.lock();
    if (failed != 0 && error.load() == 0) error.store(failed);
    done.fetch_add(bytes.size());
    writing = false;
    changed.notify_all();
  }

  // Queues the bytes for the writer, started on the first call; without a thread the caller
  // writes them itself.
  void hand_over(std::string bytes) {
    const std::size_t size = bytes.size();
    // Read before this stream's own total grows: the two marks never wait on each other.
    const std::uint64_t mark = peer_handed();
    std::unique_lock lock(mutex);
    handed.fetch_add(size);
    if (error.load() != 0 || overflowed.load()) {
      drop_locked(size);
      return;
    }
    if (!writer && !beside.load()) {
      write_here_locked(lock, bytes, mark);
      return;
    }
    if (waiting_bytes + size > kMaxWaiting) {
      overflowed.store(true);
      drop_locked(size);
      return;
    }
    if (!writer) {
      try {
        writer.emplace([this] {
          pthread_setname_np(pthread_self(), "velkor-output");
          run();
        });
      } catch (const std::system_error&) {
        write_here_locked(lock, bytes, mark);
        return;
      }
    }
    chunks.push_back({std::move(bytes), mark});
    waiting_bytes += size;
    changed.notify_all();
  }

  bool finish(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex);
    const auto finished = [&] { return idle_locked(); };
    if (!deadline) {
      changed.wait(lock, finished);
      return true;
    }
    return changed.wait_until(lock, *deadline, finished);
  }
};

DescriptorOutput::DescriptorOutput(int fd, Writer writer)
    : fd_(fd), queue_(std::make_shared<Queue>(fd, writer == Writer::beside)) {}

void DescriptorOutput::write_beside() {
  std::lock_guard lock(held_mutex_);
  hand_over_locked();
  queue_->beside.store(true);
}

void DescriptorOutput::keep_in_order_with(DescriptorOutput& other) {
  queue_->peer = other.queue_;
  other.queue_->peer = queue_;
}

DescriptorOutput::~DescriptorOutput() {
  finish(std::nullopt);
  std::optional<std::thread> writer;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    writer = std::move(queue_->writer);
    queue_->writer.reset();
  }
  queue_->changed.notify_all();
  if (writer && writer->joinable()) writer->join();
}

std::optional<std::error_code> DescriptorOutput::failure() const {
  const int error = queue_->error.load();
  if (error == EPIPE || error == EBADF) return std::nullopt;
  if (error != 0) return std::error_code(error, std::generic_category());
  if (queue_->overflowed.load()) return std::make_error_code(std::errc::no_buffer_space);
  return std::nullopt;
}

bool DescriptorOutput::finish(std::optional<std::chrono::steady_clock::time_point> deadline) {
  {
    std::lock_guard lock(held_mutex_);
    hand_over_locked();
  }
  return queue_->finish(deadline);
}

std::uint64_t DescriptorOutput::unwritten() const {
  const std::uint64_t handed = queue_->handed.load();
  const std::uint64_t done = queue_->done.load();
  return handed > done ? handed - done : 0;
}

void DescriptorOutput::hand_over_locked() {
  if (used_ == 0) return;
  std::string bytes(held_.data(), used_);
  used_ = 0;
  queue_->hand_over(std::move(bytes));
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  std::lock_guard lock(held_mutex_);
  if (used_ == held_.size()) hand_over_locked();
  held_[used_++] = traits_type::to_char_type(ch);
  // The writer never sees a failure: it is kept here for the program's end, and the stream
  // stays usable so that every writer behaves the same whatever happened before.
  return ch;
}

std::streamsize DescriptorOutput::xsputn(const char* data, std::streamsize size) {
  const auto count = static_cast<std::size_t>(size);
  std::lock_guard lock(held_mutex_);
  if (used_ + count <= held_.size()) {
    std::memcpy(held_.data() + used_, data, count);
    used_ += count;
    return size;
  }
  hand_over_locked();
  if (count <= held_.size()) {
    std::memcpy(held_.data(), data, count);
    used_ = count;
  } else {
    queue_->hand_over(std::string(data, count));
  }
  return size;
}

int DescriptorOutput::sync() {
  std::lock_guard lock(held_mutex_);
  hand_over_locked();
  return 0;
}

std::string output_failure_message(std::error_code error) {
  if (error == std::errc::no_buffer_space)
    return fmt::format(
        "could not write to standard output: its reader took nothing while {} MiB waited",
        DescriptorOutput::kMaxWaiting >> 20);
  return "could not write to standard output: " + error.message();
}

std::string output_given_up_message(std::uint64_t bytes) {
  return fmt::format(
      "standard output was not read to its end after the interrupt: its last {} bytes were "
      "given up",
      bytes);
}

void keep_standard_descriptors_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: the ones below are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace velkor::runner
