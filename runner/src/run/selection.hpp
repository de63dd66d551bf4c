#pragma once
// Which saved tests a run runs, in which order, on which environment each, and which of them
// must be skipped because they may not run on a protected environment; and the test runs
// planned for each selected test (one per viewport).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "failure.hpp"
#include "project.hpp"
#include "run/events.hpp"

namespace velkor::run {

struct SelectedTest {
  std::optional<std::string> env_name;
  std::optional<RunEnv> env;
  std::optional<std::string> skip_reason;
  const runner::ProjectTest* test = nullptr;  ///< one of the project's tests
  bool named = false;                         ///< chosen with --test
};

/// The tests of `--test` ids (in the order given, each once), of a collection, or all of them.
std::expected<std::vector<SelectedTest>, runner::RunFailure> select_run_tests(
    const runner::TestProject& project, const std::vector<std::string>& ids,
    const std::optional<std::string>& collection, const std::optional<std::string>& env);

/// The test files of the selection that could not be loaded: with all tests chosen, every one
/// of the project's; none otherwise (a named or collected test that cannot be loaded fails the
/// selection itself).
std::vector<const runner::InvalidTestFile*> unloadable_test_files(
    const runner::TestProject& project, const std::vector<std::string>& ids,
    const std::optional<std::string>& collection);

/// The environment one test runs on: --env, else its header's env or baseUrl, else the
/// configuration's default; an unknown name gives none.
std::optional<project::EnvConfig> choose_test_env(const runner::TestProject& project,
                                                  const std::optional<std::string>& env,
                                                  const saved::SavedTest& test);

RunEnv describe_run_env(const runner::TestProject& project, const project::EnvConfig& env);

/// One test run of a selected test before languages are applied.
struct PlannedRun {
  std::optional<model::ViewportSpec> viewport;
  const SelectedTest* test = nullptr;
  bool layout_check = false;
};

/// One run per selected test and viewport, a test without viewports once.
/// The viewports come from the collection run (when there is one), the configuration's entry
/// for the test, or its header.
std::expected<std::vector<PlannedRun>, runner::RunFailure> plan_test_runs(
    const runner::TestProject& project, const std::vector<SelectedTest>& selection,
    const std::optional<std::string>& collection);

/// The environment `run_start` reports: an http(s) --env URL, else the named or default one.
std::expected<std::optional<RunEnv>, runner::RunFailure> choose_run_env(
    const runner::TestProject& project, const std::optional<std::string>& env);

}  // namespace velkor::run
