#pragma once
// `velkor-test doctor`: whether `velkor-test run` would work here, and if not, why not. It
// checks the project, its configuration, saved test files and credentials, looks for the
// engines and asks each for its version, checks a --cdp-url endpoint, says which engine run
// would use, and with --probe tries that engine (doctor/probe). Every finding is a row; the
// command never ends early.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "doctor/rows.hpp"
#include "engine/choice.hpp"
#include "host/page_host.hpp"

namespace velkor::doctor {

/// Builds the rows, prints the table (or with --json the JSON document) and a line feed on
/// `out`, and answers the exit code. `args` is read before the first suspension only.
Async<std::uint8_t> run_doctor(const cli::DoctorArgs& args, std::ostream& out,
                               engine::EnvLookup env);

/// The project and credential rows for a project search that starts at `path`.
std::vector<DoctorCheck> doctor_project_checks(const std::filesystem::path& path);

/// The engine rows: notes of the program search, the two engines with their versions, the
/// --cdp-url check, and which engine run would use. Also answers that plan, when there is one.
struct EngineRows {
  std::vector<DoctorCheck> rows;
  std::optional<engine::EnginePlan> plan;
};
Async<EngineRows> doctor_engine_checks(std::optional<engine::EngineKind> kind,
                                       std::optional<std::string> cdp_url, engine::EnvLookup env);

/// The first non-blank line the program prints with the arguments (standard output, else
/// standard error), trimmed and cut to 120 characters; nothing when it cannot be started,
/// prints nothing, or has not ended within 5 s (it is then killed).
Async<std::optional<std::string>> read_program_version(std::filesystem::path program,
                                                       std::vector<std::string> args);

/// The version line in a program's output (the rule of read_program_version).
std::optional<std::string> version_line(std::string_view stdout_bytes,
                                        std::string_view stderr_bytes);

}  // namespace velkor::doctor
