#include "run/progress.hpp"

#include <algorithm>
#include <chrono>

#include "project/masking.hpp"
#include "redact/redact.hpp"
#include "runs/report_masking.hpp"
#include "server/state.hpp"

namespace velkor::run {

std::string mask_step_name(std::string_view name, const std::vector<std::string>& secrets) {
  return project::mask_and_redact_text(name, secrets);
}

void step_progress_event(StepProgressState& state, ReporterList& reporters,
                         const server::RunStateEvent& progress) {
  if (progress.step_index == 0) {
    // A run begins. A script may run several tests, each numbering its steps from 1: the
    // steps of the one before must not hide this one's.
    if (progress.state != "running") return;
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
    if (progress.state == "passed" || progress.state == "failed") {
      if (!state.ended.insert(step).second) return;
      StepEnd end;
      end.test_id = progress.test_text;
      end.step = step;
      end.name = mask_step_name(progress.step_name, secrets);
      end.failed = progress.state != "passed";
      if (auto it = state.started.find(step); it != state.started.end()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > it->second.second)
          end.duration_ms = static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.second)
                  .count());
      }
      // What the page said in the error is scrubbed by its words, the test's own kept.
      if (progress.error)
        end.error = redact_captured_but(*progress.error, secrets,
                                        masked_test_words(nullptr, state.test_source, secrets));
      end.viewport = state.viewport;
      end.lang = state.lang;
      event = std::move(end);
    } else if (progress.state == "running" && !progress.action) {
      if (state.started.contains(step)) return;
      state.started.emplace(step, std::pair{progress.step_name, std::chrono::steady_clock::now()});
      event = StepStart{progress.test_text, step, mask_step_name(progress.step_name, secrets),
                        state.viewport, state.lang};
    }
  }
  if (event) dispatch_event(reporters, *event);
}

std::vector<StepEnd> copy_step_records(const std::vector<model::Step>& steps,
                                       const StepProgressState& state, const std::string& test_id,
                                       const std::optional<std::string>& viewport,
                                       const std::optional<std::string>& lang) {
  std::vector<StepEnd> out;
  for (const auto& step : steps) {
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

std::string redact_printed(std::string_view text, const std::vector<std::string>& secrets) {
  return project::mask_and_redact_text(text, secrets);
}

std::string redact_captured(std::string_view text, const std::vector<std::string>& secrets) {
  return redact::redact_text(project::mask_and_redact_text(text, secrets));
}

std::string redact_captured_but(std::string_view text, const std::vector<std::string>& secrets,
                                const std::vector<std::string>& own) {
  return redact::redact_text_except(project::mask_and_redact_text(text, secrets), own);
}

std::vector<std::string> masked_test_words(const model::Report* report, const std::string& source,
                                           const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  if (report) out = runs::test_words(*report);
  if (!source.empty()) out.push_back(source);
  for (std::string& word : out) word = redact_printed(word, secrets);
  return out;
}

std::vector<std::string> missing_screenshot_warnings(const model::Report& report,
                                                     const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  const auto missing = [&](const model::Evidence& evidence, const std::string& where) {
    for (const auto& note : evidence.notes)
      if (note.starts_with(model::kScreenshotUnavailableNote))
        out.push_back(where + ": " + redact_printed(note, secrets));
  };
  for (const auto& step : report.steps)
    missing(step.evidence,
            "step " + std::to_string(step.index) + " «" + mask_step_name(step.name, secrets) + "»");
  if (report.evidence) missing(*report.evidence, "the test");
  return out;
}

void redact_failure(FailureDetails& f, const std::vector<std::string>& secrets,
                    const std::vector<std::string>& more_own) {
  const auto mask = [&secrets](std::optional<std::string>& value) {
    if (value) value = redact_printed(*value, secrets);
  };
  const auto scrub = [&secrets](std::optional<std::string>& value) {
    if (value) value = redact_captured(*value, secrets);
  };
  // The test's own words read as written; what the page said is scrubbed by its words.
  mask(f.expected);
  mask(f.assertion);
  mask(f.target);
  std::vector<std::string> own = more_own;
  for (const auto* word : {&f.expected, &f.assertion, &f.target})
    if (*word) own.push_back(**word);
  f.message = redact_captured_but(f.message, secrets, own);
  scrub(f.actual);
  scrub(f.dom_excerpt);
  scrub(f.title);
  if (f.step_name) f.step_name = mask_step_name(*f.step_name, secrets);
  for (auto& line : f.console) line.text = redact_captured(line.text, secrets);
  for (auto& line : f.errors) line.message = redact_captured(line.message, secrets);
  // A page's address can hold what was typed into a form sent with GET.
  if (f.url) f.url = redact_captured(*f.url, secrets);
  for (auto& request : f.failing_requests) request.url = redact_captured(request.url, secrets);
}

}  // namespace velkor::run
