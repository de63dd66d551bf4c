#pragma once
// Running a collection: its plan (the tests in order, the env, what each may do there), the
// units of work it is cut into, the record in its starting state, and the loop that replays
// each unit in one tab and fills the record.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collections/record.hpp"
#include "guide/lang.hpp"
#include "layout/viewport.hpp"
#include "project/config.hpp"
#include "sandbox/time_limit.hpp"
#include "savedexec/time_limit.hpp"
#include "server/state.hpp"
#include "tools/dispatch.hpp"

namespace velkor::collections {

/// One test of a plan.
struct PlannedTest {
  std::string id;
  std::string name;
  bool read_only = false;
  std::optional<std::string> skip_reason;  ///< present when it must not run on the env
};

/// What a collection run replays, read from the project before anything runs.
struct CollectionPlan {
  std::string collection_id;
  std::string collection_name;
  std::optional<std::string> env;
  std::string base_url;
  bool is_protected = false;
  std::vector<PlannedTest> tests;
  std::vector<bool> approvals;                        ///< one per test
  std::vector<layout::TestViewports> viewport_lists;  ///< one per test
};

/// Checks the configuration's references, finds the collection and its env, and loads each
/// test with its approval, skip reason and viewports. Blocking file I/O.
Result<CollectionPlan> plan_collection_run(const std::filesystem::path& root,
                                           const project::ProjectConfig& config,
                                           const std::string& collection_id,
                                           const std::optional<std::string>& env);

/// One unit of work: a planned test in one of its viewports (or in none).
struct RunItem {
  std::size_t test_index = 0;
  std::optional<model::ViewportSpec> viewport;
  bool layout_check = false;
};

/// The plan's items in run order: one per viewport of each test, one for a test without any.
std::vector<RunItem> collection_run_items(const CollectionPlan& plan);

/// The record before the first item runs: every entry pending or skipped, counters tallied.
CollectionRun initial_collection_entries(const CollectionPlan& plan, std::string collection_run_id,
                                         const std::filesystem::path& project_root,
                                         std::optional<std::string> started_by);

/// The replay id of item `k` (from 0): "play-" with the run id's hex digits, "-", k + 1.
std::string run_item_replay_id(std::string_view collection_run_id, std::size_t k);

/// The status of an item whose replay left no report: "stopped" only when a stop was asked
/// for; a replay that was paused and then ended without a report failed.
std::string_view unreported_item_status(const server::ReplayFlags& flags);

/// A running collection as the registry and the loop share it.
class CollectionRunHandle {
 public:
  explicit CollectionRunHandle(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  /// Puts the replay that runs now (or none) in place of the one before.
  void set_current_replay(std::shared_ptr<const server::ReplayControl> control);
  std::atomic<bool> stop{false};

 private:
  std::string id_;
  mutable std::mutex mutex_;
  std::shared_ptr<const server::ReplayControl> current_;
};

/// What one run of the loop is given.
struct CollectionRunInputs {
  CollectionRunInputs() = default;  // no aggregate: passed by value into a coroutine
  CollectionPlan plan;
  std::filesystem::path project_root;
  std::optional<std::string> record;
  std::uint64_t slow_mo_ms = 0;
  std::optional<guide::Lang> lang;
  std::optional<std::string> started_by;
  sandbox::TimeLimit time_limit = savedexec::replay_time_limit(std::nullopt);
  std::shared_ptr<CollectionRunHandle> handle;
};

/// Replays every item in order in one tab, records each outcome, stores the report at the end
/// and answers the finished record. Nothing fails it: what goes wrong is in the record or
/// logged.
Async<CollectionRun> run_collection_tests(tools::ToolContext context, CollectionRunInputs inputs);

}  // namespace velkor::collections
