// Reading and writing a report-sized document (about 1 MiB of steps, actions and click points):
// the record readers from text and from a value, the value reader, and both writers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "model/git_state.hpp"
#include "model/point.hpp"

namespace json = velkor::json;

namespace bench_json {

// The enumerators and the texts in the define below stand in the same order, passed, failed,
// skipped; a new status needs its place in both lists.
enum class Status { passed, failed, skipped };
VELKOR_JSON_ENUM(Status);
VELKOR_JSON_ENUM_DEFINE(Status, "passed", "failed", "skipped")

struct Action {
  std::string tool;
  std::optional<std::string> target;
  std::optional<std::string> detail;
  bool ok = false;
  std::uint64_t ms = 0;
  // The values made here are near 1.8e12, far beyond 32 bits.
  std::int64_t ts = 0;
  std::optional<std::string> caption;
  std::optional<velkor::model::Point> point;
  bool navigated = false;
};
VELKOR_JSON_RECORD(Action);

struct Step {
  std::string name;
  Status status = Status::passed;
  std::uint64_t ms = 0;
  std::vector<Action> actions;
  std::vector<std::string> console;
};
VELKOR_JSON_RECORD(Step);

// The root of three nested levels: a report owns its steps by value and each step its actions, so
// reading or writing one report runs through all three field tables below.
struct Report {
  std::string id;
  std::string name;
  Status status = Status::passed;
  std::int64_t started = 0;
  double dpr = 1;
  std::optional<velkor::model::GitState> git;
  std::vector<Step> steps;
};
VELKOR_JSON_RECORD(Report);

namespace {
// tool, ok and ms are the fields listed without defaulted(); the optionals, ts and navigated have
// it. A member added to the struct also needs a line here to take part in the JSON.
constexpr auto action_json = json::record<Action>(
    "Action", json::field("tool", &Action::tool),
    json::field("target", &Action::target).defaulted(),
    json::field("detail", &Action::detail).defaulted(), json::field("ok", &Action::ok),
    json::field("ms", &Action::ms), json::field("ts", &Action::ts).defaulted(),
    json::field("caption", &Action::caption).defaulted(),
    json::field("point", &Action::point).defaulted(),
    json::field("navigated", &Action::navigated).defaulted());
constexpr auto step_json = json::record<Step>(
    "Step", json::field("name", &Step::name), json::field("status", &Step::status),
    json::field("ms", &Step::ms), json::field("actions", &Step::actions).defaulted(),
    json::field("console", &Step::console).defaulted());
constexpr auto report_json = json::record<Report>(
    "Report", json::field("id", &Report::id), json::field("name", &Report::name),
    json::field("status", &Report::status), json::field("started", &Report::started),
    json::field("dpr", &Report::dpr), json::field("git", &Report::git).defaulted(),
    json::field("steps", &Report::steps).defaulted());
}  // namespace
VELKOR_JSON_RECORD_DEFINE(Action, action_json)
VELKOR_JSON_RECORD_DEFINE(Step, step_json)
VELKOR_JSON_RECORD_DEFINE(Report, report_json)

Report make_report(std::size_t target_bytes) {
  Report r;
  r.id = "20261216-213000-checkout";
  r.name = "checkout flow with a saved card";
  r.started = 1'797'000'000'000;
  r.dpr = 2;
  r.git = velkor::model::GitState{std::string(40, 'a'), true, 3u};
  // Sizes are estimated, not measured, so nothing is serialised while building. Each step adds 12
  // * 420 + 200 = 5240; for a target of 1 << 20 = 1048576, 200 steps reach 1048000, still below
  // it, so 201 steps with 2412 actions are made.
  std::size_t estimate = 0;
  for (int s = 0; estimate < target_bytes; ++s) {
    Step step;
    step.name = "step " + std::to_string(s) + ": fill the form «Zahlung» and submit";
    // Steps 0, 7, 14 and so on fail, the others pass; skipped does not occur in the data.
    step.status = s % 7 ? Status::passed : Status::failed;
    step.ms = 1200 + s;
    for (int a = 0; a < 12; ++a) {
      Action act;
      act.tool = a % 3 ? "click" : "type";
      act.target = "role button name \"Weiter zur Kasse\" nth " + std::to_string(a);
      // Actions 0, 3, 6 and 9, the ones that type, carry a detail. Its quotes, tab and newline
      // must be escaped in JSON, so the string paths that handle escapes are measured too.
      if (a % 3 == 0) act.detail = "hello \"world\"\twith\nescapes";
      act.ok = a % 5 != 0;
      act.ms = 35 + a;
      // Unique within a report, as a stays below 1000: step 3, action 5 gets 1797000003005.
      act.ts = 1'797'000'000'000 + s * 1000 + a;
      act.caption = "click «Weiter»";
      velkor::model::Point p;
      p.x = 412 + a;
      p.y = 88.5;
      p.vw = 1280;
      p.vh = 720;
      p.bw = 120.25;
      p.bh = 32;
      act.point = p;
      act.navigated = a == 11;
      step.actions.push_back(act);
    }
    step.console = {"[log] loaded checkout", "[warn] slow image 1.2e3 ms"};
    // Changing the number of actions or the length of their texts calls for a new estimate here,
    // or the document drifts from its target size.
    estimate += 12 * 420 + 200;
    r.steps.push_back(std::move(step));
  }
  return r;
}

const std::string& document() {
  // Built on the first call and kept until the program ends, so the benchmarks share the same
  // bytes. They call it before their timed loops, which keeps the building out of the measured
  // time.
  static const std::string text = json::to_text(make_report(1 << 20), json::Style::pretty);
  return text;
}

}  // namespace bench_json

namespace {

using bench_json::document;
using bench_json::Report;

void set_json_bytes(benchmark::State& state, std::size_t bytes) {
  // Total bytes over all passes, from which the library derives the rate. Call this after the
  // loop, when iterations() has the full count.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}

void BM_JsonReadRecordsFromText(benchmark::State& state) {
  const std::string& text = document();
  // The result is a temporary, so each pass also pays for destroying the records it read.
  for (auto _ : state) benchmark::DoNotOptimize(velkor::json::from_text<Report>(text));
  set_json_bytes(state, text.size());
}
BENCHMARK(BM_JsonReadRecordsFromText)->Unit(benchmark::kMillisecond);

void BM_JsonReadValueFromText(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) benchmark::DoNotOptimize(velkor::json::parse(text));
  set_json_bytes(state, text.size());
}
BENCHMARK(BM_JsonReadValueFromText)->Unit(benchmark::kMillisecond);

void BM_JsonReadRecordsFromValue(benchmark::State& state) {
  const std::string& text = document();
  // Parsed once outside the loop: only the step from value to records is timed.
  const auto value = velkor::json::parse(text).value();
  for (auto _ : state) benchmark::DoNotOptimize(velkor::json::from_value<Report>(value));
  // No text is read here; the rate still uses the text's size, so that it compares with the
  // benchmarks that start from text.
  set_json_bytes(state, text.size());
}
BENCHMARK(BM_JsonReadRecordsFromValue)->Unit(benchmark::kMillisecond);

// A DevTools answer as the connection reads each one: a screenshot's 4 MB of base64 in one
// string, read by the program's reader (which every DevTools message goes through) and by the
// JSON library's own parser for comparison.
const std::string& screenshot_answer() {
  static const std::string text = [] {
    std::string data;
    data.reserve(4u << 20);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 7919 is odd, so the index visits all 64 characters before it repeats: 0, 47, 30 give A, v,
    // e. None of them needs a JSON escape, which makes this one long unbroken string.
    for (std::size_t i = 0; i < (4u << 20); ++i) data += alphabet[(i * 7919) % 64];
    // The first raw string ends just after the opening quote of data, and the second begins with
    // its closing quote.
    return R"({"id":42,"result":{"data":")" + data + R"("},"sessionId":"S1"})";
  }();
  return text;
}

void BM_JsonReadDevtoolsAnswer(benchmark::State& state) {
  const std::string& text = screenshot_answer();
  for (auto _ : state) benchmark::DoNotOptimize(velkor::json::parse(text));
  set_json_bytes(state, text.size());
}
BENCHMARK(BM_JsonReadDevtoolsAnswer)->Unit(benchmark::kMillisecond);

void BM_JsonLibraryParseDevtoolsAnswer(benchmark::State& state) {
  const std::string& text = screenshot_answer();
  // No callback, and false turns exceptions off: a syntax error would give a discarded value
  // instead.
  for (auto _ : state) benchmark::DoNotOptimize(json::Value::parse(text, nullptr, false));
  set_json_bytes(state, text.size());
}
BENCHMARK(BM_JsonLibraryParseDevtoolsAnswer)->Unit(benchmark::kMillisecond);

void BM_JsonSkipValue(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // A new reader for each pass, so that each starts at the beginning of the text.
    velkor::json::Reader r(text);
    benchmark::DoNotOptimize(r.skip_value());
  }
  set_json_bytes(state, text.size());
}
BENCHMARK(BM_JsonSkipValue)->Unit(benchmark::kMillisecond);

void BM_JsonWriteRecordsPretty(benchmark::State& state) {
  const auto report = velkor::json::from_text<Report>(document()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velkor::json::to_text(report, velkor::json::Style::pretty));
  }
  set_json_bytes(state, document().size());
}
BENCHMARK(BM_JsonWriteRecordsPretty)->Unit(benchmark::kMillisecond);

void BM_JsonWriteRecordsToValue(benchmark::State& state) {
  const auto report = velkor::json::from_text<Report>(document()).value();
  for (auto _ : state) benchmark::DoNotOptimize(velkor::json::to_value(report));
  // The rate counts the pretty text's bytes although a value is made, which keeps it comparable
  // with the text writers.
  set_json_bytes(state, document().size());
}
BENCHMARK(BM_JsonWriteRecordsToValue)->Unit(benchmark::kMillisecond);

void BM_JsonWriteValuePretty(benchmark::State& state) {
  const auto value = velkor::json::parse(document()).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velkor::json::dump(value, velkor::json::Style::pretty));
  }
  set_json_bytes(state, document().size());
}
BENCHMARK(BM_JsonWriteValuePretty)->Unit(benchmark::kMillisecond);

}  // namespace
