#pragma once
// The run command's options: the checks they pass before anything else happens (the time
// limit's range, --cdp-url and the engine it goes with, the guide export's options, --lang and
// the test ids), an engine's refusal as the command's failure, and what the options say once
// they are read (the reporters, a folder made absolute).
#include <filesystem>
#include <optional>
#include <vector>

#include "cli.hpp"
#include "engine/choice.hpp"
#include "failure.hpp"

namespace velkor::run {

/// An engine's refusal as the command's failure: exit code 3 is the engine's own (it could not
/// be started or reached), any other an argument the engine options refused.
runner::RunFailure engine_run_failure(const engine::EngineFailure& failure);

/// The checks of the options that come before anything else.
std::optional<runner::RunFailure> validate_run_args(const cli::RunArgs& args);

/// The distinct reporter kinds in first-seen order; pretty alone when none was given.
std::vector<cli::ReporterKind> reporter_kinds(const cli::RunArgs& args);

/// The path made absolute against the current folder and normalised, without touching disk.
std::filesystem::path absolute_path(const std::filesystem::path& path);

}  // namespace velkor::run
