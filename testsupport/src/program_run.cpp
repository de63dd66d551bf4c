/*
 * Starts a child program with both outputs piped, collects each on a thread of its own while the
 * caller's thread waits for the exit, and hands back status and texts together.
 */
#include "program_run.hpp"

#include <thread>

#include "util/fs.hpp"
#include "util/process.hpp"

namespace velkor::testing {

namespace fs = std::filesystem;

FinishedProgram run_program(const fs::path& program, std::vector<std::string> args,
                            std::chrono::seconds timeout,
                            std::optional<std::vector<std::string>> env,
                            std::optional<fs::path> cwd) {
  util::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env = std::move(env);
  options.cwd = std::move(cwd);
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto child = util::spawn(options);
  // The spawn error takes the place of the error output.
  if (!child) return {std::nullopt, "", child.error().text()};
  FinishedProgram f;
  // Both pipes are drained at once, so a chatty program never blocks on a full one.
  std::thread out([&f, fd = child->take_stdout_fd()] { f.out = util::read_all_fd(fd, 16 << 20); });
  std::thread err([&f, fd = child->take_stderr_fd()] { f.err = util::read_all_fd(fd, 16 << 20); });
  f.status = child->wait_for(timeout);
  // A running child keeps its pipe ends open, so it is killed before the joins that wait on the
  // readers.
  if (!f.status) child->kill();
  out.join();
  err.join();
  return f;
}

}  // namespace velkor::testing
