#pragma once
// What a task shows: every criterion with the runs it cites, the criteria not yet met, and
// every linked run with the state of its evidence against the project's repository now. A run
// proves something only about the code it ran on: a newer commit makes it stale, uncommitted
// changes (then or now) make it uncommitted.
//
// Also the task listing below the task_list tool: the tasks of a folder, newest first, and
// one compact row each.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/git_state.hpp"
#include "tasks/record.hpp"
#include "tasks/rules.hpp"

namespace velkor::tasks {

/// The state of one run's evidence for a task.
enum class EvidenceState : std::uint8_t { current, uncommitted, stale, unknown, deleted };

/// "current", "uncommitted", "stale", "unknown" or "deleted".
std::string_view evidence_state_text(EvidenceState state);

/// A missing run is deleted; a run of another project, or without a known commit then or now,
/// unknown; a run at another commit stale; at the same commit, uncommitted when the tree was
/// dirty then or is now, else current. Passing plays no part.
EvidenceState run_evidence_state(const TaskSession& task,
                                 const std::optional<collections::RunOutcome>& outcome,
                                 const std::optional<model::GitState>& git_now);

/// "current" as soon as a cited run that backs the task ran at today's commit on a clean tree
/// that is still clean; "outdated" when runs back it but none is current; "none" otherwise.
std::string_view criterion_verification(const TaskSession& task,
                                        const std::vector<std::string>& evidence,
                                        const OutcomeReader& read_outcome,
                                        const std::optional<model::GitState>& git_now);

/// The task as one JSON value (keys sorted): its fields, criteria, missing criteria, linked
/// tests, runs with their evidence, links, and the project's git state now. Never fails.
json::Value task_evidence_state(const TaskSession& task, const OutcomeReader& read_outcome,
                                const std::optional<model::GitState>& git_now);

/// The tasks of the folder, newest first (equal times by id), at most 500, read from at most
/// the first 1000 task files of the listing; tasks that cannot be read are left out.
std::vector<TaskSession> list_tasks(const std::filesystem::path& folder);

/// {criteria: {passed, total}, id, projectRootId, status, title, updatedAt}; passed counts the
/// criteria in state passed whose verification is current.
json::Value task_list_row(const TaskSession& task, const OutcomeReader& read_outcome,
                          const std::optional<model::GitState>& git_now);

}  // namespace velkor::tasks
