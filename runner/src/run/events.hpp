#pragma once
// The run event stream: one record per thing that happens in a run (the run starts, a test run
// starts and ends, a step starts and ends, the run ends), and its one-line JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/layout_check.hpp"
#include "model/viewport_run.hpp"
#include "run/failure_kind.hpp"

namespace velkor::run {

/// Version of the stream's schema, the first key of every line.
inline constexpr std::uint32_t kEventSchemaVersion = 1;

struct RunEnv {
  std::string name;
  std::string base_url;
  bool is_protected = false;
};

struct EventEngine {
  std::string kind;
  std::string product;
  bool launched = false;
  std::optional<std::string> binary;
  std::uint64_t start_ms = 0;
  bool screenshots = false;
};

/// A viewport as the events carry it; the emulation only once the engine applied it.
struct EventViewport {
  model::ViewportSpec spec;
  std::optional<model::Emulation> emulation;
};

enum class TestStatus : std::uint8_t { passed, failed, skipped, error };
enum class RunEndStatus : std::uint8_t { passed, failed, error };
enum class RunErrorKind : std::uint8_t { usage, config, engine, exported };

std::string_view test_status_name(TestStatus status);

struct RunStart {
  std::string runner_name;
  std::string runner_version;
  std::string project_root;
  std::string project_name;
  std::optional<RunEnv> env;
  EventEngine engine;
  std::vector<std::string> tests;
  std::string out;
};

struct TestStart {
  std::string test_id;
  std::string name;
  std::string file;
  std::optional<std::string> ticket;
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::optional<EventViewport> viewport;
  std::optional<std::string> lang;
};

struct StepStart {
  std::string test_id;
  std::uint64_t step = 0;
  std::string name;
  std::optional<std::string> viewport;
  std::optional<std::string> lang;
};

struct StepEnd {
  std::string test_id;
  std::uint64_t step = 0;
  std::string name;
  bool failed = false;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::optional<std::string> viewport;
  std::optional<std::string> lang;
};

struct TestEnd {
  std::string test_id;
  std::string name;
  TestStatus status = TestStatus::passed;
  std::uint64_t duration_ms = 0;
  std::vector<StepOutcome> steps;
  std::optional<FailureDetails> failure;
  std::optional<std::string> skip_reason;
  std::optional<std::string> report_dir;
  std::optional<std::string> report_json;
  std::optional<std::string> report_html;
  std::vector<std::string> warnings;
  std::optional<EventViewport> viewport;
  std::vector<model::LayoutCheck> layout;
  std::optional<std::string> lang;
};

struct RunTotals {
  std::uint64_t tests = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
};

struct RunEndError {
  RunErrorKind kind = RunErrorKind::usage;
  std::string message;
  std::optional<std::string> hint;
};

struct RunEnd {
  RunEndStatus status = RunEndStatus::passed;
  std::uint8_t exit_code = 0;
  RunTotals totals;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> out;
  std::optional<std::string> junit;
  std::optional<RunEndError> error;
};

using Event = std::variant<RunStart, TestStart, StepStart, StepEnd, TestEnd, RunEnd>;

/// The event as one compact JSON object without a line end: "schemaVersion", "ts" and "type"
/// first, then the event's fields in declared order; absent values and empty optional lists
/// are left out. Never fails.
std::string format_event_line(const Event& event, std::int64_t ts_ms);

/// The status of a run that ends with this exit code: 0 passed, 1 failed, otherwise error.
RunEndStatus run_end_status(std::uint8_t exit_code);

}  // namespace velkor::run
