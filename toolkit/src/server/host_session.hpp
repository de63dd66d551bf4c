#pragma once
// The host's own settings, shared by every tool call, script run and test run of one host:
// the tool switches, the run-state sink, the capture stores and the folders the host keeps.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "catalog/table.hpp"
#include "server/run_state.hpp"
#include "util/result.hpp"

namespace velkor::server {

struct CaptureState;

/// The host's own settings: the master copy of the tool switches, the run-state sink, the
/// capture stores, the folder that holds the test runs and whether the engine renders pages.
class HostSession {
 public:
  explicit HostSession(catalog::ToolSwitches switches, RunStateSink sink = {});
  ~HostSession();
  /// The capture stores of this host: the capture hub with the DevTools feed, and the
  /// source-map cache (server/capture_drain.hpp). They live as long as the session.
  CaptureState& capture() const { return *capture_; }
  /// A copy; every tool call and script run works on the copy it took when it started.
  catalog::ToolSwitches switches() const;
  /// Later calls see the new switches; calls already running keep theirs.
  void set_switches(const catalog::ToolSwitches& switches);
  /// Hands the event to the sink, when the host gave one.
  void send_run_state(const RunStateEvent& event) const;
  /// Where test runs are kept; empty until the host sets it (test runs then cannot begin).
  std::filesystem::path test_runs_dir() const;
  void set_test_runs_dir(std::filesystem::path dir);
  /// The folder that keeps what outlives one run (the test history, the collection runs): the
  /// one the host set, or the host's refusal of it; without one, the folder that holds the test
  /// runs folder (that folder itself when it has no parent); none when neither is set.
  std::optional<Result<std::filesystem::path>> state_dir() const;
  void set_state_dir(Result<std::filesystem::path> dir);
  /// Gives the state folder up after a write into it failed (a read-only folder, a full disk):
  /// from now on `state_dir` answers the failure, so later writes are not tried, and the host,
  /// which says a refused folder once, says this once too. True when given up now; false when
  /// it was refused or given up before.
  bool give_up_state_dir(std::string reason);
  /// Why the state folder was given up, the first time it is asked after that; none otherwise.
  std::optional<std::string> take_state_dir_given_up();
  /// The project folder the user works in (the command line's project); none until set.
  std::optional<std::filesystem::path> project_folder() const;
  void set_project_folder(std::optional<std::filesystem::path> folder);
  /// The folder that holds task sessions, or the host's answer that it keeps none
  /// (`task_sessions_unavailable`, the command line's answer) until one is set.
  Result<std::filesystem::path> tasks_dir() const;
  void set_tasks_dir(std::optional<std::filesystem::path> dir);
  /// False for an engine that does not render pages: test runs keep DOM snapshots instead of
  /// screenshots and record no video.
  bool renders_pages() const;
  void set_renders_pages(bool renders);
  /// Whether a failure to write a test run's files into the test-runs folder is the host's to
  /// report (the command line, whose runs go to the folder its user named) rather than a
  /// logged warning. Off until set.
  void set_keeps_run_files_errors(bool keeps);
  /// Keeps the system's text of such a failure, the first since the last take; false when the
  /// host does not keep them (the caller then logs it).
  bool note_run_files_error(std::string text);
  /// The failure kept, if any, and clears it.
  std::optional<std::string> take_run_files_error();

 private:
  mutable std::mutex mutex_;
  catalog::ToolSwitches switches_;
  RunStateSink sink_;
  std::unique_ptr<CaptureState> capture_;
  std::filesystem::path test_runs_dir_;
  std::optional<Result<std::filesystem::path>> state_dir_;
  std::optional<std::filesystem::path> project_folder_;
  std::optional<std::filesystem::path> tasks_dir_;
  bool renders_pages_ = true;
  bool keeps_run_files_errors_ = false;
  std::optional<std::string> run_files_error_;
  std::optional<std::string> state_dir_given_up_;
};

/// "task sessions are not available here: this host keeps no folder for them".
std::string task_sessions_unavailable();

}  // namespace velkor::server
