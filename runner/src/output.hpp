#pragma once
// Standard output and standard error as the program writes them. In a run, whoever writes never
// waits on a reader: what a stream is given is handed to a writer thread of its own, so that a
// reader that stalls (a pipe nobody reads) holds up neither the run nor its files, and the
// program's end decides how long to wait for it. A command that only answers (the version, the
// help, a listing) writes its answer itself, and is spared starting the thread. A write that
// fails is no longer lost: the stream keeps the first failure, and the program's end tells a
// reader that went away (a closed pipe, `| head -1`) or a descriptor the caller closed, which
// are no failure of the command, from any other (a full disk, /dev/full, a terminal that hung
// up), which is.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <system_error>

namespace velkor::runner {

/// A stream buffer over an open descriptor. It hands what it holds to its writer thread when it
/// is flushed or full; the thread writes it in order, retrying interrupted and partial writes.
/// After the first failure everything is dropped: output resumed after a gap would read as
/// whole. So is what comes once more than kMaxWaiting bytes wait for the writer. Several
/// threads may write to it at once.
class DescriptorOutput final : public std::streambuf {
 public:
  /// The most bytes that wait for a reader before the rest is given up.
  static constexpr std::size_t kMaxWaiting = 16u << 20;

  /// Who writes what the stream is given: its writer thread, or, until `write_beside`, the
  /// thread that hands it over (a command that only answers and ends waits for its reader
  /// anyway, and is spared starting a thread).
  enum class Writer : bool { beside, caller };

  explicit DescriptorOutput(int fd, Writer writer = Writer::beside);
  /// Waits until everything handed over is written.
  ~DescriptorOutput() override;
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  int fd() const { return fd_; }

  /// From now on what the stream is given is written by its writer thread: before a command
  /// whose work must never wait on a reader (a run) writes anything.
  void write_beside();

  /// Keeps the two streams in the order they were given their bytes, as one terminal that
  /// shows both expects: what one was handed before the other's next bytes reaches its reader
  /// first, unless that one's writer is stuck on a stalled reader. Before either is written to.
  void keep_in_order_with(DescriptorOutput& other);

  /// The first failed write, unless its reader had gone away (EPIPE) or the descriptor is not
  /// open (EBADF); `no_buffer_space` when more than kMaxWaiting bytes waited for the reader.
  /// None while every write went through. Answers what was written so far: `finish` first.
  std::optional<std::error_code> failure() const;

  /// Hands over what is held and waits until the writer wrote everything, or until `deadline`.
  /// True when nothing is left to write (dropped bytes count as done).
  bool finish(std::optional<std::chrono::steady_clock::time_point> deadline);

  /// Bytes handed over that are not written yet.
  std::uint64_t unwritten() const;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  struct Queue;
  void hand_over_locked();

  int fd_;
  std::shared_ptr<Queue> queue_;
  std::mutex held_mutex_;
  std::array<char, 8192> held_{};
  std::size_t used_ = 0;
};

/// "could not write to standard output: {reason}", the line standard error gets (after
/// "velkor-test: ") when standard output failed.
std::string output_failure_message(std::error_code error);

/// The line (after "velkor-test: ") that gives up the last `bytes` of standard output, which its
/// reader did not take within the end's limit after an interrupt.
std::string output_given_up_message(std::uint64_t bytes);

/// Opens /dev/null on each standard descriptor the caller closed (`<&- >&- 2>&-`), so that the
/// program's own files never take their numbers and what it writes there goes nowhere, as the
/// caller asked.
void keep_standard_descriptors_open();

}  // namespace velkor::runner
