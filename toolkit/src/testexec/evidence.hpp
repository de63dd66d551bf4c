#pragma once
// What a step (or a failed run) leaves as evidence: the page's address and title, a screenshot,
// the requests since the step began (the failing ones in detail), console errors and warnings,
// the Error Inbox groups that are new or recurred, and, for a failure, the details of the most
// telling groups and follow-up calls. Nothing here fails: every problem becomes a note, given
// once per run.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/evidence.hpp"
#include "testexec/state.hpp"
#include "testexec/tabs.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// Adds the note to the evidence unless the run has given it already.
void add_evidence_note(TestRun& run, model::Evidence& evidence, std::string note);

/// Puts the screenshots taken before (a step's own, the run's earlier ones) and the notes about
/// them ahead of the evidence's.
void keep_earlier_evidence(model::Evidence earlier, model::Evidence& evidence);

/// How long a look at the run's page waits for an answer before the page counts as stopped.
inline constexpr std::chrono::milliseconds kPageAnswerLimit{3000};

/// The note of evidence given up because the page stopped answering.
inline constexpr std::string_view kPageStoppedNote =
    "the page stopped answering (no answer within 3 s): its screenshot and page records were "
    "given up";

/// Asks the run's page for a trivial answer within `kPageAnswerLimit` and records the outcome
/// in `run.page_unanswered`. True without a tab and on any failure other than the time limit
/// (those show where the real call is made). A page whose main thread is busy or hung answers
/// nothing, and every further call into it would wait out its own limit.
Async<bool> page_answers(tools::ToolContext session, TestRun& run);

/// Whether a captured request counts as failing: an error, a status of 400 or more, or no status
/// for a request that is not a sub-resource.
bool request_failed(const struct CapturedRequest& request);

/// What taking a step's evidence leaves for the step's end.
struct EvidenceReads {
  /// The capture drained the tab's page, beside or after its last page call.
  bool drained = false;
  /// The tab as the capture found it listed; none when it was not.
  std::optional<host::TabInfo> listed;
};

/// The evidence of a step (index ≥ 1) or of the run (0) since `baseline`. The reason "failure"
/// adds the error details and the follow-up hints, and takes its screenshot whatever the run's
/// screenshot count; it also names the screenshot. The drain of the page's requests and console
/// goes out beside the picture's undo, once the picture is captured. `reads`, when given,
/// receives what the capture found.
Async<model::Evidence> capture_step_evidence(tools::ToolContext session, TestRun& run,
                                             CapturePositions baseline, std::string reason,
                                             std::string script_run_id, std::uint64_t step,
                                             bool with_screenshot, EvidenceReads* reads = nullptr);

}  // namespace velkor::testexec
