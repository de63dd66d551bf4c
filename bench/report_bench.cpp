// Every write of a run's files reads nothing but masks and writes the whole report afresh, and
// every listing reads whole reports: the cost of a large report.json (about 5 MB) end to end.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "json/value_fwd.hpp"
#include "model/report_json.hpp"
#include "runs/report_html.hpp"
#include "runs/report_masking.hpp"

namespace {

using namespace velkor;

// A run of 125 steps of 50 actions with full evidence: roughly what a long recorded test leaves.
const std::string& big_report_text() {
  // Built on the first call and kept for the whole process, so each benchmark works on the same
  // text. Those that call this before their loop keep the building out of their timing.
  static const std::string text = [] {
    model::Report r;
    r.id = "20261105-153012-big";
    r.name = "Big run";
    r.status = model::RunStatus::failed;
    r.scriptRunId = "run-1";
    r.record = model::RecordMode::actions;
    // The loop ends on the number of steps stored, not on s, so it relies on the push_back at the
    // end of each round. s starts at 1 and serves as the step's index, giving 1 to 125.
    for (std::uint64_t s = 1; r.steps.size() < 125; ++s) {
      model::Step step;
      step.index = s;
      step.name = "Step number " + std::to_string(s) + " with a longer descriptive name";
      step.status = model::RunStatus::passed;
      // Steps start 1,000 ms apart and last 900 ms, so they never overlap. durationMs repeats the
      // difference between endedAt and startedAt and has to change along with them.
      step.startedAt = 1793892612000 + static_cast<std::int64_t>(s) * 1000;
      step.endedAt = step.startedAt + 900;
      step.durationMs = 900;
      for (int a = 0; a < 50; ++a) {
        model::Action action;
        action.tool = "click";
        // The quotes inside the target make the JSON writer escape and the reader unescape in each
        // of the 6,250 actions.
        action.target = "role button name \"Continue to the next page " + std::to_string(a) + "\"";
        action.ok = true;
        action.ms = 120;
        // One millisecond per action keeps the timestamps in order and inside the step: the last
        // is 49 ms after its start.
        action.ts = step.startedAt + a;
        // The literal is split after \xAB because a hex escape takes in every hex digit that
        // follows, and the C of "Continue" is one. The bytes are UTF-8 guillemets, so the captions
        // also bring non-ASCII text into the report.
        action.caption =
            "click \xC2\xAB"
            "Continue\xC2\xBB";
        action.point = model::Point{412, 300, 1280, 800, 120, 40, 352, 280};
        // The "0" is a plain prefix, not padding to a width: action 7 of step 3 gives
        // 07-step3-click.png, action 12 gives 012-step3-click.png. Step and action together make
        // each name unique.
        action.shot = "0" + std::to_string(a) + "-step" + std::to_string(s) + "-click.png";
        step.actions.push_back(action);
      }
      for (int c = 0; c < 30; ++c) {
        step.evidence.console.push_back(
            {"error", "uncaught",
             "TypeError: cannot read properties of undefined (reading 'value') at "
             "handler (app.js:120:14) while rendering the checkout form",
             "http://127.0.0.1/static/app.js:120:14"});
      }
      model::NetEvidence net;
      net.total = 40;
      net.failed = 2;
      for (int l = 0; l < 40; ++l)
        net.lines.push_back("GET http://127.0.0.1/api/items?page=" + std::to_string(l) +
                            " 200 12ms");
      // One long response body per step, 1,500 characters, adds about 190 kB of plain string over
      // the whole report.
      net.failing.push_back(json::Value{{"method", "POST"},
                                        {"url", "http://127.0.0.1/api/pay"},
                                        {"status", 502},
                                        {"durationMs", 12.5},
                                        {"responseBody", std::string(1500, 'x')}});
      step.evidence.network = net;
      step.evidence.url = "http://127.0.0.1/checkout?step=" + std::to_string(s);
      r.steps.push_back(step);
    }
    return model::write_report_json(r);
  }();
  return text;
}

// None of these occurs in the generated report, so the masking benchmarks measure the search
// through all its text and not the replacing of matches.
const std::vector<std::string> kSecrets = {"hunter2", "correct horse battery staple",
                                           "s3cr3t-token"};

void BM_ReportRead(benchmark::State& state) {
  const std::string& text = big_report_text();
  for (auto _ : state) benchmark::DoNotOptimize(model::read_report_from_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReportRead)->Unit(benchmark::kMillisecond);

void BM_ReportMask(benchmark::State& state) {
  // The result is dereferenced unchecked, which relies on the text coming from write_report_json
  // and being readable again. Parsing stays outside the loop, so only the masking is timed.
  auto report = *model::read_report_from_json(big_report_text());
  for (auto _ : state) benchmark::DoNotOptimize(runs::mask_report_secrets(report, kSecrets));
  // The rate is based on the size of the JSON text although masking works on the parsed report,
  // which lets the MB/s of reading, masking and writing be compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_report_text().size()));
}
BENCHMARK(BM_ReportMask)->Unit(benchmark::kMillisecond);

void BM_ReportWrite(benchmark::State& state) {
  auto report = *model::read_report_from_json(big_report_text());
  for (auto _ : state) benchmark::DoNotOptimize(model::write_report_json(report));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_report_text().size()));
}
BENCHMARK(BM_ReportWrite)->Unit(benchmark::kMillisecond);

// What a run's end costs: read back, mask, write report.json again.
void BM_ReportReadMaskWrite(benchmark::State& state) {
  const std::string& text = big_report_text();
  for (auto _ : state) {
    // All three stages are inside the loop, and so is freeing both reports at the end of each
    // round.
    auto report = model::read_report_from_json(text);
    auto masked = runs::mask_report_secrets(*report, kSecrets);
    benchmark::DoNotOptimize(model::write_report_json(masked));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReportReadMaskWrite)->Unit(benchmark::kMillisecond);

// What a running report's snapshot costs the step that hands it over: one copy of the report.
void BM_ReportCopy(benchmark::State& state) {
  const auto report = *model::read_report_from_json(big_report_text());
  for (auto _ : state) {
    // The copy takes in every step, action and evidence string, and dies at the end of the round,
    // so its release is timed too.
    auto copy = std::make_shared<model::Report>(report);
    benchmark::DoNotOptimize(copy->steps.size());
  }
}
BENCHMARK(BM_ReportCopy)->Unit(benchmark::kMillisecond);

void BM_ReportHtml(benchmark::State& state) {
  auto report = *model::read_report_from_json(big_report_text());
  // Rendering starts from the parsed report, so reading the JSON is not part of this figure.
  for (auto _ : state) benchmark::DoNotOptimize(runs::render_report_html(report));
}
BENCHMARK(BM_ReportHtml)->Unit(benchmark::kMillisecond);

}  // namespace
