// Steps of a test run: opening one (after the pause gate of a replay), closing it with its
// status and evidence, the totals, and the text of a step's failure without page fences.
#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "guide/replay.hpp"
#include "json/value_fwd.hpp"
#include "server/run_secrets.hpp"
#include "testexec/evidence.hpp"
#include "testexec/expect.hpp"
#include "testexec/lifecycle.hpp"
#include "testexec/progress.hpp"
#include "testexec/tabs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/trace.hpp"
#include "util/unicode.hpp"

namespace velkor::testexec {

namespace {

// Clipping comes before the blank check in `step_name`, so a name whose first 120 characters are
// white space counts as blank even if words follow them.
constexpr std::size_t kStepNameChars = 120;
// The longest a paused step sleeps before it reads the replay's flags again. A flag that changes
// without a wake is therefore noticed about 200 ms later at worst, instead of leaving the step
// asleep.
constexpr auto kGateWait = std::chrono::milliseconds(200);

// A missing, non-string or blank name gives way to the number: index 3 with the name "  " becomes
// "step 3". Trimming serves the blank test alone, so a name that is kept still has its outer
// spaces.
std::string step_name(const json::Value& args, std::uint64_t index) {
  const auto it = args.find("name");
  if (it != args.end() && it->is_string()) {
    std::string name = util::clip_text(it->get_ref<const std::string&>(), kStepNameChars, false);
    if (!util::trim_white_space(name).empty()) return name;
  }
  return fmt::format("step {}", index);
}

// Walks from the back so that the latest failure is the one told: for pass, fail A, fail B it
// returns B. Nothing comes back for an empty list or one where all passed.
std::optional<model::Assertion> last_failed(const std::vector<model::Assertion>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!it->pass) return *it;
  }
  return std::nullopt;
}

// Judges the step from the script's answer: the error it threw, the assertion it reported and
// the assertions that failed in it. True when the step failed.
bool judge_step(model::Step& step, const json::Value& args, const server::RunSecrets& secrets) {
  // The error has to be stored before `failed` is worked out below, which reads it from the step.
  // Even an empty error string counts, since the test is whether the optional holds a value.
  if (auto error = body_error_text(args, secrets)) {
    step.error = std::move(*error).text();
  }
  std::optional<model::Assertion> reported;
  if (const auto it = args.find("assertion"); it != args.end())
    reported = parse_assertion(*it, secrets);
  // A failed assertion recorded in the step fails it even when the script sends no error, as when
  // it caught the exception of an expect and went on.
  const bool failed = step.error.has_value() || last_failed(step.assertions).has_value();
  step.status = failed ? model::RunStatus::failed : model::RunStatus::passed;
  // The assertion the script reports as failed goes before the recorded ones, because it is the
  // one the step ended on. A reported assertion that passed explains no failure, so the latest
  // recorded failure stands in, or none.
  if (reported && !reported->pass) {
    step.failedAssertion = reported;
  } else {
    step.failedAssertion = last_failed(step.assertions);
  }
  return failed;
}

// The step's evidence joins the screenshots it took, and the step ends now.
void end_step_with(model::Step& step, model::Evidence evidence, const util::RunClock& clock) {
  // The earlier screenshots have to be moved over before the assignment below, which replaces the
  // step's evidence as a whole and would drop them.
  keep_earlier_evidence(std::move(step.evidence), evidence);
  step.evidence = std::move(evidence);
  stop_step(step, clock);
}

// What is told of a step once it has joined the report.
struct EndedStep {
  // Copies what the announcements need, because `end_test_step` moves the step into the report and
  // then suspends. Build it after `end_step_with`, which sets the duration, and before that move,
  // which empties the name and the assertion.
  explicit EndedStep(const model::Step& step, bool failed)
      : index(step.index),
        name(step.name),
        duration(step.durationMs),
        failed(failed),
        failed_assertion(step.failedAssertion),
        error(step.error) {}
  std::uint64_t index;
  std::string name;
  std::uint64_t duration;
  bool failed;
  std::optional<model::Assertion> failed_assertion;
  std::optional<std::string> error;
};

// The step's progress line: passed in its time, or failed with why, and whether the test stops.
std::string step_end_progress(const EndedStep& ended, const std::string& run_id, bool stop) {
  if (!ended.failed)
    return fmt::format("step {} «{}» passed in {} ms", ended.index, ended.name, ended.duration);
  const auto& assertion = ended.failed_assertion;
  // A failed assertion is told in full. Without one the step failed by a thrown error, whose text
  // is left out of the line; the reader is pointed to the run by its id instead.
  const std::string reason =
      assertion ? fmt::format("expect.{} {}", assertion->kind, assertion->description)
                : fmt::format("it threw (test_run_get {} for the error and evidence)", run_id);
  return fmt::format("step {} «{}» failed after {} ms: {}{}", ended.index, ended.name,
                     ended.duration, reason, stop ? " — stopping" : "");
}

// What a replay shows of a failed step, its secrets masked; nothing for a step that passed.
std::optional<std::string> step_end_shown(const EndedStep& ended,
                                          const server::RunSecrets& secrets) {
  if (!ended.failed) return std::nullopt;
  // The assertion goes before the error, and its actual value is added when there is one. One of
  // the two is present in a failed step, since `judge_step` fails a step on nothing else. Masking
  // runs last, over the joined text, so that the description, the actual value and the error all
  // go through it.
  std::string text;
  if (const auto& assertion = ended.failed_assertion) {
    text = fmt::format("expect.{} {}{}", assertion->kind, assertion->description,
                       assertion->actual ? " — got " + *assertion->actual : std::string());
  } else if (ended.error) {
    text = *ended.error;
  }
  return server::mask_and_redact_text(text, secrets);
}

}  // namespace

// An end at or before the start gives 0: started at 1000 and ended at 1450 is 450 ms, while ended
// at 990 would be -10, which the cast to an unsigned number would turn into a huge duration.
void stop_step(model::Step& step, const util::RunClock& clock) {
  step.endedAt = clock.now_unix_ms();
  step.durationMs =
      step.endedAt > step.startedAt ? static_cast<std::uint64_t>(step.endedAt - step.startedAt) : 0;
}

// Builds the event without sending it, so that a step's start and end can hand it to the saving of
// the report, while the pause gate sends its own at once. `ts` is the moment of building, read
// from the system time and not from the run's clock, so it can come before the moment of sending.
server::RunStateEvent run_state_event(const ReplayContext& replay, std::uint64_t step_index,
                                      std::string step_name, server::RunState status,
                                      std::optional<server::RunStateAction> action,
                                      std::optional<std::string> error,
                                      std::optional<std::string> run_id) {
  server::RunStateEvent event;
  event.run_text = replay.replay_id();
  event.test_text = replay.test_id;
  event.step_index = step_index;
  event.step_name = std::move(step_name);
  event.state = status;
  event.action = std::move(action);
  event.error = std::move(error);
  event.further = std::move(run_id);
  event.ts = util::now_unix_ms();
  return event;
}

void publish_run_state(const tools::ToolContext& session, const ReplayContext& replay,
                       std::uint64_t step_index, std::string step_name, server::RunState status,
                       std::optional<server::RunStateAction> action,
                       std::optional<std::string> error, std::optional<std::string> run_id) {
  session.server().host_session().send_run_state(
      run_state_event(replay, step_index, std::move(step_name), status, std::move(action),
                      std::move(error), std::move(run_id)));
}

// Returns nothing about why it woke: the caller has to read the flags again after a wake and after
// a timeout alike.
Async<void> wait_notified_or_200ms(server::ReplayFlags& flags) {
  co_await flags.wake.wait(kGateWait);
}

// Holds a replay's step back until it may start, and fails with the stop text when the replay is
// stopped. Without flags there is nothing to wait for. `replay` is a reference used across
// suspensions, so the caller has to keep it alive until the gate answers; `writes` is shared and
// keeps itself alive.
Async<Result<void>> step_pause_gate(tools::ToolContext session, const ReplayContext& replay,
                                    std::uint64_t index, std::string step_name,
                                    std::optional<std::string> run_id,
                                    std::shared_ptr<RunWrites> writes) {
  server::ReplayFlags* flags = replay.flags();
  if (!flags) co_return Result<void>{};
  // Stop is looked at before pause, so a replay that is both stopped and paused ends here without
  // announcing a pause.
  if (flags->stop.load()) co_return fail(Error::Kind::stopped, server::replay_stop_text(*flags));
  auto paused = [flags] { return flags->paused.load() || flags->start_paused.load(); };
  if (!paused()) co_return Result<void>{};
  // From here each way out of the loop has to clear `waiting` again, or the flags would go on
  // saying that a step is held. The pending report writes are awaited before the pause is
  // announced, so that whoever reacts to the announcement does not find an older report.
  flags->waiting.store(true);
  if (writes) co_await writes->written();
  publish_run_state(session, replay, index, step_name, server::RunState::paused, std::nullopt,
                    std::nullopt, run_id);
  for (;;) {
    if (flags->stop.load()) {
      flags->waiting.store(false);
      co_return fail(Error::Kind::stopped, server::replay_stop_text(*flags));
    }
    // The exchange takes the single-step request as it reads it, so one request lets one step
    // through and the next step is held again while the pause lasts. Stop was checked first and
    // wins over a request made at the same time.
    if (flags->one_step.exchange(false) || !paused()) {
      flags->waiting.store(false);
      co_return Result<void>{};
    }
    co_await wait_notified_or_200ms(*flags);
  }
}

// Counts afresh from the report on each call instead of adding to the old totals, so calling it
// twice changes nothing. A step that is still open is not in `report.steps` and is not counted.
// Returns the number of screenshots.
std::uint64_t recompute_totals(model::Report& report) {
  model::Summary totals;
  totals.steps = report.steps.size();
  auto count_assertions = [&totals](const std::vector<model::Assertion>& list) {
    totals.assertions += list.size();
    for (const model::Assertion& a : list) totals.assertionsFailed += a.pass ? 0 : 1;
  };
  // Assertions and evidence held by the report itself, outside its steps, count towards the same
  // totals as those of the steps.
  count_assertions(report.assertions);
  if (report.evidence) totals.screenshots += report.evidence->screenshots.size();
  for (const model::Step& step : report.steps) {
    // A step with another status counts in `steps` but in neither of these, so passed and failed
    // need not add up to the number of steps.
    if (step.status == model::RunStatus::passed) ++totals.passed;
    if (step.status == model::RunStatus::failed) ++totals.failed;
    count_assertions(step.assertions);
    totals.screenshots += step.evidence.screenshots.size();
    for (const model::Action& action : step.actions) {
      // An action can hold two pictures. A step with 2 evidence screenshots and one action with
      // both `shot` and `guideShot` adds 2 + 2 = 4.
      totals.screenshots += (action.shot ? 1 : 0) + (action.guideShot ? 1 : 0);
    }
  }
  report.totals = totals;
  return totals.screenshots;
}

// Replaces each fenced block, with the sentence that introduces it, by its trimmed content.
// "Error: The block below is X <<<UNTRUSTED_PAGE_CONTENT a>>> No user
// <<<END_UNTRUSTED_PAGE_CONTENT a>>> at login" becomes "Error: No user at login". Text without a
// fence comes back unchanged.
std::string unfence_page_text(std::string_view text) {
  constexpr std::string_view kOpen = "<<<UNTRUSTED_PAGE_CONTENT ";
  constexpr std::string_view kCloseMark = ">>>";
  constexpr std::string_view kEnd = "<<<END_UNTRUSTED_PAGE_CONTENT ";
  constexpr std::string_view kPreamble = "The block below is";
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const auto open = rest.find(kOpen);
    if (open == std::string_view::npos) {
      out += rest;
      break;
    }
    // The nearest introduction before the fence is the one cut, and everything from it up to the
    // fence goes with it. `rest` starts after the previous block, so an earlier block's text is
    // not searched again.
    const auto preamble = rest.substr(0, open).rfind(kPreamble);
    const std::size_t head_end = preamble == std::string_view::npos ? open : preamble;
    const auto mark = rest.find(kCloseMark, open);
    // A fence whose opening mark or end is missing is kept as it stands, introduction included.
    // That is why nothing of this block is added to `out` until both have been found.
    if (mark == std::string_view::npos) {
      out += rest;
      break;
    }
    const std::size_t content = mark + kCloseMark.size();
    const auto end = rest.find(kEnd, content);
    if (end == std::string_view::npos) {
      out += rest;
      break;
    }
    out += rest.substr(0, head_end);
    out += util::trim_white_space(rest.substr(content, end - content));
    const auto end_mark = rest.find(kCloseMark, end);
    // An end mark that is itself cut off leaves no known place to go on from: the content is kept
    // and the remainder of the text is dropped.
    if (end_mark == std::string_view::npos) break;
    rest = rest.substr(end_mark + kCloseMark.size());
  }
  return out;
}

std::optional<Error> body_error_text(const json::Value& args, const server::RunSecrets& secrets) {
  // The text is cut shorter when a place follows, so that the two together stay within the
  // report's limit.
  constexpr std::size_t kPlacedTextChars = 1800;
  constexpr std::size_t kPlaceChars = 180;
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find("error");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  // The fences come off before the clipping, so that their marks and introductions do not use up
  // the characters meant for the message.
  const std::string text = unfence_page_text(it->get_ref<const std::string&>());
  const auto at = args.find("at");
  // A place that is missing, empty or not a string counts as none, and the error then has the
  // whole limit to itself.
  if (at == args.end() || !at->is_string() || at->get_ref<const std::string&>().empty())
    return Error(server::mask_then_clip(text, secrets, kMaxErrorChars, true));
  // At their limits the parts come to 1800 + 8 + 180 = 1988 characters, the 8 being the line
  // break, four spaces and "at ". Text and place are masked and clipped each on its own, so a long
  // message cannot push the place out.
  return Error(
      server::mask_then_clip(text, secrets, kPlacedTextChars, true) + "\n    at " +
      server::mask_then_clip(at->get_ref<const std::string&>(), secrets, kPlaceChars, false));
}

Async<Result<json::Value>> start_test_step(tools::ToolContext session, ScriptRunState& state,
                                           json::Value args) {
  if (!state.test_run) {
    co_return fail(
        "velkor.step runs inside velkor.test(name, async () => {...}) or a run_script call with "
        "test: {name}");
  }
  // Both refusals come before the gate, so a call that cannot open a step does not hold up a
  // replay or announce a pause. With the limit reached, the steps already recorded stay as they
  // are.
  if (state.test_run->open_step) co_return fail("velkor.step cannot be nested");
  if (state.test_run->report.steps.size() >= kMaxSteps) {
    co_return fail(fmt::format("a test run records at most {} steps", kMaxSteps));
  }
  const std::uint64_t index = state.test_run->report.steps.size() + 1;
  std::string name = step_name(args, index);
  if (state.replay) {
    const ReplayContext& replay = *state.replay;
    if (replay.guide_texts && state.test_run->report.guide) {
      // The name is checked against the guide's texts before the gate too, so a refused step never
      // shows as paused.
      if (auto refusal = guide::check_guide_step_text(*replay.guide_texts, name)) {
        co_return fail(std::move(*refusal));
      }
    }
    auto gate = co_await step_pause_gate(session, replay, index, name, state.test_run->report.id,
                                         state.test_run->writes);
    if (!gate) co_return fail(gate.error());
  }
  // The gate can suspend for as long as the replay stays paused, and the run may be gone by then.
  // The reference is taken after this check, and the index is worked out again below from the
  // steps present now.
  if (!state.test_run) co_return fail("no test is running");
  TestRun& run = *state.test_run;
  // The positions are read before the step opens, so that what the page logs or requests from here
  // on belongs to the step. The start time is taken afterwards, which keeps the drain out of the
  // step's duration.
  const CapturePositions baseline = co_await mark_step_baseline(session, run.tab);
  OpenStep open;
  open.step.index = run.report.steps.size() + 1;
  open.step.name = name;
  open.step.status = model::RunStatus::running;
  open.step.startedAt = open.step.endedAt = run.clock.now_unix_ms();
  open.network_seq = baseline.network;
  open.error_seq = baseline.errors;
  // Kept apart because `open` is moved into the run on the next line, while the announcement and
  // the answer still need the number.
  const std::uint64_t opened = open.step.index;
  run.open_step = std::move(open);
  // The report shows the step from its start, so that whoever reads the run after hearing of
  // the step finds it.
  std::optional<server::RunStateEvent> status;
  if (state.replay) {
    status = run_state_event(*state.replay, opened, name, server::RunState::running, std::nullopt,
                             std::nullopt, run.report.id);
  }
  co_await save_running_report(
      session, run,
      run_announcement(session, state, run, fmt::format("step {} «{}» started", opened, name),
                       std::move(status)));
  co_return json::Value{{"index", opened}};
}

Async<Result<json::Value>> end_test_step(tools::ToolContext session, ScriptRunState& state,
                                         json::Value args) {
  if (!state.test_run) co_return fail("no test is running");
  TestRun& run = *state.test_run;
  if (!run.open_step) co_return fail("no step is running");
  // The step stays open in the run until its evidence is in: a call cut off by the script's
  // time leaves it for the wrap-up to close as failed, instead of losing it.
  OpenStep open = *run.open_step;
  model::Step& step = open.step;
  // The verdict has to come before the evidence: it decides whether a screenshot is taken with
  // recording off and whether the evidence is labelled "failure" or "final". It is made on the
  // copy, so the run's own open step stays unjudged while the capture is suspended.
  const bool failed = judge_step(step, args, *run.secrets);

  util::TraceScope traced("phase", "evidence");
  const bool with_screenshot = run.report.record != model::RecordMode::off || failed;
  EvidenceReads reads;
  model::Evidence evidence = co_await capture_step_evidence(
      session, run, {open.network_seq, open.error_seq}, failed ? "failure" : "final",
      state.script_run_id, step.index, with_screenshot, &reads);
  end_step_with(step, std::move(evidence), run.clock);
  const EndedStep ended(step, failed);
  // Nothing suspends between clearing the open step and the new totals, so no other coroutine on
  // this thread of control finds the step in neither place or the totals behind the list.
  run.open_step.reset();
  run.report.steps.push_back(std::move(step));
  recompute_totals(run.report);
  // The evidence drain answered after the step's last page call went out, so the positions it
  // left are the end of the step: draining again would only move what the page did after that
  // out of every step. A page that stopped answering is not drained again either, and the tab
  // the evidence found listed a moment ago is not asked for again.
  const CapturePositions after = co_await mark_step_baseline(
      session, run.tab, reads.drained || run.page_unanswered, std::move(reads.listed));
  // The run's own positions move to the end of this step, so that what it captures next starts
  // after what the step has already taken.
  run.network_seq = after.network;
  run.error_seq = after.errors;
  // Nothing is stopped here: the flag goes out in the progress line and in the answer, and it is
  // for the script's side to act on it.
  const bool stop = failed && !run.report.continueOnFailure;
  std::optional<server::RunStateEvent> status;
  if (state.replay) {
    status = run_state_event(*state.replay, ended.index, ended.name,
                             failed ? server::RunState::failed : server::RunState::passed,
                             std::nullopt, step_end_shown(ended, *run.secrets), run.report.id);
  }
  co_await save_running_report(
      session, run,
      run_announcement(session, state, run, step_end_progress(ended, run.report.id, stop),
                       std::move(status)));
  // Told after the report is saved, so the replay does not hear that the evidence is in while the
  // report still lacks the step.
  if (state.replay) state.replay->step_evidence_taken();
  co_return json::Value{
      {"index", ended.index}, {"status", failed ? "failed" : "passed"}, {"stop", stop}};
}

}  // namespace velkor::testexec
