#pragma once
// The one way a task changes: the limits of its content, the numbering of its criteria, the
// rule that a criterion passes only on the evidence of a run that really passed, and the
// clean-up after tests or runs are unlinked. A change is all or nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collections/outcome.hpp"
#include "tasks/record.hpp"
#include "util/result.hpp"

namespace velkor::tasks {

/// A run's outcome by its id, or none when the run cannot be read (pruned, never existed,
/// unreadable, or the host keeps no runs).
using OutcomeReader =
    std::function<std::optional<collections::RunOutcome>(const std::string& run_id)>;

/// The state one call gives one criterion.
struct CriterionUpdate {
  std::string id;
  CriterionState state = CriterionState::unverified;
  std::optional<std::string> reason;
  std::vector<std::string> evidence;  ///< run ids
};

/// What one call removes from a task.
struct TaskUnlink {
  std::vector<std::string> tests;
  std::vector<std::string> runs;
  std::vector<std::string> links;  ///< labels or urls
  std::vector<std::string> criteria;
};

/// The changes of one call; an absent field or an empty list leaves that part as it is.
struct TaskUpdate {
  std::optional<TaskStatus> status;
  std::optional<std::string> title;
  std::optional<std::string> ticket;  ///< cleaning to empty removes it
  std::optional<std::string> env;     ///< cleaning to empty removes it
  std::optional<std::string> notes;   ///< replaces; cleaning to empty removes them
  std::vector<std::string> addCriteria;
  std::vector<std::string> linkTests;
  std::vector<std::string> linkRuns;
  std::vector<Link> addLinks;  ///< urls already checked
  std::optional<CriterionUpdate> setCriterion;
  TaskUnlink unlink;
};

inline constexpr std::size_t kMaxTitleChars = 200;
inline constexpr std::size_t kMaxTicketChars = 500;
inline constexpr std::size_t kMaxEnvChars = 200;
inline constexpr std::size_t kMaxNotesChars = 4096;
inline constexpr std::size_t kMaxCriteria = 50;
inline constexpr std::size_t kMaxCriterionChars = 500;
inline constexpr std::size_t kMaxLinkedTests = 50;
inline constexpr std::size_t kMaxLinkedRuns = 100;
inline constexpr std::size_t kMaxLinks = 20;
inline constexpr std::size_t kMaxLinkLabelChars = 100;
inline constexpr std::size_t kMaxEvidence = 10;
inline constexpr std::size_t kMaxReasonChars = 500;

/// Secret values scrubbed, control and invisible characters dropped (line breaks too), at most
/// `max` characters kept ("…" after a cut), white space trimmed. May be empty.
std::string clean_task_text(std::string_view text, std::size_t max);

/// Links `id` into a list of tests or runs: nothing when it is there, appended while the list
/// holds fewer than `max`, else "a task links at most {max} {kind}".
[[nodiscard]] Result<void> check_task_link_count(std::vector<std::string>& list,
                                                 const std::string& id, std::size_t max,
                                                 std::string_view kind);

/// Whether the run may back a criterion of the task: it passed, in the task's project, as a
/// replay of a saved test the task links.
bool run_backs_task(const TaskSession& task, const std::optional<collections::RunOutcome>& outcome);

/// "c" and one to three ASCII digits.
bool is_criterion_id(std::string_view text);

/// The id the next criterion of the task gets: one above the largest "c<number>", or "c1".
std::string next_criterion_id(const std::vector<Criterion>& criteria);

/// Applies the update in its fixed order and sets updatedAt to `now_ms`. On failure the task
/// is left exactly as it was and the message says why.
[[nodiscard]] Result<void> apply_task_update(TaskSession& task, const TaskUpdate& update,
                                             const OutcomeReader& read_outcome,
                                             std::int64_t now_ms);

}  // namespace velkor::tasks
