/*
 * Plans a collection from the project's configuration and replays it one item after another, each
 * replay handing its tab to the next. Planning loads every test, so one that cannot be loaded ends
 * it before the first replay. collection_run_items cuts the plan both for the starting record and
 * for the loop, which keeps perTest[k] and item k the same unit. A failing item is noted in its
 * entry and the loop goes on; at the end the report is stored and the finished record returned.
 */
#include "collections/run.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>

#include "collections/outcome.hpp"
#include "runs/report_files.hpp"
#include "runs/run_folders.hpp"
#include "saved/store.hpp"
#include "savedexec/replay.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::collections {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReasonChars = 500;

// The replay's own error: a failed run, or a script that ended with one.
std::optional<std::string> replay_error(const Result<script::ScriptRunOutput>& out) {
  if (!out) return out.error();
  // A script can end normally and still report an error: an object with ok false and error
  // "timeout" gives timeout. contains comes before each lookup, because indexing a const nlohmann
  // value with a missing key is undefined behaviour.
  const auto& result = out->result;
  if (result.is_object() && result.contains("ok") && result["ok"] == false &&
      result.contains("error") && result["error"].is_string()) {
    return result["error"].get<std::string>();
  }
  return std::nullopt;
}

// Reads the counters, so they must be tallied first. A stop outranks a failure and a failure
// outranks a pass: 3 passed and 1 failed is failed. An empty plan, or one with everything skipped,
// ends as skipped.
std::string final_status(const CollectionRun& run, const CollectionRunHandle& handle) {
  if (handle.stop.load()) return "stopped";
  for (const auto& e : run.perTest) {
    if (e.status == "stopped") return "stopped";
  }
  if (run.failed > 0) return "failed";
  if (run.passed > 0) return "passed";
  return "skipped";
}

}  // namespace

Result<CollectionPlan> plan_collection_run(const fs::path& root,
                                           const project::ProjectConfig& config,
                                           const std::string& collection_id,
                                           const std::optional<std::string>& env_name) {
  if (auto broken = saved::check_config_test_refs(config, root))
    return fail(".velkor/config.json: " + *broken);
  const auto found = config.collections.find(collection_id);
  if (found == config.collections.end()) {
    std::string names;
    for (const auto& [id, _] : config.collections) names += (names.empty() ? "" : ", ") + id;
    return fail(fmt::format("no collection {} in .velkor/config.json (collections: {})",
                            util::json_quote_string(collection_id),
                            names.empty() ? "none" : names));
  }
  const project::CollectionConfig& collection = found->second;
  auto env = project::select_env(config, env_name);
  if (!env) return fail(env.error());
  CollectionPlan plan;
  plan.collection_id = collection_id;
  plan.collection_name = collection.name;
  // select_env may succeed without an env; the plan then keeps env absent, base_url blank and
  // is_protected false.
  if (*env) {
    plan.env = (*env)->name;
    plan.base_url = (*env)->base_url.href;
    plan.is_protected = project::env_is_protected(config, **env);
  }
  const fs::path folder = saved::saved_tests_dir(root);
  for (const std::string& id : collection.tests) {
    auto test = saved::load_saved_test(folder, id);
    if (!test) return fail(test.error());
    const saved::Meta& meta = test->meta;
    // This host trusts the header: a marked test counts as approved only when the header
    // itself approves it.
    const bool approved = meta.read_only && savedexec::counts_as_read_only_approved(meta);
    const auto state = meta.read_only ? project::ReadOnlyState::header_not_approved
                                      : project::ReadOnlyState::not_read_only;
    auto viewports = layout::resolve_test_viewports(config, meta, &collection);
    if (!viewports) return fail(viewports.error());
    PlannedTest planned;
    planned.id = meta.id;
    planned.name = meta.name;
    planned.read_only = meta.read_only;
    // A refused test stays in the plan with its reason, so that the record shows it as skipped
    // instead of leaving it out.
    planned.skip_reason = project::protected_env_refusal(config, *env, meta.id, approved, state);
    plan.tests.push_back(std::move(planned));
    plan.approvals.push_back(approved);
    plan.viewport_lists.push_back(std::move(*viewports));
  }
  return plan;
}

std::vector<RunItem> collection_run_items(const CollectionPlan& plan) {
  std::vector<RunItem> items;
  for (std::size_t i = 0; i < plan.tests.size(); ++i) {
    const layout::TestViewports& list = plan.viewport_lists[i];
    // A test without viewports still gets one item. With A in desktop and mobile and B in none,
    // the items are A desktop, A mobile, B.
    if (list.viewports.empty()) {
      items.push_back({i, std::nullopt, list.layout_check});
      continue;
    }
    for (const auto& viewport : list.viewports) items.push_back({i, viewport, list.layout_check});
  }
  return items;
}

CollectionRun initial_collection_entries(const CollectionPlan& plan, std::string collection_run_id,
                                         const fs::path& project_root,
                                         std::optional<std::string> started_by) {
  CollectionRun run;
  run.collectionRunId = std::move(collection_run_id);
  run.collectionId = plan.collection_id;
  run.name = plan.collection_name;
  run.projectRoot = util::utf8_lossy(project_root.native());
  run.env = plan.env;
  // The plan's base_url is a plain string, blank without an env; the check keeps it absent from
  // the record instead of empty.
  if (plan.env) run.baseUrl = plan.base_url;
  run.isProtected = plan.is_protected;
  run.status = "running";
  for (const RunItem& item : collection_run_items(plan)) {
    const PlannedTest& test = plan.tests[item.test_index];
    CollectionTestEntry entry;
    entry.id = test.id;
    entry.name = test.name;
    // Holds the approval, not the header's mark: a test marked read-only but not approved is
    // stored as false.
    entry.readOnly = plan.approvals[item.test_index];
    entry.status = test.skip_reason ? "skipped" : "pending";
    entry.reason = test.skip_reason;
    if (item.viewport) entry.viewport = item.viewport->name;
    run.perTest.push_back(std::move(entry));
  }
  run.total = run.perTest.size();
  run.startedAt = util::now_unix_ms();
  run.ts = run.startedAt;
  run.startedBy = std::move(started_by);
  tally_collection_counts(run);
  return run;
}

std::string run_item_replay_id(std::string_view collection_run_id, std::size_t k) {
  // col-0a1b2c3d4e5f with k 0 gives play-0a1b2c3d4e5f-1; an id without the prefix is used whole.
  std::string_view digits = collection_run_id;
  if (digits.starts_with("col-")) digits.remove_prefix(4);
  return fmt::format("play-{}-{}", digits, k + 1);
}

std::string_view unreported_item_status(const server::ReplayFlags& flags) {
  // The pause and the stop share the replay's flags; only the stop ends it on purpose.
  return flags.stop.load() ? "stopped" : "failed";
}

void CollectionRunHandle::set_current_replay(std::shared_ptr<const server::ReplayControl> control) {
  // Declared outside the lock so that the old control, if this was its last owner, is destroyed
  // after the mutex is released.
  std::shared_ptr<const server::ReplayControl> before;
  {
    std::lock_guard lock(mutex_);
    before = std::exchange(current_, std::move(control));
  }
}

// Both parameters are taken by value, so the coroutine's frame owns them across its suspensions.
// in.handle must not be null: it is dereferenced at once.
Async<CollectionRun> run_collection_tests(tools::ToolContext context, CollectionRunInputs in) {
  server::ServerState& state = context.server();
  CollectionRunHandle& handle = *in.handle;
  CollectionRun run =
      initial_collection_entries(in.plan, handle.id(), in.project_root, in.started_by);
  // The run's times go on from its start by the monotonic clock, so its duration stays true
  // when the wall clock is stepped while it runs.
  const util::RunClock clock(run.startedAt);
  const std::vector<RunItem> items = collection_run_items(in.plan);
  const fs::path runs_dir = state.host_session().test_runs_dir();
  std::optional<std::string> tab;

  for (std::size_t k = 0; k < items.size(); ++k) {
    const RunItem& item = items[k];
    const PlannedTest& test = in.plan.tests[item.test_index];
    // The reference stays valid across the suspensions below because perTest is not resized in the
    // loop.
    CollectionTestEntry& entry = run.perTest[k];
    if (test.skip_reason) continue;
    // A stop does not break the loop: the entries that remain are marked skipped, where they would
    // otherwise stay pending.
    if (handle.stop.load()) {
      entry.status = "skipped";
      entry.reason = "the collection was stopped before this test";
      tally_collection_counts(run);
      continue;
    }
    // Looks for the test id, so a replay started elsewhere counts. The test's own earlier viewport
    // does not, as its replay is removed before the next item begins.
    if (state.running_tests_contains(test.id)) {
      entry.status = "skipped";
      entry.reason = fmt::format("{} was already running", test.id);
      tally_collection_counts(run);
      run.ts = clock.now_unix_ms();
      continue;
    }
    run.current = k;
    const std::string replay_id = run_item_replay_id(handle.id(), k);
    auto control = savedexec::new_replay_control(replay_id, test.id, in.slow_mo_ms);

    savedexec::ReplayRequest request;
    request.id = test.id;
    request.project = in.project_root;
    request.env = in.plan.env;
    request.record = in.record;
    request.tab_id = tab;
    request.viewport = item.viewport;
    request.layout_check = item.layout_check;
    request.lang = in.lang;
    const bool had_tab = tab.has_value();
    auto prepared =
        co_await savedexec::prepare_saved_test_run(in.time_limit, context, request, control);
    // Tried once more only for a tab that was handed over and is gone; any other error, or a
    // second one, marks the entry failed.
    if (!prepared && had_tab && prepared.error().kind == Error::Kind::tab_gone) {
      // The tab of the last test is gone: the next one opens its own.
      request.tab_id.reset();
      prepared =
          co_await savedexec::prepare_saved_test_run(in.time_limit, context, request, control);
    }
    if (!prepared) {
      entry.status = "failed";
      entry.reason = prepared.error();
      tally_collection_counts(run);
      run.ts = clock.now_unix_ms();
      continue;
    }
    tab = prepared->tab_id;
    run.tabId = tab;
    prepared->collection_run_id = run.collectionRunId;
    entry.status = "running";
    entry.replayId = replay_id;
    run.ts = clock.now_unix_ms();
    state.running_tests_insert(control);
    handle.set_current_replay(control);

    auto out = co_await savedexec::run_prepared_test(std::move(*prepared), context, {});

    handle.set_current_replay(nullptr);
    state.running_tests_remove(replay_id);

    std::optional<runs::LoadedRun> loaded;
    if (const auto run_id = runs::resolve_run_id(replay_id); run_id && !runs_dir.empty()) {
      // The lambda fills loaded through a reference, which holds because the coroutine waits here.
      // If the task itself fails, whatever it left is dropped.
      auto read = co_await state.run_blocking([&] {
        if (auto report = runs::load_run_report(runs_dir, *run_id)) loaded = std::move(*report);
      });
      if (!read) loaded.reset();
    }
    if (!loaded) {
      // Without a report, only the stop flag and the replay's own error are left to judge by.
      entry.status = unreported_item_status(*control->flags);
      const auto error = replay_error(out);
      entry.reason = error ? std::string(util::first_scalars(*error, kReasonChars))
                           : "the test recorded no report";
    } else {
      const model::Report& report = loaded->report;
      // The stored report decides the status here, not the value the replay returned.
      entry.status = run_outcome_from_report(report).status;
      entry.runId = report.id;
      entry.reportPath = util::utf8_lossy((loaded->folder / "report.html").native());
      entry.durationMs = report.durationMs;
      if (report.error) {
        entry.reason = std::string(util::first_scalars(*report.error, kReasonChars));
      } else {
        entry.reason.reset();
      }
    }
    tally_collection_counts(run);
    run.ts = clock.now_unix_ms();
  }

  tally_collection_counts(run);
  run.status = final_status(run, handle);
  run.endedAt = clock.now_unix_ms();
  // An end before the start gives 0; cast to unsigned, the negative difference would become a huge
  // number. From 1000 to 61249 it is 60249 ms.
  run.durationMs =
      *run.endedAt > run.startedAt ? static_cast<std::uint64_t>(*run.endedAt - run.startedAt) : 0;

  std::optional<Result<fs::path>> state_dir = state.host_session().state_dir();
  // Starts as the failure for a host without a state folder, so that case needs no branch of its
  // own.
  Result<CollectionRun> written = fail("this host keeps no folder for collection runs");
  if (state_dir && *state_dir) {
    const fs::path collections = collection_runs_dir(**state_dir);
    auto task = co_await state.run_blocking([&] {
      // Works on a copy, because a failed write would otherwise leave the id and paths of an
      // unfinished report in the returned record.
      CollectionRun copy = run;
      auto folder = write_collection_report(collections, runs_dir, copy);
      if (folder) {
        written = std::move(copy);
      } else {
        written = fail(folder.error());
      }
    });
    if (!task) written = fail(task.error());
  } else if (state_dir) {
    written = fail(state_dir->error());
  }
  if (written) {
    run = std::move(*written);
  } else {
    spdlog::warn("vadidu: could not write a collection report error={}", written.error());
  }
  // Taken after the report was stored, so the ts of the returned record can be later than the one
  // in report.json.
  run.ts = clock.now_unix_ms();
  co_return run;
}

}  // namespace velkor::collections
