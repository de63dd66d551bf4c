/*
 * Turns the progress records of a running replay into step events for the reporters, and
 * afterwards finds the steps whose end was never told. step_progress_event notes under the state's
 * mutex which steps have started and ended, and copy_step_records reads the ended set to leave out
 * those already told. A record with step index 0 empties both, so copy_step_records can only
 * answer for the last run.
 */
#include "run/progress.hpp"

#include <algorithm>
#include <chrono>

#include "run/text_masking.hpp"
#include "server/state.hpp"

namespace velkor::run {

void step_progress_event(StepProgressState& state, ReporterList& reporters,
                         const server::RunStateEvent& progress) {
  if (progress.step_index == 0) {
    // A run begins. A script may run several tests, each numbering its steps from 1: the
    // steps of the one before must not hide this one's.
    if (progress.state != server::RunState::running) return;
    std::lock_guard lock(state.mutex);
    if (progress.test_text != state.test_id) return;
    state.started.clear();
    state.ended.clear();
    return;
  }
  std::optional<Event> event;
  {
    std::lock_guard lock(state.mutex);
    if (progress.test_text != state.test_id) return;
    const std::vector<std::string> secrets = state.secrets->values();
    const std::uint64_t step = progress.step_index;
    if (progress.state == server::RunState::passed || progress.state == server::RunState::failed) {
      // The insert fails for a step already in the set, so a repeated end sends nothing.
      if (!state.ended.insert(step).second) return;
      StepEnd end;
      end.test_id = progress.test_text;
      end.step = step;
      end.name = masked_test_text(progress.step_name, secrets);
      end.failed = progress.state == server::RunState::failed;
      // A step whose start was never seen still gets its end event, only without a measured
      // duration.
      if (auto it = state.started.find(step); it != state.started.end()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > it->second.second)
          end.duration_ms = static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.second)
                  .count());
      }
      // What the page said in the error is scrubbed by its words, the test's own kept.
      if (progress.error)
        end.error = masked_page_text(*progress.error, secrets,
                                     masked_test_words(nullptr, state.test_source, secrets));
      end.viewport = state.viewport;
      end.lang = state.lang;
      event = std::move(end);
    } else if (progress.state == server::RunState::running && !progress.action) {
      // A repeated running record must not reset the start time: a step first seen at 0 ms, seen
      // again at 500 and ended at 1900.7 lasts 1900 ms.
      if (state.started.contains(step)) return;
      state.started.emplace(step, std::pair{progress.step_name, std::chrono::steady_clock::now()});
      event = StepStart{progress.test_text, step, masked_test_text(progress.step_name, secrets),
                        state.viewport, state.lang};
    }
  }
  // Sent after the lock is released, since a reporter may be slow and the mutex is not recursive.
  if (event) dispatch_event(reporters, *event);
}

std::vector<StepEnd> copy_step_records(const std::vector<model::Step>& steps,
                                       const StepProgressState& state, const std::string& test_id,
                                       const std::optional<std::string>& viewport,
                                       const std::optional<std::string>& lang) {
  std::vector<StepEnd> out;
  for (const auto& step : steps) {
    // With report steps 1, 2 and 3 and ended holding 1 and 3, only step 2 is returned. The set is
    // not updated, so a second call returns it again.
    if (state.ended.contains(step.index)) continue;
    StepEnd end;
    end.test_id = test_id;
    end.step = step.index;
    end.name = step.name;
    end.failed = step.status == model::RunStatus::failed;
    end.duration_ms = step.durationMs;
    end.error = step.error;
    end.viewport = viewport;
    end.lang = lang;
    out.push_back(std::move(end));
  }
  return out;
}

}  // namespace velkor::run
