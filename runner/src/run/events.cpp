/*
 * Turns one event into one line of compact JSON. `format_event_line` opens the object, writes the
 * version and the time, and lets `std::visit` pick the `members` overload for the event's type,
 * which writes the type tag and then the fields into the same Writer. The small helpers write a
 * key together with its value, so the order of calls is the order of keys in the line. Each call
 * builds a Writer of its own and nothing is kept between events. A standard exception on the way
 * is turned into a hand-built error line.
 */
#include "run/events.hpp"

#include <exception>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/layout_check.hpp"
#include "model/viewport_run.hpp"

namespace velkor::run {
namespace {

// The events are written member by member rather than declared as JSON records: an event line
// is the output of a published schema (`schemaVersion` and `ts` before the `type` tag, words
// such as a step's "passed" or "failed" made from the event's own fields, nested objects such
// as `totals` and `engine` gathered from flat ones), which the records' one rule set (the
// declared members, written in declared order, read back the same way) would only express by
// reshaping every event the run builds. Nothing reads these lines back in the program; their
// shape is held by the reporter tests, key order included.
using json::Writer;

void text(Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}
// An absent value leaves out the key as well, rather than writing null. A value that is present
// but empty is still written, as "".
void opt_text(Writer& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) text(w, key, *value);
}
void u64(Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.u64(value);
}
void boolean(Writer& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

// Writes only the object, so the caller must have written the key it belongs to.
void viewport(Writer& w, const EventViewport& v) {
  w.begin_object();
  text(w, "name", v.spec.name);
  u64(w, "width", v.spec.width);
  u64(w, "height", v.spec.height);
  w.key("dpr");
  w.f64(v.spec.dpr);
  boolean(w, "touch", v.spec.touch);
  opt_text(w, "userAgent", v.spec.userAgent);
  if (v.emulation) {
    w.key("emulation");
    json::write(w, *v.emulation);
  }
  w.end_object();
}

// Like `viewport`, writes a bare value after the caller's key. The three lists are left out when
// empty, so a reader must take a missing "console", "errors" or "failingRequests" as no entries.
void failure(Writer& w, const FailureDetails& f) {
  w.begin_object();
  text(w, "kind", failure_kind_name(f.kind));
  text(w, "message", f.message);
  // The test is for presence, not for a non-zero number: a step with index 0 is still written.
  if (f.step) u64(w, "step", *f.step);
  opt_text(w, "stepName", f.step_name);
  opt_text(w, "at", f.at);
  opt_text(w, "assertion", f.assertion);
  opt_text(w, "expected", f.expected);
  opt_text(w, "actual", f.actual);
  opt_text(w, "target", f.target);
  opt_text(w, "url", f.url);
  opt_text(w, "title", f.title);
  opt_text(w, "domExcerpt", f.dom_excerpt);
  if (!f.console.empty()) {
    w.key("console");
    w.begin_array();
    for (const auto& c : f.console) {
      w.begin_object();
      text(w, "level", c.level);
      text(w, "text", c.text);
      opt_text(w, "source", c.source);
      w.end_object();
    }
    w.end_array();
  }
  if (!f.errors.empty()) {
    w.key("errors");
    w.begin_array();
    for (const auto& e : f.errors) {
      w.begin_object();
      text(w, "kind", e.kind);
      text(w, "message", e.message);
      u64(w, "count", e.count);
      opt_text(w, "at", e.at);
      w.end_object();
    }
    w.end_array();
  }
  if (!f.failing_requests.empty()) {
    w.key("failingRequests");
    w.begin_array();
    for (const auto& r : f.failing_requests) {
      w.begin_object();
      text(w, "method", r.method);
      text(w, "url", r.url);
      // A request may have no status, as when its report entry held none or a negative one; the
      // key is then missing instead of being 0.
      if (r.status) u64(w, "status", *r.status);
      w.end_object();
    }
    w.end_array();
  }
  opt_text(w, "screenshot", f.screenshot);
  opt_text(w, "domSnapshot", f.dom_snapshot);
  opt_text(w, "hint", f.hint);
  w.end_object();
}

// The `members` overloads write into an object that is already open and leave it open for
// `format_event_line` to close. Each begins with its type tag. `std::visit` needs an overload for
// each alternative of Event, so a new event type does not compile until it has one.
void members(Writer& w, const RunStart& e) {
  text(w, "type", "run_start");
  w.key("runner");
  w.begin_object();
  text(w, "name", e.runner_name);
  text(w, "version", e.runner_version);
  w.end_object();
  w.key("project");
  w.begin_object();
  text(w, "root", e.project_root);
  text(w, "name", e.project_name);
  w.end_object();
  if (e.env) {
    w.key("env");
    w.begin_object();
    text(w, "name", e.env->name);
    text(w, "baseUrl", e.env->base_url);
    boolean(w, "protected", e.env->is_protected);
    w.end_object();
  }
  w.key("engine");
  w.begin_object();
  text(w, "kind", e.engine.kind);
  text(w, "product", e.engine.product);
  boolean(w, "launched", e.engine.launched);
  opt_text(w, "binary", e.engine.binary);
  u64(w, "startMs", e.engine.start_ms);
  boolean(w, "screenshots", e.engine.screenshots);
  w.end_object();
  // Written even when no test was selected, as an empty array, unlike the optional lists of
  // `test_end`.
  w.key("tests");
  w.begin_array();
  for (const auto& id : e.tests) w.string(id);
  w.end_array();
  text(w, "out", e.out);
}

void members(Writer& w, const TestStart& e) {
  text(w, "type", "test_start");
  text(w, "testId", e.test_id);
  text(w, "name", e.name);
  text(w, "file", e.file);
  opt_text(w, "ticket", e.ticket);
  u64(w, "index", e.index);
  u64(w, "total", e.total);
  // The test events carry the viewport as an object with its sizes; the step events carry only a
  // string under the same key.
  if (e.viewport) {
    w.key("viewport");
    viewport(w, *e.viewport);
  }
  opt_text(w, "lang", e.lang);
}

void members(Writer& w, const StepStart& e) {
  text(w, "type", "step_start");
  text(w, "testId", e.test_id);
  u64(w, "step", e.step);
  text(w, "name", e.name);
  opt_text(w, "viewport", e.viewport);
  opt_text(w, "lang", e.lang);
}

void members(Writer& w, const StepEnd& e) {
  text(w, "type", "step_end");
  text(w, "testId", e.test_id);
  u64(w, "step", e.step);
  text(w, "name", e.name);
  text(w, "status", e.failed ? "failed" : "passed");
  u64(w, "durationMs", e.duration_ms);
  opt_text(w, "error", e.error);
  opt_text(w, "viewport", e.viewport);
  opt_text(w, "lang", e.lang);
}

void members(Writer& w, const TestEnd& e) {
  text(w, "type", "test_end");
  text(w, "testId", e.test_id);
  text(w, "name", e.name);
  text(w, "status", test_status_name(e.status));
  u64(w, "durationMs", e.duration_ms);
  // The steps are written even when there are none, so a test that ended before its first step has
  // "steps":[]. The warnings and layout checks further down are left out when empty.
  w.key("steps");
  w.begin_array();
  for (const auto& s : e.steps) {
    w.begin_object();
    u64(w, "step", s.index);
    text(w, "name", s.name);
    text(w, "status", s.failed ? "failed" : "passed");
    u64(w, "durationMs", s.duration_ms);
    opt_text(w, "error", s.error);
    w.end_object();
  }
  w.end_array();
  if (e.failure) {
    w.key("failure");
    failure(w, *e.failure);
  }
  opt_text(w, "skipReason", e.skip_reason);
  opt_text(w, "reportDir", e.report_dir);
  opt_text(w, "reportJson", e.report_json);
  opt_text(w, "reportHtml", e.report_html);
  if (!e.warnings.empty()) {
    w.key("warnings");
    w.begin_array();
    for (const auto& warning : e.warnings) w.string(warning);
    w.end_array();
  }
  if (e.viewport) {
    w.key("viewport");
    viewport(w, *e.viewport);
  }
  if (!e.layout.empty()) {
    w.key("layout");
    w.begin_array();
    for (const auto& check : e.layout) json::write(w, check);
    w.end_array();
  }
  opt_text(w, "lang", e.lang);
}

// Both tables are indexed by the enum's numeric value, so their order must follow the declarations
// of RunEndStatus and RunErrorKind. A value added to an enum without a word here would read past
// the end of its array.
constexpr std::string_view kRunEndStatus[] = {"passed", "failed", "error"};
// The last word stands for RunErrorKind::exported: `export` is a C++ keyword and cannot name the
// enumerator, so the word in the line differs from the name in the code.
constexpr std::string_view kErrorKind[] = {"usage", "config", "engine", "export"};

void members(Writer& w, const RunEnd& e) {
  text(w, "type", "run_end");
  text(w, "status", kRunEndStatus[static_cast<std::size_t>(e.status)]);
  u64(w, "exitCode", e.exit_code);
  // The counts are written as the event holds them; nothing here checks that passed, failed,
  // skipped and errors add up to tests.
  w.key("totals");
  w.begin_object();
  u64(w, "tests", e.totals.tests);
  u64(w, "passed", e.totals.passed);
  u64(w, "failed", e.totals.failed);
  u64(w, "skipped", e.totals.skipped);
  u64(w, "errors", e.totals.errors);
  w.end_object();
  u64(w, "durationMs", e.duration_ms);
  opt_text(w, "out", e.out);
  opt_text(w, "junit", e.junit);
  if (e.error) {
    w.key("error");
    w.begin_object();
    text(w, "kind", kErrorKind[static_cast<std::size_t>(e.error->kind)]);
    text(w, "message", e.error->message);
    opt_text(w, "hint", e.error->hint);
    w.end_object();
  }
}

}  // namespace

// Looks the word up by the enum's numeric value, so the array must keep the order in which
// TestStatus is declared.
std::string_view test_status_name(TestStatus status) {
  constexpr std::string_view names[] = {"passed", "failed", "skipped", "error"};
  return names[static_cast<std::size_t>(status)];
}

// Codes from 2 up share one status: 2 and 3 both give error, and only the exit code itself tells
// them apart.
RunEndStatus run_end_status(std::uint8_t exit_code) {
  if (exit_code == 0) return RunEndStatus::passed;
  if (exit_code == 1) return RunEndStatus::failed;
  return RunEndStatus::error;
}

std::string format_event_line(const Event& event, std::int64_t ts_ms) {
  try {
    Writer w;
    w.begin_object();
    u64(w, "schemaVersion", kEventSchemaVersion);
    w.key("ts");
    w.i64(ts_ms);
    // The type tag is written by the chosen overload, so it follows "schemaVersion" and "ts" in
    // the line.
    std::visit([&w](const auto& e) { members(w, e); }, event);
    w.end_object();
    return w.take();
  } catch (const std::exception& e) {
    // The Writer's partial text is dropped and a complete line is built from plain strings, so the
    // stream does not get half an object. Whatever the event was, the line is a run_end with
    // status error and exit code 3. The version is spelled out in the literal, so a change of
    // `kEventSchemaVersion` must be repeated there.
    std::string reason;
    // The quoted form is needed for its escapes, but the message literal below has already opened
    // its own quotes. `substr(1, size - 2)` takes the outer pair off: "bad" with its quotes is 5
    // characters, of which the middle 3 are kept.
    json::append_quoted(reason, e.what());
    return "{\"type\":\"run_end\",\"schemaVersion\":1,\"ts\":" + std::to_string(ts_ms) +
           ",\"status\":\"error\",\"exitCode\":3,\"error\":{\"kind\":\"engine\",\"message\":"
           "\"could not serialise an event: " +
           reason.substr(1, reason.size() - 2) + "\"}}";
  }
}

}  // namespace velkor::run
