#pragma once
// The records of a test run that a script records: the state of one script run, the replay it
// belongs to, the test run being recorded and its open step.
//
// All test operations and tool calls of one script run are served one at a time (the script
// thread waits for each answer), so these records take no lock. The only thing shared with
// another task is the video recorder's stop flag.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "guide/lang.hpp"
#include "guide/replay.hpp"
#include "json/value_fwd.hpp"
#include "model/report.hpp"
#include "project/config.hpp"
#include "project/secrets.hpp"
#include "server/state.hpp"
#include "testexec/run_writes.hpp"
#include "util/time.hpp"

namespace velkor::testexec {

class RunGuard;
struct VideoRecording;

inline constexpr std::size_t kMaxRunsPerScript = 10;
inline constexpr std::size_t kMaxSteps = 100;
inline constexpr std::uint64_t kMaxShots = 60;
inline constexpr std::size_t kMaxAssertions = 50;
inline constexpr std::size_t kMaxActions = 50;
inline constexpr std::size_t kMaxErrorChars = 2000;

/// The project a script run works for, present also when no saved test is replayed.
struct ProjectContext {
  std::optional<project::ProjectConfig> config;
  std::optional<std::filesystem::path> root;
  std::optional<project::EnvConfig> env;  ///< the env in use
  project::KeychainReader keychain = project::keychain_unavailable;
};

/// What the replay of a saved test hands the recording (built by the saved-test replay).
struct ReplayContext {
  std::shared_ptr<const server::ReplayControl> control;
  std::shared_ptr<RunGuard> guard;  ///< every replay of a saved test has one
  std::optional<model::ViewportRun> viewport;
  std::optional<guide::GuideLangTexts> guide_texts;  ///< the texts of the guide language
  std::optional<guide::Lang> guide_lang;
  std::optional<model::RecordMode> record_override;
  bool layout_check_at_end = false;
  std::string test_id;
  std::optional<std::string> ticket;
  std::optional<std::string> env;
  std::optional<std::string> collection_run_id;
  std::optional<std::string> note;

  /// The replay's id: the first text of its control.
  std::string replay_id() const { return control ? control->replay_id : std::string(); }
  /// The control's flags; a replay without a control has none.
  server::ReplayFlags* flags() const { return control ? control->flags.get() : nullptr; }
  /// Whether the replay has paused by the run's rules yet; changed only by the moments below.
  mutable bool paused_by_rules = false;

  /// The browser has nothing of the replay's to do for `pause`, by the run's rules (the pause
  /// of an action's mark, the settle of a check): the controller's work for such a moment
  /// starts.
  void quiet_moment(std::chrono::milliseconds pause) const {
    paused_by_rules = true;
    if (control) control->first_quiet->run(std::chrono::steady_clock::now() + pause);
  }
  /// A step's evidence is taken. The controller's work (the browser's making of the next test's
  /// tab) holds up every command the browser gets meanwhile, and the test goes on at once after
  /// its step, so this is a quiet moment only for a replay that has made no pause by its rules
  /// yet: once one came, the work waits for the next, where it holds up nothing.
  void step_evidence_taken() const {
    if (!paused_by_rules && control) control->first_quiet->run(std::chrono::steady_clock::now());
  }
};

/// The step being recorded.
struct OpenStep {
  model::Step step;
  std::uint64_t network_seq = 0;  ///< the tab's network position when the step began
  std::uint64_t error_seq = 0;    ///< the tab's Error Inbox position when the step began
};

/// The test run being recorded.
struct TestRun {
  model::Report report;
  std::filesystem::path dir;
  std::filesystem::path runs_root;
  /// The script's set of secrets (`ScriptRunState::secrets`): masked in everything the run
  /// writes or shows.
  std::shared_ptr<server::RunSecrets> secrets = std::make_shared<server::RunSecrets>();
  std::vector<std::string> notes;  ///< notes already given, so each is given once
  std::optional<std::string> tab;
  std::optional<OpenStep> open_step;
  /// The run's clock: its timestamps (the report's, its steps' and actions', the video's frames)
  /// and so its durations.
  util::RunClock clock;
  /// The writes of the running report.json and of the run's pictures, which go on beside the
  /// run, and what the run announces once they are done.
  std::shared_ptr<RunWrites> writes = std::make_shared<RunWrites>();
  std::uint64_t network_seq = 0;
  std::uint64_t error_seq = 0;
  std::uint64_t screenshots_saved = 0;
  std::shared_ptr<VideoRecording> video;
  /// The page gave no answer the last time the run looked at it (`page_answers`): what needs
  /// the page is given up until a later look finds it answering.
  bool page_unanswered = false;
};

/// A finished guide-mode video run whose walkthrough video is made after the script.
struct GuideVideoRun {
  model::Report report;  ///< unmasked
  std::filesystem::path dir;
  std::vector<std::string> secrets;
  /// The run's writes: its files are written again once its last pictures are stored, which
  /// the guide's files wait for, lest that write take the guide's media back out.
  std::shared_ptr<RunWrites> writes;
};

/// Where progress lines go: installed by whoever runs the script (the run command's reporter),
/// none by default.
using ProgressSink = std::function<void(std::string)>;

/// The state of one script run, shared by its test operations and its tool calls.
struct ScriptRunState {
  std::optional<TestRun> test_run;
  std::shared_ptr<ReplayContext> replay;
  std::vector<json::Value> finished_runs;
  std::vector<GuideVideoRun> guide_video_runs;
  /// The secrets the script's answers and its test runs' files are masked with: in a replay
  /// the set its controller shares (on the command line one set for the whole run, which
  /// starts with the project's credential values and takes every secret any of its tests
  /// typed), else the script's own, which starts empty. Every secret the script types joins it,
  /// inside a test run or not.
  std::shared_ptr<server::RunSecrets> secrets = std::make_shared<server::RunSecrets>();
  ProjectContext project;
  std::string script_run_id;
  std::optional<std::string> default_tab;
  ProgressSink progress;

  /// Registers a typed secret in `secrets`; empty texts and texts already known are left out.
  void add_secret(const std::string& value);
};

/// The tab the script's actions go to when a call names none: the test run's, else the
/// script's default.
std::optional<std::string> run_tab(const ScriptRunState& state);

/// The tab a call acts on: the one it names ("tabId"), else `run_tab`.
std::optional<std::string> call_tab(const ScriptRunState& state, const json::Value& args);

/// The secrets the script's test run is masked with: an empty set outside one.
const server::RunSecrets& run_secrets(const ScriptRunState& state);

}  // namespace velkor::testexec
