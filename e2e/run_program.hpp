#pragma once
// Runs the built velkor-test as a user would: arguments, a controlled environment, and the
// exit code with everything it wrote.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace velkor::e2e {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline ProgramRun run_velkor_test(const std::vector<std::string>& args,
                                  const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                  std::vector<std::string> env = {
                                      "PATH=/usr/local/bin:/usr/bin:/bin"}) {
  util::SpawnOptions options;
  options.program = VELKOR_TEST_BINARY;
  options.args = args;
  options.env = std::move(env);
  options.cwd = cwd;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto child = util::spawn(options);
  if (!child) return {};
  ProgramRun run;
  // Outputs here are small: stderr stays far below a pipe's buffer while stdout is drained.
  run.out = util::read_all_fd(child->take_stdout_fd());
  run.err = util::read_all_fd(child->take_stderr_fd());
  run.exit_code = child->wait_for(std::chrono::seconds(60)).value_or(-1);
  return run;
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace velkor::e2e
