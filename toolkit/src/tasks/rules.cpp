#include "tasks/rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::tasks {
namespace {

std::string must_not_be_empty(std::string_view what) {
  return fmt::format("{} must not be empty", what);
}

template <class T>
bool contains(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string cannot_pass_without_evidence(std::string_view id) {
  return fmt::format(
      "criterion {} cannot be marked passed without evidence: pass evidence: [<run id>] of a run "
      "that passed, made in this task's project, of a saved test linked to the task (linkTests; "
      "test_runs_list, or the runId test_run returned). A claim in text is not verification; use "
      "accepted_exception with a reason if a person accepted it",
      id);
}

// Whether any of the runs, read in order, backs the task; reading stops at the first that does.
bool any_run_backs(const TaskSession& task, const std::vector<std::string>& runs,
                   const OutcomeReader& read_outcome) {
  for (const std::string& run : runs) {
    if (run_backs_task(task, read_outcome(run))) return true;
  }
  return false;
}

Result<void> apply_criterion_update(TaskSession& task, const CriterionUpdate& change,
                                    const OutcomeReader& read_outcome) {
  if (change.evidence.size() > kMaxEvidence) {
    return fail(fmt::format("a criterion cites at most {} runs", kMaxEvidence));
  }
  if (!is_criterion_id(change.id)) {
    return fail("a criterion id looks like c1, c2, … (task_get lists them)");
  }
  std::optional<std::string> reason;
  if (change.reason) {
    std::string cleaned = clean_task_text(*change.reason, kMaxReasonChars);
    if (!cleaned.empty()) reason = std::move(cleaned);
  }
  auto criterion = std::find_if(task.criteria.begin(), task.criteria.end(),
                                [&](const Criterion& c) { return c.id == change.id; });
  if (criterion == task.criteria.end()) {
    return fail(fmt::format("no criterion {} in this task (task_get lists them)", change.id));
  }
  std::vector<std::string> evidence = criterion->evidence;
  for (const std::string& run : change.evidence) {
    if (!contains(evidence, run)) evidence.push_back(run);
  }
  if (evidence.size() > kMaxEvidence) {
    return fail(
        fmt::format("criterion {} would cite {} runs; at most {}: unlink the runs it no longer "
                    "needs",
                    change.id, evidence.size(), kMaxEvidence));
  }
  if (change.state == CriterionState::passed && !any_run_backs(task, evidence, read_outcome)) {
    return fail(cannot_pass_without_evidence(change.id));
  }
  if (change.state == CriterionState::accepted_exception && !reason) {
    return fail(fmt::format(
        "criterion {} needs a reason to be an accepted_exception: who accepted it and why",
        change.id));
  }
  // The runs a criterion cites are always linked to the task.
  for (const std::string& run : evidence) {
    if (auto linked = check_task_link_count(task.runs, run, kMaxLinkedRuns, "runs"); !linked) {
      return linked;
    }
  }
  criterion->state = change.state;
  criterion->reason = std::move(reason);
  criterion->evidence = std::move(evidence);
  return {};
}

void apply_unlinks(TaskSession& task, const TaskUnlink& unlink) {
  std::erase_if(task.tests, [&](const std::string& t) { return contains(unlink.tests, t); });
  std::erase_if(task.links, [&](const Link& l) {
    return contains(unlink.links, l.label) || contains(unlink.links, l.url);
  });
  std::erase_if(task.criteria, [&](const Criterion& c) { return contains(unlink.criteria, c.id); });
  std::erase_if(task.runs, [&](const std::string& r) { return contains(unlink.runs, r); });
  for (Criterion& c : task.criteria) {
    std::erase_if(c.evidence, [&](const std::string& r) { return contains(unlink.runs, r); });
  }
}

}  // namespace

std::string clean_task_text(std::string_view text, std::size_t max) {
  const std::string clipped = util::clip_text(redact::redact_values(text), max, false);
  return std::string(util::trim_white_space(clipped));
}

Result<void> check_task_link_count(std::vector<std::string>& list, const std::string& id,
                                   std::size_t max, std::string_view kind) {
  if (contains(list, id)) return {};
  if (list.size() >= max) return fail(fmt::format("a task links at most {} {}", max, kind));
  list.push_back(id);
  return {};
}

bool run_backs_task(const TaskSession& task,
                    const std::optional<collections::RunOutcome>& outcome) {
  return outcome && outcome->passed && outcome->projectRootId &&
         *outcome->projectRootId == task.projectRootId && outcome->testId &&
         contains(task.tests, *outcome->testId);
}

bool is_criterion_id(std::string_view text) {
  if (text.size() < 2 || text.size() > 4 || text.front() != 'c') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string next_criterion_id(const std::vector<Criterion>& criteria) {
  std::uint64_t largest = 0;
  for (const Criterion& c : criteria) {
    std::string_view digits = c.id;
    if (!digits.starts_with('c')) continue;
    digits.remove_prefix(1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) continue;
    largest = std::max<std::uint64_t>(largest, number);
  }
  return fmt::format("c{}", largest + 1);
}

Result<void> apply_task_update(TaskSession& task, const TaskUpdate& update,
                               const OutcomeReader& read_outcome, std::int64_t now_ms) {
  TaskSession next = task;
  if (update.status) next.status = *update.status;
  if (update.title) {
    std::string title = clean_task_text(*update.title, kMaxTitleChars);
    if (title.empty()) return fail(must_not_be_empty("title"));
    next.title = std::move(title);
  }
  const auto set_or_clear = [](std::optional<std::string>& member, std::string cleaned) {
    if (cleaned.empty()) {
      member.reset();
    } else {
      member = std::move(cleaned);
    }
  };
  if (update.ticket) set_or_clear(next.ticket, clean_task_text(*update.ticket, kMaxTicketChars));
  if (update.env) set_or_clear(next.env, clean_task_text(*update.env, kMaxEnvChars));
  if (update.notes) {
    const std::string clipped =
        util::clip_text(redact::redact_values(*update.notes), kMaxNotesChars, true);
    set_or_clear(next.notes, std::string(util::trim_white_space(clipped)));
  }

  if (next.criteria.size() + update.addCriteria.size() > kMaxCriteria) {
    return fail(fmt::format("a task has at most {} criteria", kMaxCriteria));
  }
  for (const std::string& added : update.addCriteria) {
    std::string text = clean_task_text(added, kMaxCriterionChars);
    if (text.empty()) return fail(must_not_be_empty("a criterion"));
    Criterion criterion;
    criterion.id = next_criterion_id(next.criteria);
    criterion.text = std::move(text);
    next.criteria.push_back(std::move(criterion));
  }
  for (const std::string& test : update.linkTests) {
    if (auto linked = check_task_link_count(next.tests, test, kMaxLinkedTests, "tests"); !linked) {
      return linked;
    }
  }
  for (const std::string& run : update.linkRuns) {
    if (auto linked = check_task_link_count(next.runs, run, kMaxLinkedRuns, "runs"); !linked) {
      return linked;
    }
  }
  for (const Link& link : update.addLinks) {
    const bool known = std::any_of(next.links.begin(), next.links.end(),
                                   [&](const Link& l) { return l.url == link.url; });
    if (known) continue;
    if (next.links.size() >= kMaxLinks) {
      return fail(fmt::format("a task has at most {} links", kMaxLinks));
    }
    std::string label = clean_task_text(link.label, kMaxLinkLabelChars);
    if (label.empty()) return fail(must_not_be_empty("a link label"));
    next.links.push_back(Link{std::move(label), link.url});
  }
  if (update.setCriterion) {
    if (auto changed = apply_criterion_update(next, *update.setCriterion, read_outcome); !changed) {
      return changed;
    }
  }

  apply_unlinks(next, update.unlink);
  // A passed criterion must still stand on a backing run once tests or runs went away.
  if (!update.unlink.runs.empty() || !update.unlink.tests.empty()) {
    for (Criterion& c : next.criteria) {
      if (c.state != CriterionState::passed) continue;
      if (!any_run_backs(next, c.evidence, read_outcome)) c.state = CriterionState::unverified;
    }
  }
  next.updatedAt = now_ms;
  task = std::move(next);
  return {};
}

}  // namespace velkor::tasks
