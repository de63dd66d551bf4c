/*
 * Turns the command line's choice of tests, collection and environment into a list of selected
 * tests, then into planned runs. select_run_tests takes one of three paths: named ids, a
 * collection, or the whole project. Each path settles the test's environment and asks whether
 * protection refuses it there; a refused test stays in the list with its skip reason.
 * plan_test_runs then expands that list by viewport. The results hold raw pointers into the
 * project and into the selection, so both must outlive the planned runs.
 */
#include "run/selection.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "layout/viewport.hpp"
#include "saved/store.hpp"
#include "util/text.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;
using runner::RunFailure;

// Usage failures concern the tests asked for or their files; config_error below is for a
// collection or environment the configuration cannot resolve.
std::unexpected<RunFailure> usage_error(std::string message, std::optional<std::string> hint = {}) {
  return std::unexpected(runner::usage_failure(std::move(message), std::move(hint)));
}

std::unexpected<RunFailure> config_error(std::string message) {
  return std::unexpected(runner::config_failure(std::move(message)));
}

// The answer points into project.tests, so adding to that vector may leave it dangling. Null means
// that no loaded test has the id; callers then ask invalid_file_of for a reason.
const runner::ProjectTest* find_test(const runner::TestProject& project, std::string_view id) {
  for (const auto& t : project.tests)
    if (t.test.meta.id == id) return &t;
  return nullptr;
}

// The command line trusts the header: a marked test without its approval stands as one whose
// header does not approve it.
std::optional<std::string> skip_reason_for(const runner::TestProject& project,
                                           const std::optional<project::EnvConfig>& env,
                                           const runner::ProjectTest& test) {
  const auto state = test.test.meta.read_only ? project::ReadOnlyState::header_not_approved
                                              : project::ReadOnlyState::not_read_only;
  return project::protected_env_refusal(project.config, env, test.test.meta.id,
                                        test.read_only_approved, state);
}

const runner::InvalidTestFile* invalid_file_of(const runner::TestProject& project,
                                               std::string_view id) {
  // An invalid file gave no header to read an id from, so it is matched by file name: the id plus
  // the suffix, in whichever folder it lies.
  const std::string file = std::string(id) + std::string(saved::test_file_suffix);
  for (const auto& bad : project.invalid)
    if (bad.file.filename() == file) return &bad;
  return nullptr;
}

std::string collection_names(const runner::TestProject& project) {
  std::string names;
  for (const auto& [name, _] : project.collections) names += (names.empty() ? "" : ", ") + name;
  return names.empty() ? "none" : names;
}

// All or nothing: the first id without a loaded test fails the whole collection. Ids are not
// deduplicated here, so a test listed twice is selected twice, and `named` stays false.
std::expected<std::vector<SelectedTest>, RunFailure> select_collection(
    const runner::TestProject& project, const std::string& name,
    const std::optional<std::string>& env_name) {
  const auto found = project.collections.find(name);
  if (found == project.collections.end())
    return config_error(fmt::format(
        "no collection {} in .velkor/config.json (collections: {}) "
        "(collections: {})",
        util::json_quote_string(name), collection_names(project), collection_names(project)));
  // One environment is resolved for the whole collection. The env or baseUrl in a test's header is
  // not consulted on this path, and an unknown name is an error, where select_one would go on with
  // no environment.
  auto env = project::select_env(project.config, env_name);
  if (!env)
    return config_error(
        fmt::format("{} (collections: {})", env.error().text(), collection_names(project)));
  std::vector<SelectedTest> out;
  for (const auto& id : found->second.tests) {
    const runner::ProjectTest* test = find_test(project, id);
    if (!test) {
      std::string message =
          fmt::format("collection {}: test {} is not a valid saved test", name, id);
      if (const runner::InvalidTestFile* bad = invalid_file_of(project, id))
        message += ": " + bad->error;
      return usage_error(std::move(message));
    }
    SelectedTest s;
    s.test = test;
    // Success can still hold no environment; env_name and env then stay empty, and skip_reason_for
    // gets the empty optional.
    if (*env) {
      s.env_name = (*env)->name;
      s.env = describe_run_env(project, **env);
    }
    s.skip_reason = skip_reason_for(project, *env, *test);
    out.push_back(std::move(s));
  }
  return out;
}

SelectedTest select_one(const runner::TestProject& project, const runner::ProjectTest& test,
                        const std::optional<std::string>& env_name, bool named) {
  SelectedTest s;
  s.test = &test;
  s.named = named;
  // This keeps the name as given on the command line, so it can be empty while `env` below is
  // filled from the header or the default.
  s.env_name = env_name;
  const auto env = choose_test_env(project, env_name, test.test);
  if (env) s.env = describe_run_env(project, *env);
  s.skip_reason = skip_reason_for(project, env, test);
  return s;
}

}  // namespace

std::optional<project::EnvConfig> choose_test_env(const runner::TestProject& project,
                                                  const std::optional<std::string>& env,
                                                  const saved::SavedTest& test) {
  std::optional<std::string> name = env ? env : test.meta.env;
  // A name that is present decides alone. With no --env and a header naming an unknown "staging",
  // the answer is no environment, even if the header also has a baseUrl; falling back would run
  // the test somewhere it did not ask for.
  if (name) {
    if (auto ad_hoc = project::env_from_url(*name)) return ad_hoc;
    auto selected = project::select_env(project.config, name);
    return selected ? *selected : std::nullopt;
  }
  // A baseUrl that env_from_url does not accept is passed over, and the default applies.
  if (test.meta.base_url)
    if (auto ad_hoc = project::env_from_url(*test.meta.base_url)) return ad_hoc;
  auto selected = project::select_env(project.config, std::nullopt);
  return selected ? *selected : std::nullopt;
}

RunEnv describe_run_env(const runner::TestProject& project, const project::EnvConfig& env) {
  return RunEnv{env.name, env.base_url.href, project::env_is_protected(project.config, env)};
}

std::expected<std::vector<SelectedTest>, RunFailure> select_run_tests(
    const runner::TestProject& project, const std::vector<std::string>& ids,
    const std::optional<std::string>& collection, const std::optional<std::string>& env) {
  // Ids win over a collection when both are given.
  if (!ids.empty()) {
    std::vector<SelectedTest> out;
    std::vector<std::string> seen;
    for (const auto& id : ids) {
      // Repeats are dropped and the first position kept: a, b, a selects a, b.
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      const runner::ProjectTest* test = find_test(project, id);
      if (!test) {
        // A file that exists but did not load is told apart from an unknown id, so its load error
        // is shown instead of the list of tests.
        if (const runner::InvalidTestFile* bad = invalid_file_of(project, id))
          return usage_error(fmt::format("test {} is not a valid saved test: {}", id, bad->error));
        std::string all;
        for (const auto& t : project.tests) all += (all.empty() ? "" : ", ") + t.test.meta.id;
        return usage_error(fmt::format("no saved test {} (tests: {})", id, all));
      }
      out.push_back(select_one(project, *test, env, true));
    }
    return out;
  }
  if (collection) return select_collection(project, *collection, env);
  // Files that are there but cannot be loaded are reported by the run, never passed over: a
  // project of only such files is not one without saved tests.
  // The hint names what a command-line user can do: there is no desktop program to save from.
  if (project.tests.empty() && project.invalid.empty())
    return usage_error(
        fmt::format("no saved tests in {}", saved::saved_tests_dir(project.root).string()),
        "write one as .velkor/tests/<id>.velkor.js (docs/writing-tests.md shows how)");
  std::vector<SelectedTest> out;
  for (const auto& test : project.tests) out.push_back(select_one(project, test, env, false));
  return out;
}

std::vector<const runner::InvalidTestFile*> unloadable_test_files(
    const runner::TestProject& project, const std::vector<std::string>& ids,
    const std::optional<std::string>& collection) {
  std::vector<const runner::InvalidTestFile*> files;
  if (!ids.empty() || collection) return files;
  for (const auto& bad : project.invalid) files.push_back(&bad);
  return files;
}

std::expected<std::vector<PlannedRun>, RunFailure> plan_test_runs(
    const runner::TestProject& project, const std::vector<SelectedTest>& selection,
    const std::optional<std::string>& collection) {
  // Stays null without a collection or when the name is not found; an unknown name is not reported
  // here, since select_run_tests has already refused it.
  const project::CollectionConfig* plan = nullptr;
  if (collection)
    if (auto it = project.collections.find(*collection); it != project.collections.end())
      plan = &it->second;
  std::vector<PlannedRun> runs;
  for (const auto& selected : selection) {
    // One test whose viewports cannot be resolved fails the whole plan, before any run of it
    // starts.
    auto resolved = layout::resolve_test_viewports(project.config, selected.test->test.meta, plan);
    if (!resolved)
      return usage_error(resolved.error().text(),
                         "fix the test's viewports (see docs/Velkor_Tests.md)");
    if (resolved->viewports.empty()) {
      // `&selected` points into the caller's vector: it must not be changed or destroyed while the
      // planned runs are in use. A test with two viewports followed by one with none gives three
      // runs, in that order.
      runs.push_back(PlannedRun{std::nullopt, &selected, resolved->layout_check});
      continue;
    }
    for (const auto& v : resolved->viewports)
      runs.push_back(PlannedRun{v, &selected, resolved->layout_check});
  }
  return runs;
}

// An empty optional means that no environment applies, which is not a failure; an unknown name is
// one. The URL form is tried first, so select_env sees a name only when it is not a URL.
std::expected<std::optional<RunEnv>, RunFailure> choose_run_env(
    const runner::TestProject& project, const std::optional<std::string>& env) {
  if (env)
    if (auto ad_hoc = project::env_from_url(*env)) return describe_run_env(project, *ad_hoc);
  auto selected = project::select_env(project.config, env);
  if (!selected) return config_error(selected.error().text());
  if (!*selected) return std::optional<RunEnv>{};
  return std::optional<RunEnv>{describe_run_env(project, **selected)};
}

}  // namespace velkor::run
