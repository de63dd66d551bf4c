#pragma once
// Standard output as the program writes it. A write that fails there is no longer lost: the
// stream keeps the first failure, and the program's end tells a reader that went away (a
// closed pipe, `| head -1`), which is no failure of the command, from any other (a full disk,
// /dev/full, a terminal that hung up), which is.
#include <array>
#include <atomic>
#include <optional>
#include <streambuf>
#include <string>
#include <system_error>

namespace velkor::cli {

/// A stream buffer over an open descriptor. It writes what it holds when it is flushed or full,
/// retrying interrupted and partial writes. After the first failure it drops everything: output
/// resumed after a gap would read as whole. One writer at a time.
class DescriptorOutput final : public std::streambuf {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  int fd() const { return fd_; }

  /// The first failed write, unless its reader had gone away (EPIPE); none while every write
  /// went through. Answers what was written so far: flush first.
  std::optional<std::error_code> failure() const;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  // Writes the held bytes; false once a write has failed.
  bool drain();
  void write_all(const char* data, std::size_t size);

  int fd_;
  std::array<char, 8192> held_{};
  std::size_t used_ = 0;
  std::atomic<int> error_{0};
};

/// "could not write to standard output: {reason}", the line standard error gets (after
/// "velkor-test: ") when standard output failed.
std::string output_failure_message(std::error_code error);

}  // namespace velkor::cli
