// Start-up as a user meets it: the built velkor-test spawned as a whole process, timed from the
// spawn to its exit, with `git --version` run between the samples as the yardstick of the same
// machine at the same moment. Goal: `--version` and `list` of a one-test project within 1.5
// times `git --version`. The "vs_git" counter is the ratio of the two medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "median.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the program to its end, its output read and dropped; the wall time in milliseconds, or
// a negative value when it could not be started or failed.
double run_ms(const fs::path& program, const std::vector<std::string>& args) {
  velkor::util::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.pipe_stdout = true;
  const auto start = Clock::now();
  auto child = velkor::util::spawn(options);
  if (!child) return -1;
  benchmark::DoNotOptimize(velkor::util::read_all_fd(child->take_stdout_fd()).size());
  if (child->wait_for(std::chrono::seconds(30)) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using velkor::bench::upper_median;

void run_beside_git(benchmark::State& state, const std::vector<std::string>& args) {
  const auto git = velkor::util::find_program("git");
  if (!git) {
    state.SkipWithError("git is not installed");
    return;
  }
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    const double ms = run_ms(VELKOR_TEST_BINARY, args);
    state.PauseTiming();
    const double git_ms = run_ms(*git, {"--version"});
    state.ResumeTiming();
    if (ms < 0 || git_ms < 0) {
      state.SkipWithError("a program failed");
      break;
    }
    ours.push_back(ms);
    theirs.push_back(git_ms);
  }
  state.counters["median_ms"] = upper_median(ours);
  state.counters["git_median_ms"] = upper_median(theirs);
  state.counters["vs_git"] =
      upper_median(theirs) > 0 ? upper_median(ours) / upper_median(theirs) : 0;
}

void BM_VersionProcess(benchmark::State& state) {
  run_beside_git(state, {"--version"});
}
BENCHMARK(BM_VersionProcess)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ListJsonOneTestProcess(benchmark::State& state) {
  static const velkor::testing::TempDir project("velkor-startup-bench");
  static const bool written = [] {
    project.write(".velkor/config.json",
                  R"({"project": "One", "envs": {"staging": {"baseUrl": "https://staging.example"}},
                      "credentials": {"admin": {"username": "a", "password": {"local": "pw"}}}})");
    project.write(".velkor/secrets.local.json", R"({"pw": "x"})");
    project.write(".velkor/tests/sign-in.velkor.js",
                  "/* velkor-test {\"version\":1,\"id\":\"sign-in\",\"name\":\"Sign in\","
                  "\"credentials\":[\"admin\"],\"record\":\"steps\",\"author\":\"agent\","
                  "\"createdAt\":1714550400000,\"updatedAt\":1714550400000,\"temporary\":false,"
                  "\"readOnly\":false} */\n"
                  "velkor.test(\"sign-in\", async () => {\n"
                  "  await velkor.step(\"open\", async () => { await velkor.goto(\"/\"); });\n"
                  "  await velkor.type(\"#pw\", credential(\"admin\").password);\n"
                  "});\n");
    return true;
  }();
  (void)written;
  run_beside_git(state, {"list", project.path().string(), "--json"});
}
BENCHMARK(BM_ListJsonOneTestProcess)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
