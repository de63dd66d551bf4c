#include "run/junit_reporter.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <tuple>

#include "project/masking.hpp"
#include "server/replays.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;
using util::xml_escape;

std::string junit_time(std::uint64_t ms) {
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

// A text of junit.xml in pieces, each either free text, masked with the run's secrets when it is
// written, or one of the run's own names and paths (a test's id, the report's place, a
// picture's file), written as they are: a reader matches the cases to the tests by their ids
// and opens the files they name.
struct JunitText {
  std::vector<std::pair<std::string, bool>> pieces;  ///< the text, and whether it is the run's own

  void add(std::string text, bool own = false) {
    if (!text.empty()) pieces.emplace_back(std::move(text), own);
  }
  bool empty() const { return pieces.empty(); }
  void shrink() {
    for (auto& piece : pieces) piece.first.shrink_to_fit();
    pieces.shrink_to_fit();
  }
};

// One test run as junit.xml lists it, taken when it ends: a long run keeps this much of each
// test, not the whole event. Its texts wait for the end, which knows whether the run had several
// languages and every secret of the run.
struct JunitCase {
  TestStatus status = TestStatus::passed;
  std::uint64_t duration_ms = 0;
  JunitText name;  ///< "{id}: {name}" and the viewport, not escaped
  std::optional<std::string> lang;
  std::string attributes;  ///< the time and file attributes, escaped
  std::string element;     ///< "failure", "error", "skipped" or empty
  std::string message;     ///< the element's message, not escaped
  std::string type;        ///< the failure's kind
  JunitText body;          ///< the failure's details, not escaped
  JunitText system_out;    ///< the report's place, the viewport, layout checks; not escaped
};

class JunitReporter final : public Reporter {
 public:
  JunitReporter(fs::path out_dir, std::shared_ptr<const server::RunSecrets> secrets)
      : path_(std::move(out_dir) / "junit.xml"), secrets_(std::move(secrets)) {}

  void event(std::int64_t ts_ms, const Event& event) override {
    if (const auto* start = std::get_if<RunStart>(&event)) {
      suite_ = start->project_name;
      engine_ = start->engine;
      env_ = start->env;
      started_ms_ = ts_ms < 0 ? 0 : ts_ms;
    } else if (const auto* test = std::get_if<TestStart>(&event)) {
      files_[test->test_id] = test->file;
    } else if (const auto* end = std::get_if<TestEnd>(&event)) {
      cases_.push_back(junit_case(*end));
    } else if (const auto* run_end = std::get_if<RunEnd>(&event)) {
      duration_ms_ = run_end->duration_ms;
    }
  }

  void tests_not_run(std::int64_t ts_ms, const TestsNotRun& tests) override {
    suite_ = tests.project_name;
    env_ = tests.env;
    started_ms_ = ts_ms < 0 ? 0 : ts_ms;
    // Each start goes with the end of the same place, as the events of a run that ran would.
    for (std::size_t i = 0; i < tests.ends.size(); ++i) {
      if (i < tests.starts.size()) files_[tests.starts[i].test_id] = tests.starts[i].file;
      cases_.push_back(junit_case(tests.ends[i]));
    }
  }

  Finished finish() override {
    std::error_code ec;
    const fs::path folder = path_.parent_path();
    fs::create_directories(folder, ec);
    if (ec) return fmt::format("could not create {}: {}", folder.string(), ec.message());
    // Written whole through a fresh sibling, never through a link that stands in its place: a
    // CI server reads either this run's complete report or none. An older junit.xml that cannot
    // be replaced goes, so that it is not read as this run's.
    if (const std::error_code why = util::write_file_atomic(path_, render())) {
      ::unlink(path_.c_str());
      return fmt::format("could not write {}: {}", path_.string(), why.message());
    }
    return path_;
  }

 private:
  std::string render() const {
    std::uint64_t failures = 0, errors = 0, skipped = 0, sum = 0;
    std::vector<std::string> langs;
    for (const auto& c : cases_) {
      failures += c.status == TestStatus::failed;
      errors += c.status == TestStatus::error;
      skipped += c.status == TestStatus::skipped;
      sum += c.duration_ms;
      if (c.lang && std::find(langs.begin(), langs.end(), *c.lang) == langs.end())
        langs.push_back(*c.lang);
    }
    const std::string time = junit_time(duration_ms_ ? duration_ms_ : sum);
    std::string stamp = util::format_utc_time(static_cast<std::int64_t>(started_ms_));
    for (std::size_t at; (at = stamp.find(" UTC")) != std::string::npos;) stamp.replace(at, 4, "Z");
    for (char& c : stamp)
      if (c == ' ') c = 'T';
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += fmt::format(
        "<testsuites name=\"velkor-test\" tests=\"{}\" failures=\"{}\" errors=\"{}\" "
        "skipped=\"{}\" time=\"{}\">\n",
        cases_.size(), failures, errors, skipped, time);
    const std::string suite = xml_escape(suite_);
    out += fmt::format(
        "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\" "
        "time=\"{}\" timestamp=\"{}\">\n",
        suite, cases_.size(), failures, errors, skipped, time, xml_escape(stamp));
    if (engine_ || env_) {
      out += "    <properties>\n";
      if (engine_)
        out += fmt::format("      <property name=\"engine\" value=\"{}\"/>\n",
                           xml_escape(engine_->kind + " " + engine_->product));
      if (env_)
        out += fmt::format("      <property name=\"env\" value=\"{}\"/>\n",
                           xml_escape(env_->name + " " + env_->base_url));
      out += "    </properties>\n";
    }
    const bool several_langs = langs.size() >= 2;
    const std::vector<std::string> secrets =
        secrets_ ? secrets_->values() : std::vector<std::string>();
    const auto masked = [&secrets](const std::string& text) {
      return xml_escape(secrets.empty() ? text : project::mask_and_redact_text(text, secrets));
    };
    const auto written = [&masked](const JunitText& text) {
      std::string out;
      for (const auto& [piece, own] : text.pieces) out += own ? xml_escape(piece) : masked(piece);
      return out;
    };
    for (const auto& c : cases_) {
      JunitText name = c.name;
      if (c.lang && several_langs) name.add(fmt::format(" [{}]", *c.lang));
      out += fmt::format("    <testcase classname=\"{}\" name=\"{}\"{}", suite, written(name),
                         c.attributes);
      std::string inner;
      if (c.element == "skipped") {
        inner = fmt::format("      <skipped message=\"{}\"/>\n", masked(c.message));
      } else if (!c.element.empty()) {
        inner = fmt::format("      <{} message=\"{}\" type=\"{}\">{}</{}>\n", c.element,
                            masked(c.message), xml_escape(c.type), written(c.body), c.element);
      }
      if (!c.system_out.empty())
        inner += fmt::format("      <system-out>{}</system-out>\n", written(c.system_out));
      out += inner.empty() ? "/>\n" : ">\n" + inner + "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
  }

  JunitCase junit_case(const TestEnd& r) {
    JunitCase c;
    c.status = r.status;
    c.duration_ms = r.duration_ms;
    c.lang = r.lang;
    c.name.add(r.test_id, true);
    c.name.add(": " + r.name);
    if (r.viewport) c.name.add(fmt::format(" [{}]", r.viewport->spec.name));
    std::string file;
    // The test's start named its file just before: a long run keeps no list of them.
    if (const auto it = files_.find(r.test_id); it != files_.end()) {
      file = fmt::format(" file=\"{}\"", xml_escape(it->second));
      files_.erase(it);
    }
    c.attributes = fmt::format(" time=\"{}\"{}", junit_time(r.duration_ms), file);
    if (r.status == TestStatus::skipped) {
      c.element = "skipped";
      c.message = r.skip_reason.value_or("skipped");
    } else if (r.status != TestStatus::passed) {
      c.element = r.status == TestStatus::failed ? "failure" : "error";
      std::string message = "failed", type;
      JunitText body;
      if (r.failure) {
        const auto& f = *r.failure;
        message = f.message;
        type = failure_kind_name(f.kind);
        std::string text;
        if (f.step && f.step_name) text += fmt::format("step {} «{}»\n", *f.step, *f.step_name);
        text += f.message + "\n";
        // The paths are the run's own files.
        const std::tuple<const char*, const std::optional<std::string>*, bool> fields[] = {
            {"at", &f.at, false},
            {"assertion", &f.assertion, false},
            {"expected", &f.expected, false},
            {"actual", &f.actual, false},
            {"target", &f.target, false},
            {"url", &f.url, false},
            {"screenshot", &f.screenshot, true},
            {"dom snapshot", &f.dom_snapshot, true},
            {"hint", &f.hint, false}};
        for (const auto& [label, value, path] : fields) {
          if (!*value) continue;
          if (!path) {
            text += fmt::format("{}: {}\n", label, **value);
            continue;
          }
          body.add(text + label + ": ");
          body.add(**value, true);
          text = "\n";
        }
        for (const auto& q : f.failing_requests)
          text += fmt::format("request: {} {} {}\n", q.method, q.url,
                              q.status ? std::to_string(*q.status) : "failed");
        for (const auto& line : f.console)
          text += fmt::format("console {}: {}\n", line.level, line.text);
        if (f.dom_excerpt) text += "page:\n" + *f.dom_excerpt + "\n";
        body.add(std::move(text));
      }
      c.message = std::move(message);
      c.type = std::move(type);
      c.body = std::move(body);
    }
    const auto line = [&c](std::string text) {
      c.system_out.add((c.system_out.empty() ? "" : "\n") + std::move(text));
    };
    if (r.report_html) {
      line("report: ");
      c.system_out.add(*r.report_html, true);
    }
    if (r.viewport) {
      std::string text = "viewport: " + model::viewport_label(r.viewport->spec);
      if (r.viewport->emulation)
        text += fmt::format(" ({})", model::emulation_label(*r.viewport->emulation));
      line(std::move(text));
    }
    for (const auto& check : r.layout) {
      line(model::layout_check_text(check, 10));
      if (check.screenshot) {
        line("layout screenshot: ");
        c.system_out.add(*check.screenshot, true);
      }
    }
    c.message.shrink_to_fit();
    c.body.shrink();
    c.system_out.shrink();
    return c;
  }

  fs::path path_;
  std::shared_ptr<const server::RunSecrets> secrets_;
  std::string suite_ = "velkor-test";
  std::map<std::string, std::string, std::less<>> files_;
  std::vector<JunitCase> cases_;
  std::optional<EventEngine> engine_;
  std::optional<RunEnv> env_;
  std::uint64_t started_ms_ = 0;
  std::uint64_t duration_ms_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(const fs::path& out_dir,
                                              std::shared_ptr<const server::RunSecrets> secrets) {
  return std::make_unique<JunitReporter>(out_dir, std::move(secrets));
}

}  // namespace velkor::run
