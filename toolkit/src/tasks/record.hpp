#pragma once
// A task session: one piece of work (a ticket, a bug, a feature) tied to one project, maybe
// one env of it, its acceptance criteria and the saved tests, test runs and links that verify
// them. Each task is kept as one JSON object in a file of its own; this module is that file's
// text, both ways.
//
// The record keeps whatever texts and counts it is given: the limits of a task's content and
// the cleaning of its texts belong to the rules that change a task (tasks/rules.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::tasks {

/// Where the work stands; any status may follow any other.
enum class TaskStatus : std::uint8_t { pending, investigating, validating, ready_for_review, done };
VELKOR_JSON_ENUM(TaskStatus);

/// How far a criterion is verified.
enum class CriterionState : std::uint8_t {
  unverified,
  passed,
  failed,
  not_run,
  unsupported,
  accepted_exception
};
VELKOR_JSON_ENUM(CriterionState);

/// One acceptance criterion.
struct Criterion {
  std::string id;  ///< "c1", "c2", …
  std::string text;
  CriterionState state = CriterionState::unverified;
  std::optional<std::string> reason;
  std::vector<std::string> evidence;  ///< run ids cited for the state

  bool operator==(const Criterion&) const = default;
};
VELKOR_JSON_RECORD(Criterion);

/// A URL kept with a task.
struct Link {
  std::string label;
  std::string url;

  bool operator==(const Link&) const = default;
};
VELKOR_JSON_RECORD(Link);

/// One task session, members in the order its file holds them.
struct TaskSession {
  std::uint32_t schema = 1;
  std::string id;
  std::string title;
  std::optional<std::string> ticket;
  std::string projectRootId;
  std::string projectRoot;
  std::optional<std::string> env;
  std::optional<std::string> baseCommit;
  TaskStatus status = TaskStatus::pending;
  std::vector<Criterion> criteria;
  std::vector<std::string> tests;
  std::vector<std::string> runs;
  std::vector<Link> links;
  std::optional<std::string> notes;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;

  bool operator==(const TaskSession&) const = default;
};
VELKOR_JSON_RECORD(TaskSession);

/// The layout version this build writes and the newest it reads.
inline constexpr std::uint32_t kTaskSchema = 1;

/// 1 to 48 bytes of a-z, 0-9 and '-', not starting with '-'.
bool is_task_id(std::string_view text);

/// The text of a task file: pretty-printed with two spaces, members in declared order, absent
/// optional texts left out, lists always written, no final line break.
std::string task_session_to_json(const TaskSession& session);

/// Reads a task file's bytes: one object, then only white space. Errors are the JSON reader's
/// message with " at line L column C". Neither the schema nor the id is checked here.
[[nodiscard]] Result<TaskSession> read_task_session_json(std::string_view bytes);

/// The status or state whose text is exactly `text`; else "unknown variant `{text}`, expected
/// one of `…`" listing every text in declared order.
[[nodiscard]] Result<TaskStatus> task_status_from_text(std::string_view text);
[[nodiscard]] Result<CriterionState> criterion_state_from_text(std::string_view text);
/// The same for a JSON value, which must be a string.
[[nodiscard]] Result<TaskStatus> task_status_from_json_value(const json::Value& value);
[[nodiscard]] Result<CriterionState> criterion_state_from_json_value(const json::Value& value);

/// The texts that files, views and messages show.
std::string_view task_status_text(TaskStatus status);
std::string_view criterion_state_text(CriterionState state);

}  // namespace velkor::tasks
