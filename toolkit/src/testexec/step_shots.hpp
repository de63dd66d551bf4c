#pragma once
// Screenshots inside a test run: every picture becomes a numbered PNG file in the run's folder
// and a `Shot` for the report. On an engine that does not render pages, a text snapshot of the
// page's structure takes the picture's place. A run keeps at most 60 of them, and a failed
// step's picture beside them.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "model/evidence.hpp"
#include "shots/capture.hpp"
#include "shots/options.hpp"
#include "testexec/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::testexec {

/// How long a step's picture or DOM snapshot may take.
inline constexpr std::chrono::milliseconds kStepShotLimit{8000};

/// Whether a picture counts against the run's cap. A failure's picture is taken whatever the
/// count: a long test that used up its pictures must still show where it failed, and there is
/// at most one failure picture per step, so the steps' cap bounds them.
enum class ShotCap : bool { counted, failure };

/// "{n:02}-step{s}" (or "{n:02}-test" outside a step), then "-{slug}" unless the slug of the
/// name is "test", and ".png".
std::string step_shot_file_name(std::uint64_t number, std::uint64_t step,
                                std::optional<std::string_view> name);

/// The PNG name with ".png" taken off and ".dom.txt" added.
std::string dom_snapshot_file_name(std::string_view png_name);

/// A picture or DOM snapshot saved in the run, and the note its evidence carries when the picture
/// leaves part of the page out ("{file}: the page is {H} CSS px tall: the picture shows its
/// first 16384 px").
struct SavedShot {
  model::Shot shot;
  std::optional<std::string> note;
};

/// Takes the picture (or the DOM snapshot), writes it into the run folder and gives its `Shot`,
/// or the refusal ("a test run saves at most 60 screenshots" once the run has 60, unless `cap`
/// is `failure`). The name is masked for the file name and kept as given in the `Shot`.
/// `listed`: the run's tab as the caller has just read it from the host's list (the list is
/// read again without it). `beside` goes out with the picture's undo (`shots::BesideUndo`); a
/// DOM text calls it never.
Async<Result<SavedShot>> save_step_screenshot(tools::ToolContext session, TestRun& run,
                                              std::string name, std::string script_run_id,
                                              std::uint64_t step, shots::ScreenshotOptions options,
                                              bool automatic,
                                              std::optional<host::TabInfo> listed = std::nullopt,
                                              ShotCap cap = ShotCap::counted,
                                              shots::BesideUndo beside = {});

/// Files the shot, and its note, in the evidence.
void file_shot(model::Evidence& evidence, SavedShot saved);

/// Files the shot, and its note, where a picture taken now belongs: the open step's evidence,
/// else the run's own.
void file_shot_in_run(TestRun& run, SavedShot saved);

/// The "screenshot" test operation: a picture saved to the running test, filed in the open
/// step's evidence or the run's. Answers {bytes, file, taken}.
Async<Result<json::Value>> screenshot_op(tools::ToolContext session, ScriptRunState& state,
                                         json::Value args);

/// The run's own evidence, created empty on first use.
model::Evidence& run_evidence(TestRun& run);

}  // namespace velkor::testexec
