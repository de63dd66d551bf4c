/*
 * Saves a picture of the run's tab, or a text tree where the host renders no pages, as a numbered
 * file in the run's folder. `screenshot_op` answers the script's request through
 * `save_step_screenshot`, which checks the tab and the cap and picks one of two savers. Both
 * savers gate the tab, capture under one time limit, take the next number from the run's shared
 * counter, write the file and then record an audit entry. They return a `SavedShot` without
 * touching the evidence: it is in the report only once `file_shot` or `file_shot_in_run` has been
 * given it.
 */
#include "testexec/step_shots.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "redact/redact.hpp"
#include "runs/run_folders.hpp"
#include "server/run_secrets.hpp"
#include "shots/capture.hpp"
#include "testexec/tabs.hpp"
#include "tools/page_compare.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/time_limit.hpp"
#include "util/trace.hpp"

namespace velkor::testexec {

namespace {

constexpr std::size_t kShotNameChars = 80;

std::string audit_via(std::string_view script_run_id) {
  return "run_script:" + std::string(script_run_id);
}

// Writes the bytes on the blocking pool: the write's own failure, or the task's.
Async<Result<void>> write_in_run_folder(tools::ToolContext session, std::filesystem::path path,
                                        std::shared_ptr<const std::string> bytes,
                                        std::string_view failure) {
  util::TraceScope traced("phase", "picture-write");
  std::error_code error;
  // The lambda refers to this coroutine's own parameters and local, so the task has to be awaited
  // here: started and left, it could outlive what it points to.
  auto task = co_await session.server().run_blocking(
      [&error, &path, &bytes] { error = util::write_file_atomic(path, *bytes); });
  // A failure of the task itself is passed on as it is; only a write error is noted with the host
  // session and given the caller's `failure` prefix.
  if (!task) co_return fail(task.error());
  if (error) {
    (void)session.server().host_session().note_run_files_error(error.message());
    co_return fail(fmt::format("{}{}", failure, error.message()));
  }
  co_return Result<void>{};
}

model::Shot new_shot(std::string file, std::string name, bool automatic, std::uint64_t bytes) {
  model::Shot shot;
  shot.file = std::move(file);
  shot.name = std::move(name);
  shot.automatic = automatic;
  shot.bytes = bytes;
  // Stamped when the record is made, which in both savers comes after the file's write, so it is a
  // little later than the capture.
  shot.ts = util::now_unix_ms();
  return shot;
}

// The run's tab as `tool` may use it, from the caller's entry when it has one.
Async<Result<FoundTab>> gate_run_tab(tools::ToolContext session, const char* tool,
                                     const std::string& tab, std::optional<host::TabInfo> listed) {
  if (listed) co_return gate_listed_tab(session, tool, tab, std::move(listed));
  co_return co_await find_tab_info(session, tool, tab);
}

Async<Result<SavedShot>> save_picture(tools::ToolContext session, TestRun& run, std::string tab,
                                      std::string name, std::string script_run_id,
                                      std::uint64_t step, shots::ScreenshotOptions options,
                                      bool automatic, std::optional<host::TabInfo> listed,
                                      shots::BesideUndo beside) {
  auto found = co_await gate_run_tab(session, "screenshot", tab, std::move(listed));
  if (!found) co_return fail(found.error());
  // Read now because `options` is moved into the capture on the next statement.
  const bool fast = options.encoding == host::PngEncoding::fast;
  auto taking = shots::take_screenshot_with_cut(session, tab, found->switches, std::move(options),
                                                std::move(beside));
  // The result has two layers: an empty outer one means the time ran out, while the inner one
  // carries the capture's own error.
  auto taken = co_await util::within_time_limit(kStepShotLimit, std::move(taking));
  if (!taken) {
    // A capture cut off by the limit cannot be counted on to have ended its overlay, so that is
    // done here before the failure is answered.
    co_await shots::end_screenshot_overlay(session.server(), tab);
    co_return fail(Error::Kind::timed_out, "the screenshot timed out");
  }
  if (!*taken) co_return fail(taken->error());
  shots::Screenshot picture = std::move(**taken);
  // Numbered only after the capture succeeded, so a timeout or refusal uses up no number. A failed
  // write below does use one, which leaves a gap in the file names and counts towards the cap.
  const std::uint64_t number = ++run.screenshots_saved;
  const std::string file =
      step_shot_file_name(number, step, server::mask_and_redact_text(name, *run.secrets));
  // Taken before the bytes are moved out. With the fast encoding this is the size as first
  // written; the run's writes later give reports the compact size.
  const std::uint64_t bytes = picture.png.size();
  // Shared and constant, so the write here and the later compact encoding can hold the same bytes
  // without a copy.
  const auto png = std::make_shared<const std::string>(std::move(picture.png));
  const std::filesystem::path path = run.dir / file;
  auto written =
      co_await write_in_run_folder(session, path, png, "could not save the screenshot: ");
  if (!written) co_return fail(written.error());
  // The picture is on disk as it came, so the step knows at once whether it could be saved; it
  // is stored compactly beside the run, before any report names it.
  if (fast) co_await run.writes->compact_picture(session, path, file, png);
  session.server().record_audit_entry(session.session_id, "run_script:screenshot", tab,
                                      std::nullopt, audit_via(script_run_id), std::nullopt);
  SavedShot saved{new_shot(file, std::move(name), automatic, bytes), std::nullopt};
  if (picture.cut) saved.note = fmt::format("{}: {}", file, *picture.cut);
  co_return saved;
}

Async<Result<SavedShot>> save_dom_snapshot(tools::ToolContext session, TestRun& run,
                                           std::string tab, std::string name,
                                           std::string script_run_id, std::uint64_t step,
                                           bool automatic, std::optional<host::TabInfo> listed) {
  auto found = co_await gate_run_tab(session, "snapshot", tab, std::move(listed));
  if (!found) co_return fail(found.error());
  util::TraceScope traced("phase", "page-text");
  json::Value args = json::Value::object();
  args["compact"] = true;
  args["interactive"] = false;
  args["maxChars"] = 200000;
  auto asking = tools::run_page_op(session, tab, "snapshot", std::move(args), kStepShotLimit);
  auto answered = co_await util::within_time_limit(kStepShotLimit, std::move(asking));
  if (!answered) co_return fail(Error::Kind::timed_out, "the DOM snapshot timed out");
  if (!*answered) co_return fail(answered->error());
  const json::Value& value = **answered;
  // An answer without a text `tree` leaves this empty, and the snapshot is still saved, numbered
  // and reported, with nothing in it.
  std::string tree;
  if (value.is_object()) {
    const auto it = value.find("tree");
    if (it != value.end() && it->is_string()) tree = it->get<std::string>();
  }
  // Masking comes before the size is taken and the file written, so `bytes` counts the text as
  // stored, not as the page gave it.
  std::string text = redact::redact_text(server::mask_and_redact_text(tree, *run.secrets));
  // The same counter as for pictures: both kinds share one numbering and one cap.
  const std::uint64_t number = ++run.screenshots_saved;
  const std::string file = dom_snapshot_file_name(
      step_shot_file_name(number, step, server::mask_and_redact_text(name, *run.secrets)));
  const std::uint64_t bytes = text.size();
  auto written = co_await write_in_run_folder(session, run.dir / file,
                                              std::make_shared<const std::string>(std::move(text)),
                                              "could not save the DOM snapshot: ");
  if (!written) co_return fail(written.error());
  session.server().record_audit_entry(session.session_id, "run_script:dom_snapshot", tab,
                                      std::nullopt, audit_via(script_run_id), std::nullopt);
  co_return SavedShot{new_shot(file, std::move(name), automatic, bytes), std::nullopt};
}

}  // namespace

std::string step_shot_file_name(std::uint64_t number, std::uint64_t step,
                                std::optional<std::string_view> name) {
  // Number 7 in step 3 gives "07-step3", and step 0, which stands for no open step, gives
  // "07-test". Two digits are a minimum, so number 100 is written whole.
  std::string stem =
      step == 0 ? fmt::format("{:02}-test", number) : fmt::format("{:02}-step{}", number, step);
  if (name) {
    const std::string slug = runs::slugify_name(*name);
    // Slug "login" turns "07-step3" into "07-step3-login.png". Leaving out "test" keeps a picture
    // outside a step from being named "07-test-test.png".
    if (slug != "test") return stem + "-" + slug + ".png";
  }
  return stem + ".png";
}

std::string dom_snapshot_file_name(std::string_view png_name) {
  std::string stem(png_name);
  // "07-step3.png" becomes "07-step3.dom.txt"; a name without the ending is kept whole and only
  // added to.
  if (stem.size() >= 4 && stem.ends_with(".png")) stem.resize(stem.size() - 4);
  return stem + ".dom.txt";
}

Async<Result<SavedShot>> save_step_screenshot(tools::ToolContext session, TestRun& run,
                                              std::string name, std::string script_run_id,
                                              std::uint64_t step, shots::ScreenshotOptions options,
                                              bool automatic, std::optional<host::TabInfo> listed,
                                              ShotCap cap, shots::BesideUndo beside) {
  if (!run.tab) co_return fail("no tab: pass tabId to run_script or to velkor.test");
  // With 59 saved one more passes, with 60 it is refused. A `failure` shot skips this check but
  // still advances the counter that later counted shots are held to.
  if (cap == ShotCap::counted && run.screenshots_saved >= kMaxShots) {
    co_return fail(fmt::format("a test run saves at most {} screenshots", kMaxShots));
  }
  const std::string tab = *run.tab;
  // The pictures a run takes by itself, at every step and action, are paid for in time on each
  // one: they take the engine's faster encoding. A picture the test asks for keeps the default.
  if (automatic) options.encoding = host::PngEncoding::fast;
  util::TraceScope traced("phase", "screenshot");
  // The text branch is given neither `options` nor `beside`, so the encoding chosen above matters
  // to pictures alone.
  if (session.server().host_session().renders_pages()) {
    co_return co_await save_picture(session, run, tab, std::move(name), std::move(script_run_id),
                                    step, std::move(options), automatic, std::move(listed),
                                    std::move(beside));
  }
  co_return co_await save_dom_snapshot(session, run, tab, std::move(name), std::move(script_run_id),
                                       step, automatic, std::move(listed));
}

model::Evidence& run_evidence(TestRun& run) {
  // Created on demand, so a run that files nothing of its own keeps its evidence absent rather
  // than empty.
  if (!run.report.evidence) run.report.evidence.emplace();
  return *run.report.evidence;
}

void file_shot(model::Evidence& evidence, SavedShot saved) {
  evidence.screenshots.push_back(std::move(saved.shot));
  // Said beside every picture that is cut, not once a run: each names its own file.
  if (saved.note) evidence.notes.push_back(std::move(*saved.note));
}

void file_shot_in_run(TestRun& run, SavedShot saved) {
  // The place is chosen when the shot is filed, not when it was taken, so file it before the step
  // is closed or another opened.
  file_shot(run.open_step ? run.open_step->step.evidence : run_evidence(run), std::move(saved));
}

Async<Result<json::Value>> screenshot_op(tools::ToolContext session, ScriptRunState& state,
                                         json::Value args) {
  if (!state.test_run) {
    co_return fail("velkor.screenshot({name}) saves to a test run: call it inside velkor.test");
  }
  TestRun& run = *state.test_run;
  std::string name = "screenshot";
  if (const auto it = args.find("name"); it != args.end() && it->is_string()) {
    // A missing or non-text name falls back to "screenshot" without an error; a long one is
    // clipped before it reaches the file name or the report.
    name = util::clip_text(it->get_ref<const std::string&>(), kShotNameChars, false);
  }
  const std::uint64_t step = run.open_step ? run.open_step->step.index : 0;
  // Parsed before anything is captured, so bad options are refused without using up a number.
  auto options = shots::parse_screenshot_options(args);
  if (!options) co_return fail(options.error());
  // Not automatic, so the fast encoding is not forced on it; the defaults make it count against
  // the cap and have the tab looked up afresh.
  auto shot = co_await save_step_screenshot(session, run, std::move(name), state.script_run_id,
                                            step, std::move(*options), false);
  if (!shot) co_return fail(shot.error());
  // Built before the shot is moved into the evidence, since it reads the shot's size and file
  // name.
  json::Value answer = {{"bytes", shot->shot.bytes}, {"file", shot->shot.file}, {"taken", true}};
  file_shot_in_run(run, std::move(*shot));
  co_return answer;
}

}  // namespace velkor::testexec
