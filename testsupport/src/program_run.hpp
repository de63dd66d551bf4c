#pragma once
// Runs a program the way heavy tests need it: an argument vector, an optional environment and
// folder, both outputs read in full, and a time limit after which the program is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace velkor::testing {

struct FinishedProgram {
  std::optional<int> status;  ///< none when it could not start or had to be killed
  std::string out;
  std::string err;
};

FinishedProgram run_program(const std::filesystem::path& program, std::vector<std::string> args,
                            std::chrono::seconds timeout,
                            std::optional<std::vector<std::string>> env = std::nullopt,
                            std::optional<std::filesystem::path> cwd = std::nullopt);

/// The program on PATH; a test failure (and a path that does not exist) when it is missing.
inline std::filesystem::path required_program(const std::string& name) {
  auto program = util::find_program(name);
  if (!program) ADD_FAILURE() << name << " is missing: scripts/setup installs it";
  return program.value_or("/nonexistent/" + name);
}

}  // namespace velkor::testing
