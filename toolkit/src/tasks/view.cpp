/*
 * Turns a stored task into JSON that tells which of its criteria are proven by runs on the code as
 * it stands now, and reads a folder's tasks for listing. The caller supplies the git state and a
 * reader that turns run ids into outcomes, and nothing is kept between calls. Two judgements carry
 * the result: one grades a single run against the repository, the other grades all the runs a
 * criterion cites. The full view shows both, while the listing row counts with the second alone.
 */
#include "tasks/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tasks/store.hpp"
#include "util/unicode.hpp"

namespace velkor::tasks {
namespace {

constexpr std::size_t kTasksReadAtMost = 1000;
constexpr std::size_t kTasksListedAtMost = 500;

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// A commit as the view shows it: its first seven characters.
std::string short_commit(std::string_view commit) {
  return std::string(util::first_scalars(commit, 7));
}

// Empty for a missing run as well as for one without git state, so a value here also proves that
// outcome and outcome->git are set. Callers rely on that when they read outcome->git->dirty.
std::optional<std::string> run_head(const std::optional<collections::RunOutcome>& outcome) {
  if (!outcome || !outcome->git) return std::nullopt;
  return outcome->git->head;
}

// Does not compare projects or ask whether the run passed, so criterion_verification applies
// run_backs_task first. An unknown commit on either side gives false.
bool counts_as_current(const std::optional<collections::RunOutcome>& outcome,
                       const std::optional<model::GitState>& git_now) {
  const auto head = run_head(outcome);
  return head && git_now && git_now->head && *head == *git_now->head && !outcome->git->dirty &&
         !git_now->dirty;
}

// An empty answer means the criterion is met. An accepted exception needs no evidence, but a
// passed one does: if its only backing run was at commit A and the repository is now at B, it is
// missing again as "evidence not current".
std::optional<std::string> missing_reason(const TaskSession& task, const Criterion& criterion,
                                          const OutcomeReader& read_outcome,
                                          const std::optional<model::GitState>& git_now) {
  switch (criterion.state) {
    case CriterionState::accepted_exception:
      return std::nullopt;
    case CriterionState::passed:
      if (criterion_verification(task, criterion.evidence, read_outcome, git_now) == "current") {
        return std::nullopt;
      }
      return "evidence not current";
    default:
      return fmt::format("state is {}", criterion_state_text(criterion.state));
  }
}

json::Value criterion_value(const TaskSession& task, const Criterion& criterion,
                            const OutcomeReader& read_outcome,
                            const std::optional<model::GitState>& git_now) {
  // Made an array up front so that a criterion citing no runs shows [] and not null.
  json::Value evidence = json::Value::array();
  for (const std::string& run : criterion.evidence) {
    const auto outcome = read_outcome(run);
    // Each run is graded here without run_backs_task, so a run that does not back the task can
    // read "current" while the criterion's verified is "none".
    evidence.push_back(
        {{"run", run},
         {"status", outcome ? outcome->status : "deleted"},
         {"evidence", evidence_state_text(run_evidence_state(task, outcome, git_now))}});
  }
  json::Value value = {
      {"id", criterion.id},
      {"text", criterion.text},
      {"state", criterion_state_text(criterion.state)},
      {"verified", criterion_verification(task, criterion.evidence, read_outcome, git_now)},
      {"evidence", std::move(evidence)}};
  // The key is left out when there is no reason, unlike the task's optional fields, which show
  // null.
  if (criterion.reason) value["reason"] = *criterion.reason;
  return value;
}

json::Value run_value(const TaskSession& task, const std::string& run,
                      const OutcomeReader& read_outcome,
                      const std::optional<model::GitState>& git_now) {
  const auto outcome = read_outcome(run);
  const auto head = run_head(outcome);
  return {{"id", run},
          {"status", outcome ? outcome->status : "deleted"},
          {"at", outcome ? json::Value(outcome->startedAt) : json::Value(nullptr)},
          {"gitHead", head ? json::Value(short_commit(*head)) : json::Value(nullptr)},
          {"evidence", evidence_state_text(run_evidence_state(task, outcome, git_now))}};
}

}  // namespace

std::string_view evidence_state_text(EvidenceState state) {
  // Indexed by the enum's value, so the texts must keep the order of EvidenceState, and a new
  // state needs its text at the same position.
  static constexpr std::string_view texts[] = {"current", "uncommitted", "stale", "unknown",
                                               "deleted"};
  return texts[static_cast<std::size_t>(state)];
}

EvidenceState run_evidence_state(const TaskSession& task,
                                 const std::optional<collections::RunOutcome>& outcome,
                                 const std::optional<model::GitState>& git_now) {
  if (!outcome) return EvidenceState::deleted;
  if (!outcome->projectRootId || *outcome->projectRootId != task.projectRootId) {
    return EvidenceState::unknown;
  }
  const auto head = run_head(outcome);
  if (!head || !git_now || !git_now->head) return EvidenceState::unknown;
  // The commit is compared before the dirty flags: a run on a dirty tree at commit A is stale, not
  // uncommitted, once the repository is at B.
  if (*head != *git_now->head) return EvidenceState::stale;
  if (outcome->git->dirty || git_now->dirty) return EvidenceState::uncommitted;
  return EvidenceState::current;
}

std::string_view criterion_verification(const TaskSession& task,
                                        const std::vector<std::string>& evidence,
                                        const OutcomeReader& read_outcome,
                                        const std::optional<model::GitState>& git_now) {
  // Remembers that some run backs the task while the search for a current one goes on. With an old
  // backing run followed by a current one the answer is "current"; with the old one alone,
  // "outdated"; with no runs, "none". Without a known commit now, "outdated" is the best possible.
  bool counted = false;
  for (const std::string& run : evidence) {
    const auto outcome = read_outcome(run);
    if (!run_backs_task(task, outcome)) continue;
    if (counts_as_current(outcome, git_now)) return "current";
    counted = true;
  }
  return counted ? "outdated" : "none";
}

// The same run can be read several times, for its criterion, the missing list and the linked runs,
// so these parts agree only while read_outcome keeps giving the same answer.
json::Value task_evidence_state(const TaskSession& task, const OutcomeReader& read_outcome,
                                const std::optional<model::GitState>& git_now) {
  json::Value criteria = json::Value::array();
  json::Value missing = json::Value::array();
  for (const Criterion& criterion : task.criteria) {
    criteria.push_back(criterion_value(task, criterion, read_outcome, git_now));
    if (auto reason = missing_reason(task, criterion, read_outcome, git_now)) {
      missing.push_back({{"id", criterion.id},
                         {"text", criterion.text},
                         {"state", criterion_state_text(criterion.state)},
                         {"reason", *reason}});
    }
  }
  json::Value runs = json::Value::array();
  for (const std::string& run : task.runs) {
    runs.push_back(run_value(task, run, read_outcome, git_now));
  }
  json::Value links = json::Value::array();
  for (const Link& link : task.links) links.push_back({{"label", link.label}, {"url", link.url}});

  // Stays null when no git state is known; a known state without a commit gives an object whose
  // head is null.
  json::Value git = nullptr;
  if (git_now) {
    git = {{"head", git_now->head ? json::Value(short_commit(*git_now->head)) : json::Value()},
           {"dirty", git_now->dirty},
           {"changed", git_now->changed ? json::Value(*git_now->changed) : json::Value()}};
  }
  return {
      {"id", task.id},
      {"title", task.title},
      {"status", task_status_text(task.status)},
      {"ticket", text_or_null(task.ticket)},
      {"project", {{"root", task.projectRoot}, {"rootId", task.projectRootId}}},
      {"env", text_or_null(task.env)},
      {"baseCommit", task.baseCommit ? json::Value(short_commit(*task.baseCommit)) : json::Value()},
      {"git", std::move(git)},
      {"criteria", std::move(criteria)},
      {"missing", std::move(missing)},
      {"tests", task.tests},
      {"runs", std::move(runs)},
      {"links", std::move(links)},
      {"notes", text_or_null(task.notes)},
      {"createdAt", task.createdAt},
      {"updatedAt", task.updatedAt}};
}

std::vector<TaskSession> list_tasks(const std::filesystem::path& folder) {
  std::vector<std::string> ids = list_task_files(folder);
  // This cut comes before any task is read, so it follows the order of list_task_files and not the
  // update times.
  if (ids.size() > kTasksReadAtMost) ids.resize(kTasksReadAtMost);
  std::vector<TaskSession> tasks;
  for (const std::string& id : ids) {
    if (auto task = read_task_file(folder, id)) tasks.push_back(std::move(*task));
  }
  std::sort(tasks.begin(), tasks.end(), [](const TaskSession& a, const TaskSession& b) {
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    // std::sort does not keep the order of equal elements, so the id makes the listing repeatable
    // when times are equal.
    return a.id < b.id;
  });
  // Cut only after sorting, so the newest stay: of 1200 files 1000 are read, and if all are
  // readable the 500 updated last are returned.
  if (tasks.size() > kTasksListedAtMost) tasks.resize(kTasksListedAtMost);
  return tasks;
}

json::Value task_list_row(const TaskSession& task, const OutcomeReader& read_outcome,
                          const std::optional<model::GitState>& git_now) {
  std::size_t passed = 0;
  for (const Criterion& c : task.criteria) {
    // Accepted exceptions are not counted, though the full view does not list them as missing. Two
    // currently verified criteria and one exception give passed 2 of total 3.
    if (c.state == CriterionState::passed &&
        criterion_verification(task, c.evidence, read_outcome, git_now) == "current") {
      ++passed;
    }
  }
  return {{"criteria", {{"passed", passed}, {"total", task.criteria.size()}}},
          {"id", task.id},
          {"projectRootId", task.projectRootId},
          {"status", task_status_text(task.status)},
          {"title", task.title},
          {"updatedAt", task.updatedAt}};
}

}  // namespace velkor::tasks
