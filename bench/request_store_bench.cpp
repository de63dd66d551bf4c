// The request run store and request_history on a full data folder: 2,000 kept runs and a
// history of 100,000 lines (as a long-lived data folder written by several programs would hold).
// Goals, each on one core: storing one more run (its folder, run.json, the history line, the
// prune of the oldest run and the compaction of the history) and answering request_history with
// limit 200 take under 100 ms. Both report the peak memory they need beyond what is resident
// before them ("peak_extra_MB", measured in a forked child as the import benchmark does).
// The project is not a git repository, so the store's git look is the quick refusal.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "model/request_run_record.hpp"
#include "peak_memory.hpp"
#include "requests/history.hpp"
#include "requests/tools.hpp"
#include "temp_dir.hpp"

namespace {

using velkor::bench::peak_extra_bytes;

namespace fs = std::filesystem;
using namespace velkor;

constexpr std::size_t kKept = 2000;
constexpr std::size_t kHistoryLines = 100000;
constexpr std::int64_t kFirstAt = 1768469400000;  // 2026-01-15 09:30:00 UTC

model::RequestRunRecord sample_record(std::size_t i) {
  model::RequestRunRecord record;
  record.request = {"POST",
                    "http://127.0.0.1:4565/api/orders",
                    "/api/orders",
                    {{"accept", "application/json"}, {"content-type", "application/json"}},
                    R"({"items":[{"sku":"A1","qty":2}]})"};
  record.env = "local";
  record.transport = model::Transport::direct;
  record.target = "local";
  model::ResponseRecord response;
  response.status = i % 10 ? 201 : 500;
  response.headers = {{"content-type", "application/json"}, {"x-request-id", fmt::format("{}", i)}};
  response.body =
      fmt::format(R"({{"id":{},"status":"created","items":[{{"sku":"A1","qty":2}}]}})", i);
  response.size = response.body->size();
  record.response = response;
  record.timings = model::RequestTimings{0.4, 11.0, 0.6, 12.0};
  model::RequestSample sample;
  sample.ms = 12.0;
  sample.status = response.status;
  sample.ok = response.status < 400;
  sample.timings.total_ms = 12.0;
  record.samples = {sample};
  record.stats = model::RepeatStats{{1, 12, 12, 12, 12}, sample.ok ? 0u : 1u, std::nullopt};
  return record;
}

model::SavedRequest sample_request() {
  model::SavedRequest request;
  request.name = "Create order";
  request.method = "POST";
  request.url = "{{baseUrl}}/api/orders";
  request.headers = {{"accept", "application/json"}};
  request.body =
      model::JsonBody{json::Value{{"items", json::Value::array({json::Value{{"sku", "A1"}}})}}};
  return request;
}

// A data folder with `kKept` runs stored by the store itself, then a history padded to
// `kHistoryLines` lines of runs of the same project whose folders are long gone.
struct DataFolder {
  testing::TempDir dir{"velkor-request-bench"};
  fs::path project;
  fs::path runs_root;
  std::int64_t next_at = kFirstAt;
};

DataFolder& data_folder() {
  static DataFolder made;
  static const bool filled = [] {
    made.project = made.dir.path() / "shop";
    made.runs_root = made.dir.path() / "state" / "request-runs";
    fs::create_directories(made.project);
    std::string padding;
    model::RequestHistoryEntry gone;
    gone.requestId = "orders/create";
    gone.project = requests::path_text(made.project);
    gone.name = "Create order";
    gone.env = "local";
    gone.status = 201;
    gone.ms = 12.0;
    gone.passed = true;
    gone.repeats = 1;
    for (std::size_t i = 0; i < kHistoryLines - kKept; ++i) {
      gone.at = kFirstAt - 1000000 + static_cast<std::int64_t>(i);
      gone.runId = fmt::format("20260101-{:06}-orders-create", i % 999999);
      padding += model::write_request_history_entry_json(gone) + "\n";
    }
    fs::create_directories(made.dir.path() / "state");
    std::ofstream(requests::request_history_path(made.runs_root)) << padding;
    for (std::size_t i = 0; i < kKept; ++i) {
      requests::RunStoreInput input;
      input.runs_root = made.runs_root;
      input.request_id = "orders/create";
      input.project_root = made.project;
      input.request = sample_request();
      input.at = made.next_at;
      made.next_at += 1000;
      input.record = sample_record(i);
      input.keep = kKept;
      auto stored = requests::run_request_blocking(input);
      if (!stored)
        std::fprintf(stderr, "could not fill the data folder: %s\n", stored.error().text().c_str());
    }
    return true;
  }();
  (void)filled;
  return made;
}

// One more run: the store keeps 2,000, so every iteration prunes the oldest run and compacts.
// The history keeps its 98,000 lines of long-gone runs, which the compaction reads and writes.
void BM_StoreOneMoreRun(benchmark::State& state) {
  DataFolder& d = data_folder();
  std::size_t i = 0;
  const auto store_one = [&] {
    requests::RunStoreInput input;
    input.runs_root = d.runs_root;
    input.request_id = "orders/create";
    input.project_root = d.project;
    input.request = sample_request();
    input.at = d.next_at;
    d.next_at += 1000;
    input.record = sample_record(i++);
    input.keep = kKept;
    auto stored = requests::run_request_blocking(input);
    if (!stored) state.SkipWithError(stored.error().text().c_str());
  };
  for (auto _ : state) store_one();
  state.counters["peak_extra_MB"] = peak_extra_bytes(store_one) / 1e6;
}
BENCHMARK(BM_StoreOneMoreRun)->Unit(benchmark::kMillisecond)->MinTime(2);

// The blocking job of request_history with limit 200 over the same data folder.
void BM_HistoryLimit200(benchmark::State& state) {
  DataFolder& d = data_folder();
  const std::vector<fs::path> roots = {d.project};
  std::size_t shown = 0;
  const auto query = [&] {
    shown = requests::recent_request_runs(d.runs_root, std::nullopt, 200, roots).size();
  };
  for (auto _ : state) query();
  if (shown != 200) state.SkipWithError("the history did not list 200 runs");
  state.counters["peak_extra_MB"] = peak_extra_bytes(query) / 1e6;
}
BENCHMARK(BM_HistoryLimit200)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
