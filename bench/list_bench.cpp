// `velkor-test list --json` reads every saved test of a project; with 1,000 tests it must
// stay well under 100 ms once the files are in the page cache.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sstream>

#include "list.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace {

// Builds one project of 1,000 saved tests on disk and times listing it in two ways: in this
// process through list_command, and as a spawned velkor-test. Both benchmarks fetch the project
// from thousand_test_project before their loop, so writing the files is not timed. Whichever runs
// first pays for fill, and the other reads the same directory.
void fill(const velkor::testing::TempDir& d) {
  std::string collection;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = fmt::format("test-{:04}", i);
    std::string source = "velkor.test(\"" + id + "\", async () => {\n";
    for (int s = 0; s < 8; ++s)
      source += fmt::format(
          "  await velkor.step(\"step {}\", async () => {{\n    await velkor.click(\"#b{}\");\n  "
          "}});\n",
          s, s);
    source += "  await velkor.type(\"#pw\", credential(\"admin\").password);\n});\n";
    // The source goes in as an argument, so its own single braces are not taken for format fields;
    // only the header's literal braces are doubled. Tests 0, 3, 6 and so on are read-only, 334 in
    // all.
    d.write(".velkor/tests/" + id + ".velkor.js",
            fmt::format("/* velkor-test {{\"version\":1,\"id\":\"{}\",\"name\":\"Test "
                        "{}\",\"ticket\":\"SHOP-{}\","
                        "\"credentials\":[\"admin\"],\"record\":\"steps\",\"author\":\"agent\","
                        "\"createdAt\":1714550400000,"
                        "\"updatedAt\":1714550400000,\"temporary\":false,\"readOnly\":{}}} */\n{}",
                        id, i, i, i % 3 == 0 ? "true" : "false", source));
    // Grows a ready JSON list of every tenth id: after i = 10 it holds "test-0000", "test-0010".
    // It is pasted unescaped between the brackets in config.json.
    if (i % 10 == 0) collection += (collection.empty() ? "\"" : ", \"") + id + "\"";
  }
  d.write(".velkor/config.json",
          "{\"project\": \"Bench\", \"envs\": {\"staging\": {\"baseUrl\": "
          "\"https://staging.example\", \"protected\": true}},"
          " \"credentials\": {\"admin\": {\"username\": \"a\", \"password\": {\"local\": "
          "\"admin-pw\"}}},"
          " \"collections\": {\"smoke\": {\"name\": \"Smoke\", \"tests\": [" +
              collection + "]}}}");
  // This key has to equal the password's "local" name in config.json.
  d.write(".velkor/secrets.local.json", "{\"admin-pw\": \"x\"}");
}

const velkor::testing::TempDir& thousand_test_project() {
  static const velkor::testing::TempDir dir("velkor-list-bench");
  // Runs fill once, after dir is constructed; the comma expression gives the void call a value to
  // store.
  static const bool filled = (fill(dir), true);
  (void)filled;
  return dir;
}

void BM_ListJson1000Tests(benchmark::State& state) {
  const auto& dir = thousand_test_project();
  for (auto _ : state) {
    std::ostringstream out;
    auto code = velkor::runner::list_command({dir.path(), true}, out);
    if (!code) state.SkipWithError(code.error().message.c_str());
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_ListJson1000Tests)->Unit(benchmark::kMillisecond);

// The whole program as a user starts it: process start, parsing, listing, exit.
void BM_ListJson1000TestsProcess(benchmark::State& state) {
  const auto& dir = thousand_test_project();
  for (auto _ : state) {
    velkor::util::SpawnOptions options;
    options.program = VELKOR_TEST_BINARY;
    options.args = {"list", dir.path().string(), "--json"};
    options.pipe_stdout = true;
    auto child = velkor::util::spawn(options);
    if (!child) {
      state.SkipWithError("could not start velkor-test");
      break;
    }
    // Drain the pipe before waiting: a child blocked on a full pipe could not exit.
    benchmark::DoNotOptimize(velkor::util::read_all_fd(child->take_stdout_fd()).size());
    if (child->wait_for(std::chrono::seconds(30)) != 0) state.SkipWithError("velkor-test failed");
  }
}
BENCHMARK(BM_ListJson1000TestsProcess)->Unit(benchmark::kMillisecond);

}  // namespace
