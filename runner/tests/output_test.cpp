// Standard output as the program writes it: once a run starts, whoever writes never waits on
// the reader (before, the caller writes), the program's end decides how long to wait, a failure
// is kept for that end (and a reader that went away or a descriptor the caller closed are
// none), and standard error keeps its place after standard output unless a stalled reader
// holds that up.
#include "output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "util/process.hpp"

namespace velkor::runner {
namespace {

using namespace std::chrono_literals;

// The program ignores SIGPIPE, so that a reader that went away fails a write instead of ending
// it; these tests do too.
void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// A reader that takes nothing: what is written is held for it, the writer goes on at once,
// and the end gives up at its deadline with every unwritten byte counted. Once the reader
// comes back, it gets everything in order.
TEST(DescriptorOutput, AReaderThatTakesNothingHoldsUpNoWriter) {
  Pipe pipe;
  ASSERT_GE(::fcntl(pipe.write, F_SETPIPE_SZ, 4096), 0);
  std::string expected;
  {
    DescriptorOutput output(pipe.write);
    std::ostream out(&output);
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) {
      out << i << line << '\n' << std::flush;
      expected += std::to_string(i) + line + "\n";
    }
    // Two hundred kilobytes into a pipe of four, and the writer is here: nothing waited for
    // the reader.
    EXPECT_FALSE(output.finish(std::chrono::steady_clock::now() + 50ms));
    EXPECT_GT(output.unwritten(), expected.size() - 65536);
    EXPECT_EQ(output.failure(), std::nullopt);
    // The reader comes back.
    std::string read;
    while (read.size() < expected.size()) {
      char buffer[65536];
      const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      read.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(output.finish(std::nullopt));
    EXPECT_EQ(output.unwritten(), 0u);
    EXPECT_EQ(read, expected);
  }
}

// The failures a run's end tells, and those it does not: a reader that went away (EPIPE) and a
// descriptor that is not open (EBADF) say nothing; a full device does.
TEST(DescriptorOutput, AFailureIsKeptForTheEndUnlessNobodyWasThereToRead) {
  ignore_broken_pipes();
  struct Case {
    std::string what;
    int fd;
    std::optional<std::error_code> failure;
  };
  Pipe gone;
  ::close(gone.read);
  gone.read = -1;
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // A number no descriptor has.
  const int closed = ::fcntl(full, F_DUPFD_CLOEXEC, 900);
  ASSERT_GE(closed, 0);
  ::close(closed);
  const std::vector<Case> cases = {
      {"a reader that went away", gone.write, std::nullopt},
      {"a closed descriptor", closed, std::nullopt},
      {"a full device", full, std::make_error_code(std::errc::no_space_on_device)},
  };
  for (const Case& c : cases) {
    for (const auto writer : {DescriptorOutput::Writer::beside, DescriptorOutput::Writer::caller}) {
      SCOPED_TRACE(c.what + (writer == DescriptorOutput::Writer::caller ? ", by the caller" : ""));
      DescriptorOutput output(c.fd, writer);
      std::ostream out(&output);
      out << "one line\n" << std::flush;
      out << "and another\n" << std::flush;
      EXPECT_TRUE(output.finish(std::nullopt));
      EXPECT_EQ(output.failure(), c.failure);
      // After a failure the rest is dropped, never written after a gap.
      EXPECT_EQ(output.unwritten(), 0u);
    }
  }
  ::close(full);
}

// A command that only answers writes its answer itself: it is on the descriptor when the flush
// returns. Once a run starts, its writes go beside it again, and a reader that takes nothing
// holds up no writer.
TEST(DescriptorOutput, TheCallerWritesUntilARunAndThenNeverWaits) {
  Pipe pipe;
  ASSERT_GE(::fcntl(pipe.write, F_SETPIPE_SZ, 4096), 0);
  DescriptorOutput output(pipe.write, DescriptorOutput::Writer::caller);
  std::ostream out(&output);
  out << "velkor-test 1.0\n" << std::flush;
  pollfd readable{pipe.read, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 0), 1);
  char buffer[65536];
  ASSERT_EQ(::read(pipe.read, buffer, sizeof buffer), 16);
  EXPECT_EQ(std::string(buffer, 16), "velkor-test 1.0\n");
  EXPECT_EQ(output.unwritten(), 0u);

  output.write_beside();
  const std::string line(1000, 'y');
  for (int i = 0; i < 200; ++i) out << line << '\n' << std::flush;
  EXPECT_FALSE(output.finish(std::chrono::steady_clock::now() + 50ms));
  std::size_t read = 0;
  while (read < 200 * 1001) {
    const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    read += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(output.finish(std::nullopt));
}

// Standard output and standard error reach one terminal in the order they were written; once
// one's reader stalls, the other no longer waits for it.
TEST(DescriptorOutput, TwoStreamsKeepTheirOrderUnlessOneStalls) {
  ignore_broken_pipes();
  Pipe shared;
  {
    DescriptorOutput output(shared.write);
    DescriptorOutput error(shared.write);
    output.keep_in_order_with(error);
    std::ostream out(&output);
    std::ostream err(&error);
    err.tie(&out);
    std::string expected;
    for (int i = 0; i < 50; ++i) {
      out << "out " << i << '\n';
      err << "err " << i << '\n' << std::flush;
      expected += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(output.finish(std::nullopt));
    EXPECT_TRUE(error.finish(std::nullopt));
    ::close(shared.write);
    shared.write = -1;
    EXPECT_EQ(util::read_all_fd(shared.read), expected);
    shared.read = -1;
  }

  Pipe stalled;
  ASSERT_GE(::fcntl(stalled.write, F_SETPIPE_SZ, 4096), 0);
  Pipe other;
  DescriptorOutput output(stalled.write);
  DescriptorOutput error(other.write);
  output.keep_in_order_with(error);
  std::ostream out(&output);
  std::ostream err(&error);
  err.tie(&out);
  out << std::string(65536, 'x') << std::flush;
  err << "still heard\n" << std::flush;
  EXPECT_TRUE(error.finish(std::chrono::steady_clock::now() + 60s));
  char buffer[64] = {};
  ASSERT_EQ(::read(other.read, buffer, sizeof buffer), 12);
  EXPECT_EQ(std::string(buffer, 12), "still heard\n");
  // Let the stalled writer go before the stream's end waits for it.
  ::close(stalled.read);
  stalled.read = -1;
  EXPECT_TRUE(output.finish(std::nullopt));
}

}  // namespace
}  // namespace velkor::runner
