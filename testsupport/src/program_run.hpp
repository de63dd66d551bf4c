#pragma once
// Runs a program the way heavy tests need it: an argument vector, an optional environment and
// folder, both outputs read in full, and a time limit after which the program is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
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

/// What ffprobe reads of a media file: each stream's type, codec, pixel format, size and language
/// tag, and the file's duration; a test failure and null when ffprobe fails.
inline json::Value probe_media(const std::filesystem::path& file) {
  const FinishedProgram probe = run_program(
      required_program("ffprobe"),
      {"-v", "error", "-show_entries",
       "stream=codec_type,codec_name,pix_fmt,width,height:stream_tags=language:format=duration",
       "-of", "json", file.string()},
      std::chrono::seconds(120));
  if (probe.status != 0) {
    ADD_FAILURE() << "ffprobe " << file << ": " << probe.err;
    return nullptr;
  }
  return json::Value::parse(probe.out, nullptr, false);
}

}  // namespace velkor::testing
