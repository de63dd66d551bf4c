// The test history query on a full history: 5000 lines, about 2 MiB, as a compaction leaves
// it. The query reads the file, splits it, passes over lines that cannot be the test's, and
// reads the others as records; the baseline reads every line with the JSON record reader
// alone, from memory. Goal: the query keeps at least 0.7x the baseline's MB/s, also when every
// line is a run of the test asked for.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "runs/history.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::runs::HistoryEntry;

struct History {
  velkor::testing::TempDir dir;
  fs::path path;
  std::string text;
  std::vector<std::string> lines;
};

// Lines of a busy machine: a dozen tests (or one test only), two envs, long project roots,
// collections and git.
void fill_history(History& made, int tests) {
  {
    made.path = made.dir.path() / "test-history.jsonl";
    for (int i = 0; made.lines.size() < velkor::runs::kHistoryKeptEntries; ++i) {
      HistoryEntry e;
      e.testId = fmt::format("checkout-with-saved-card-{}", i % tests);
      e.env = i % 3 ? "staging" : "local";
      e.projectRoot =
          "/home/developer/src/github.com/example-shop/storefront-web-application/packages/"
          "checkout-and-payments-end-to-end-regression-suite";
      e.status = i % 9 ? "passed" : "failed";
      e.runId = fmt::format("play-{:012x}", 0x3fa09c11b2e4ull + i);
      e.reportId = fmt::format("20261104-{:06}-checkout-with-saved-card-and-coupon", i % 240000);
      e.at = 1793806212000 + i * 61000;
      e.durationMs = 1834 + i % 5000;
      if (i % 4 == 0) e.collectionRunId = fmt::format("col-{:012x}", 0x0a1b2c3d4e5full + i / 4);
      e.gitHead = fmt::format("{:040x}", 0x9e3779b97f4a7c15ull * (i / 20 + 1));
      e.gitDirty = i % 5 == 0;
      made.lines.push_back(velkor::runs::write_test_history_entry_json(e));
      made.text += made.lines.back() + "\n";
    }
    made.dir.write("test-history.jsonl", made.text);
  }
}

const History& history() {
  static History made;
  static const bool filled = (fill_history(made, 12), true);
  (void)filled;
  return made;
}

// The worst case of the query: every line is a run of the test asked for.
const History& one_test_history() {
  static History made;
  static const bool filled = (fill_history(made, 1), true);
  (void)filled;
  return made;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_HistoryQueryOneTest(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velkor::runs::test_history_for_test(
        h.path, "checkout-with-saved-card-3", std::string("staging"), std::nullopt, 200));
  }
  set_bytes(state, h.text.size());
}
BENCHMARK(BM_HistoryQueryOneTest)->Unit(benchmark::kMillisecond);

void BM_HistoryQueryEveryLineMatches(benchmark::State& state) {
  const History& h = one_test_history();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velkor::runs::test_history_for_test(
        h.path, "checkout-with-saved-card-0", std::string("staging"), std::nullopt, 200));
  }
  set_bytes(state, h.text.size());
}
BENCHMARK(BM_HistoryQueryEveryLineMatches)->Unit(benchmark::kMillisecond);

void BM_HistoryLinesByJsonRecordReader(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) {
    for (const std::string& line : h.lines) {
      benchmark::DoNotOptimize(velkor::json::from_text<HistoryEntry>(line));
    }
  }
  set_bytes(state, h.text.size());
}
BENCHMARK(BM_HistoryLinesByJsonRecordReader)->Unit(benchmark::kMillisecond);

}  // namespace
