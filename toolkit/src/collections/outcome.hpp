#pragma once
// What evidence needs of a stored test run: did it pass, which saved test and project it
// belongs to, when it started and in which state the repository was. A run that cannot be
// read is missing, whatever the reason.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "model/git_state.hpp"
#include "model/report.hpp"

namespace velkor::collections {

/// A stored test run reduced to what judging evidence needs.
struct RunOutcome {
  std::optional<std::string> projectRootId;
  std::optional<std::string> testId;
  std::optional<model::GitState> git;
  std::string status;  ///< "stopped", "running", "passed" or "failed"
  std::int64_t startedAt = 0;
  bool passed = false;  ///< exactly when status is "passed"

  bool operator==(const RunOutcome&) const = default;
};

/// The reduction of a loaded report: a stopped run is "stopped" whatever its status says.
RunOutcome run_outcome_from_report(const model::Report& report);

/// The outcome of `<runs_dir>/<run_id>/report.json`; none (missing) when there is no runs
/// folder, the id is no run id, the run is gone, or its report cannot be read or parsed.
/// Blocking file I/O.
std::optional<RunOutcome> read_run_outcome(const std::optional<std::filesystem::path>& runs_dir,
                                           const std::string& run_id);

}  // namespace velkor::collections
