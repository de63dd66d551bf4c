/*
 * Keeps the settings, folders and pending notices of one host session behind a single mutex, with
 * getters that return copies. The state folder is either set, derived from the test runs folder,
 * or given up with a reason. Notices about a lost state folder and about run files wait here until
 * a take call collects them, which also clears them.
 */
#include "server/host_session.hpp"

#include <utility>

#include "server/capture_drain.hpp"

namespace velkor::server {

HostSession::HostSession(catalog::ToolSwitches switches, RunStateSink sink)
    : switches_(switches), sink_(std::move(sink)), capture_(std::make_unique<CaptureState>()) {}

// Defined here, where CaptureState is a complete type, because destroying the unique_ptr needs its
// full definition.
HostSession::~HostSession() = default;

catalog::ToolSwitches HostSession::switches() const {
  std::lock_guard lock(mutex_);
  return switches_;
}

void HostSession::set_switches(const catalog::ToolSwitches& switches) {
  std::lock_guard lock(mutex_);
  switches_ = switches;
}

std::optional<std::filesystem::path> HostSession::project_folder() const {
  std::lock_guard lock(mutex_);
  return project_folder_;
}

void HostSession::set_project_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  project_folder_ = std::move(folder);
}

Result<std::filesystem::path> HostSession::tasks_dir() const {
  std::lock_guard lock(mutex_);
  if (!tasks_dir_) return fail(task_sessions_unavailable());
  return *tasks_dir_;
}

void HostSession::set_tasks_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  tasks_dir_ = std::move(dir);
}

std::filesystem::path HostSession::test_runs_dir() const {
  std::lock_guard lock(mutex_);
  return test_runs_dir_;
}

void HostSession::set_test_runs_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  test_runs_dir_ = std::move(dir);
}

std::optional<Result<std::filesystem::path>> HostSession::state_dir() const {
  std::lock_guard lock(mutex_);
  // A stored failure is returned too, so a folder that was given up is not replaced by the derived
  // one.
  if (state_dir_) return state_dir_;
  if (test_runs_dir_.empty()) return std::nullopt;
  const std::filesystem::path parent = test_runs_dir_.parent_path();
  // The parent serves only when the path has both parts: "/data/runs" gives "/data", while "runs"
  // and "/data/runs/" are returned unchanged.
  if (parent.empty() || test_runs_dir_.filename().empty()) return test_runs_dir_;
  return parent;
}

void HostSession::set_state_dir(Result<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  state_dir_ = std::move(dir);
}

bool HostSession::give_up_state_dir(std::string reason) {
  std::lock_guard lock(mutex_);
  // Only the first failure is recorded; false tells a later caller that the folder was already
  // lost and its reason was dropped.
  if (state_dir_ && !*state_dir_) return false;
  // The reason is stored twice, once as the lasting failure and once as a notice to be taken, so
  // the move must come second.
  state_dir_ = fail(reason);
  state_dir_given_up_ = std::move(reason);
  return true;
}

std::optional<std::string> HostSession::take_state_dir_given_up() {
  std::lock_guard lock(mutex_);
  return std::exchange(state_dir_given_up_, std::nullopt);
}

bool HostSession::renders_pages() const {
  std::lock_guard lock(mutex_);
  return renders_pages_;
}

void HostSession::set_renders_pages(bool renders) {
  std::lock_guard lock(mutex_);
  renders_pages_ = renders;
}

void HostSession::set_keeps_run_files_errors(bool keeps) {
  std::lock_guard lock(mutex_);
  keeps_run_files_errors_ = keeps;
}

bool HostSession::note_run_files_error(std::string text) {
  std::lock_guard lock(mutex_);
  if (!keeps_run_files_errors_) return false;
  // The first error is kept until it is taken; later ones are dropped, yet true is still returned
  // because this session handles such errors.
  if (!run_files_error_) run_files_error_ = std::move(text);
  return true;
}

std::optional<std::string> HostSession::take_run_files_error() {
  std::lock_guard lock(mutex_);
  return std::exchange(run_files_error_, std::nullopt);
}

void HostSession::send_run_state(const RunStateEvent& event) const {
  RunStateSink sink;
  {
    std::lock_guard lock(mutex_);
    // The sink is copied and then called outside the lock, so it may call back into this session
    // and a slow one does not block the other methods.
    sink = sink_;
  }
  if (sink) sink(event);
}

std::string task_sessions_unavailable() {
  return "task sessions are not available here: this host keeps no folder for them";
}

}  // namespace velkor::server
