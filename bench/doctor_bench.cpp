// `velkor-test doctor` as a user meets it, spawned as a whole process: without --probe (the
// project checks and the engines' version questions) and with --probe on Chromium. Goal: the
// whole probe under 3 s, dominated by the browser's start. Counters: the process's median
// wall time, and from the probe's own rows the median engine start and total probe time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "median.hpp"
#include "temp_dir.hpp"
#include "util/process.hpp"

namespace json = velkor::json;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using velkor::bench::upper_median;

const velkor::testing::TempDir& doctor_project() {
  static const velkor::testing::TempDir dir("velkor-doctor-bench");
  static const bool written = [] {
    dir.write(".velkor/tests/sign-in.velkor.js",
              "/* velkor-test {\"version\":1,\"id\":\"sign-in\",\"name\":\"Sign in\","
              "\"createdAt\":1} */\nawait velkor.navigate({url: '/'});\n");
    return true;
  }();
  (void)written;
  return dir;
}

// The doctor's output and wall time in milliseconds; a negative time when it could not run.
std::pair<std::string, double> run_doctor(const std::vector<std::string>& extra) {
  velkor::util::SpawnOptions options;
  options.program = VELKOR_TEST_BINARY;
  options.args = {"doctor", doctor_project().path().string(), "--json"};
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  // Chromium refuses its sandbox to root.
  if (::geteuid() == 0) env.emplace_back("VELKOR_CHROME_NO_SANDBOX=1");
  options.env = std::move(env);
  options.pipe_stdout = true;
  const auto start = Clock::now();
  auto child = velkor::util::spawn(options);
  if (!child) return {"", -1};
  std::string out = velkor::util::read_all_fd(child->take_stdout_fd());
  if (!child->wait_for(std::chrono::seconds(60))) return {"", -1};
  return {std::move(out), std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
}

// The number before " ms" in the detail of the named probe row.
double row_ms(const json::Value& doc, const std::string& name) {
  for (const auto& check : doc["checks"]) {
    if (check["name"] != name || check["level"] != "ok") continue;
    const std::string detail = check["detail"];
    const auto end = detail.rfind(" ms");
    const auto start = detail.find_last_not_of("0123456789", end - 1);
    return std::stod(detail.substr(start + 1, end - start - 1));
  }
  return -1;
}

void BM_DoctorProcess(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    auto [out, ms] = run_doctor({});
    if (ms < 0) {
      state.SkipWithError("doctor did not run");
      break;
    }
    times.push_back(ms);
  }
  state.counters["median_ms"] = upper_median(times);
}
BENCHMARK(BM_DoctorProcess)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DoctorProbeChromiumProcess(benchmark::State& state) {
  std::vector<double> times, starts, totals;
  for (auto _ : state) {
    auto [out, ms] = run_doctor({"--probe"});
    const auto doc = json::Value::parse(out, nullptr, false);
    if (ms < 0 || doc.is_discarded() || doc["exitCode"] != 0) {
      state.SkipWithError(("the probe did not pass: " + out).c_str());
      break;
    }
    times.push_back(ms);
    starts.push_back(row_ms(doc, "engine starts"));
    totals.push_back(row_ms(doc, "total probe time"));
  }
  state.counters["median_ms"] = upper_median(times);
  state.counters["engine_start_ms"] = upper_median(starts);
  state.counters["probe_total_ms"] = upper_median(totals);
}
BENCHMARK(BM_DoctorProbeChromiumProcess)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
