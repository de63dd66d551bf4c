#include "run/reporters.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <system_error>

#include "guide_office/docx.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;

class JsonReporter final : public Reporter {
 public:
  explicit JsonReporter(std::ostream& out) : out_(out) {}
  void event(std::int64_t ts_ms, const Event& event) override {
    // A lost line must not end the run: the stream's error state is cleared for the next one.
    out_ << format_event_line(event, ts_ms) << '\n';
    out_.flush();
    out_.clear();
  }

 private:
  std::ostream& out_;
};

std::string plural(std::uint64_t n) {
  return n == 1 ? "" : "s";
}

class PrettyReporter final : public Reporter {
 public:
  PrettyReporter(std::ostream& out, bool colour, bool terminal)
      : out_(out), colour_(colour), terminal_(terminal) {}

  void event(std::int64_t, const Event& event) override {
    const std::string text = std::visit([this](const auto& e) { return render(e); }, event);
    if (text.empty()) return;
    // Names, messages and page texts are in every line: the whole text is cleaned, keeping only
    // the colours painted here.
    out_ << util::terminal_text(text, colour_);
    out_.flush();
    out_.clear();
  }

 private:
  std::string paint(std::string_view code, std::string_view text) const {
    if (!colour_) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
  }

  std::string detail_line(std::string_view label, std::string_view value) const {
    return fmt::format("          {} {}\n", paint("2", fmt::format("{:<10}", label)), value);
  }

  static std::string label(const std::string& id, const std::optional<std::string>& viewport,
                           const std::optional<std::string>& lang) {
    std::string out = id;
    if (viewport) out = fmt::format("{} [{}]", out, *viewport);
    if (lang) out = fmt::format("{} [{}]", out, *lang);
    return out;
  }

  std::string render(const RunStart& e) const {
    std::string env;
    if (e.env)
      env = fmt::format(" · env {} ({}){}", e.env->name, e.env->base_url,
                        e.env->is_protected ? ", protected" : "");
    const std::string timing = fmt::format("{} in {}", e.engine.launched ? "started" : "connected",
                                           format_duration(e.engine.start_ms));
    return fmt::format(
        "{} {} · {}{} · {} {} ({})\n{}\n", paint("1", e.runner_name), e.runner_version,
        e.project_name, env, e.engine.kind, e.engine.product, timing,
        paint("2", fmt::format("{} test{}", e.tests.size(), plural(e.tests.size()))));
  }

  std::string render(const TestStart& e) const {
    if (!terminal_) return {};
    std::optional<std::string> viewport;
    if (e.viewport) viewport = e.viewport->spec.name;
    return paint(
        "2", fmt::format("  … {} ({}/{})\n", label(e.test_id, viewport, e.lang), e.index, e.total));
  }

  std::string render(const StepStart&) const { return {}; }

  std::string render(const StepEnd& e) const {
    if (!terminal_) return {};
    const std::string word = e.failed ? paint("31", "fail") : paint("32", "ok  ");
    return paint("2", fmt::format("    {} step {} {} ({})\n", word, e.step, e.name,
                                  format_duration(e.duration_ms)));
  }

  std::string render(const TestEnd& e) const {
    static constexpr std::string_view badges[] = {" PASS ", " FAIL ", " SKIP ", " ERROR"};
    static constexpr std::string_view codes[] = {"1;32", "1;31", "1;33", "1;35"};
    const auto s = static_cast<std::size_t>(e.status);
    std::string timing;
    if (e.status != TestStatus::skipped) {
      std::string steps;
      if (e.steps.size() == 1) steps = "1 step, ";
      if (e.steps.size() > 1) steps = fmt::format("{} steps, ", e.steps.size());
      timing = paint("2", fmt::format("  ({}{})", steps, format_duration(e.duration_ms)));
    }
    std::optional<std::string> viewport;
    if (e.viewport) viewport = e.viewport->spec.name;
    std::string out = fmt::format("{} {}  {}{}\n", paint(codes[s], badges[s]),
                                  paint("1", label(e.test_id, viewport, e.lang)), e.name, timing);
    if (e.skip_reason) out += fmt::format("        {}\n", paint("2", *e.skip_reason));
    if (e.viewport && e.viewport->emulation)
      out += fmt::format(
          "        {}\n",
          paint("2", fmt::format("viewport {}: {}", model::viewport_label(e.viewport->spec),
                                 model::emulation_label(*e.viewport->emulation))));
    for (const auto& check : e.layout) out += layout_lines(check);
    for (const auto& warning : e.warnings)
      out += fmt::format("        {} {}\n", paint("33", "warning:"), warning);
    if (e.failure) out += failure_lines(*e.failure);
    if (e.status != TestStatus::passed && e.report_html)
      out += detail_line("report", *e.report_html);
    return out;
  }

  std::string layout_lines(const model::LayoutCheck& check) const {
    std::string word, detail;
    const std::string counts =
        fmt::format("{} error{}, {} warning{}", check.errors, plural(check.errors), check.warnings,
                    plural(check.warnings));
    switch (check.status) {
      case model::LayoutStatus::passed:
        word = paint("32", "layout ok");
        detail = counts;
        break;
      case model::LayoutStatus::failed:
        word = paint("31", "layout");
        detail = counts;
        break;
      case model::LayoutStatus::skipped:
        word = paint("33", "layout skipped");
        detail = check.reason.value_or("");
        break;
    }
    std::string out = fmt::format("        {} [{}]: {}\n", word, check.viewport, detail);
    for (std::size_t i = 0; i < check.findings.size() && i < 8; ++i) {
      const auto& f = check.findings[i];
      const std::string severity = f.severity == model::FindingSeverity::error
                                       ? paint("31", "error  ")
                                       : paint("33", "warning");
      out += fmt::format("          {} {} {} — {}\n", severity, f.rule, f.selector, f.message);
      out += fmt::format("                  {} {}\n", paint("2", "fix:"), f.fix);
    }
    if (check.findings.size() > 8) {
      const std::uint64_t all = std::max<std::uint64_t>(check.total, check.findings.size());
      out += fmt::format("          {}\n",
                         paint("2", fmt::format("… {} findings in all (report.json)", all)));
    }
    if (check.screenshot) out += detail_line("outlined", *check.screenshot);
    return out;
  }

  std::string failure_lines(const cli::FailureDetails& f) const {
    std::string prefix;
    if (f.step && f.step_name) prefix = fmt::format("step {} «{}»: ", *f.step, *f.step_name);
    std::string out = fmt::format("        {}{}\n", prefix, paint("31", f.message));
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"at", &f.at},         {"assertion", &f.assertion}, {"expected", &f.expected},
        {"actual", &f.actual}, {"target", &f.target},       {"url", &f.url}};
    for (const auto& [name, value] : fields)
      if (*value) out += detail_line(name, **value);
    for (std::size_t i = 0; i < f.failing_requests.size() && i < 3; ++i) {
      const auto& r = f.failing_requests[i];
      out += detail_line("request", fmt::format("{} {} {}", r.method, r.url,
                                                r.status ? std::to_string(*r.status) : "failed"));
    }
    for (std::size_t i = 0; i < f.console.size() && i < 3; ++i)
      out += detail_line("console", fmt::format("{} {}", f.console[i].level, f.console[i].text));
    for (std::size_t i = 0; i < f.errors.size() && i < 3; ++i)
      out += detail_line("error", fmt::format("{} {}", f.errors[i].kind, f.errors[i].message));
    if (f.dom_excerpt) {
      out += detail_line("page", "");
      std::string_view rest = *f.dom_excerpt;
      for (int n = 0; n < 18 && !rest.empty(); ++n) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out += fmt::format("            {}\n", line);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      }
    }
    if (f.screenshot) out += detail_line("screenshot", *f.screenshot);
    if (f.dom_snapshot) out += detail_line("dom", *f.dom_snapshot);
    if (f.hint) out += detail_line("hint", *f.hint);
    return out;
  }

  std::string render(const RunEnd& e) const {
    std::string parts = fmt::format("{} passed", e.totals.passed);
    if (e.totals.failed) parts += ", " + paint("31", fmt::format("{} failed", e.totals.failed));
    if (e.totals.errors) parts += ", " + paint("35", fmt::format("{} errors", e.totals.errors));
    if (e.totals.skipped) parts += ", " + paint("33", fmt::format("{} skipped", e.totals.skipped));
    std::string out = fmt::format("\n{} test{}: {} · {}", e.totals.tests, plural(e.totals.tests),
                                  parts, format_duration(e.duration_ms));
    if (e.out) out += fmt::format(" · artifacts in {}", *e.out);
    if (e.junit) out += fmt::format(" · {}", *e.junit);
    out += '\n';
    if (e.error) {
      out += fmt::format("{} {}\n", paint("1;31", "error:"), e.error->message);
      if (e.error->hint) out += fmt::format("{} {}\n", paint("2", "hint:"), *e.error->hint);
      return out;
    }
    if (e.status == RunEndStatus::passed) {
      const std::size_t first = out.find_first_not_of(" \t\r\n");
      return "\n" + paint("32", out.substr(first == std::string::npos ? out.size() : first)) + "\n";
    }
    return out;
  }

  std::ostream& out_;
  bool colour_;
  bool terminal_;
};

std::string junit_time(std::uint64_t ms) {
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

class JunitReporter final : public Reporter {
 public:
  explicit JunitReporter(fs::path out_dir) : path_(std::move(out_dir) / "junit.xml") {}

  void event(std::int64_t ts_ms, const Event& event) override {
    if (const auto* start = std::get_if<RunStart>(&event)) {
      suite_ = start->project_name;
      engine_ = start->engine;
      env_ = start->env;
      started_ms_ = ts_ms < 0 ? 0 : ts_ms;
    } else if (const auto* test = std::get_if<TestStart>(&event)) {
      files_.emplace_back(test->test_id, test->file);
    } else if (const auto* end = std::get_if<TestEnd>(&event)) {
      results_.push_back(*end);
    } else if (const auto* run_end = std::get_if<RunEnd>(&event)) {
      duration_ms_ = run_end->duration_ms;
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
    for (const auto& r : results_) {
      failures += r.status == TestStatus::failed;
      errors += r.status == TestStatus::error;
      skipped += r.status == TestStatus::skipped;
      sum += r.duration_ms;
      if (r.lang && std::find(langs.begin(), langs.end(), *r.lang) == langs.end())
        langs.push_back(*r.lang);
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
        results_.size(), failures, errors, skipped, time);
    const std::string suite = xml_escape(suite_);
    out += fmt::format(
        "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\" "
        "time=\"{}\" timestamp=\"{}\">\n",
        suite, results_.size(), failures, errors, skipped, time, xml_escape(stamp));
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
    for (const auto& r : results_) out += test_case(r, suite, langs.size() >= 2);
    out += "  </testsuite>\n</testsuites>\n";
    return out;
  }

  std::string test_case(const TestEnd& r, const std::string& suite, bool several_langs) const {
    std::string name = fmt::format("{}: {}", r.test_id, r.name);
    if (r.viewport) name += fmt::format(" [{}]", r.viewport->spec.name);
    if (r.lang && several_langs) name += fmt::format(" [{}]", *r.lang);
    std::string file;
    for (const auto& [id, path] : files_) {
      if (id != r.test_id) continue;
      file = fmt::format(" file=\"{}\"", xml_escape(path));
      break;
    }
    std::string out = fmt::format("    <testcase classname=\"{}\" name=\"{}\" time=\"{}\"{}", suite,
                                  xml_escape(name), junit_time(r.duration_ms), file);
    std::string inner;
    if (r.status == TestStatus::skipped) {
      inner = fmt::format("      <skipped message=\"{}\"/>\n",
                          xml_escape(r.skip_reason.value_or("skipped")));
    } else if (r.status != TestStatus::passed) {
      const char* element = r.status == TestStatus::failed ? "failure" : "error";
      std::string message = "failed", type, body;
      if (r.failure) {
        const auto& f = *r.failure;
        message = f.message;
        type = cli::failure_kind_name(f.kind);
        if (f.step && f.step_name) body += fmt::format("step {} «{}»\n", *f.step, *f.step_name);
        body += f.message + "\n";
        const std::pair<const char*, const std::optional<std::string>*> fields[] = {
            {"at", &f.at},
            {"assertion", &f.assertion},
            {"expected", &f.expected},
            {"actual", &f.actual},
            {"target", &f.target},
            {"url", &f.url},
            {"screenshot", &f.screenshot},
            {"dom snapshot", &f.dom_snapshot},
            {"hint", &f.hint}};
        for (const auto& [label, value] : fields)
          if (*value) body += fmt::format("{}: {}\n", label, **value);
        for (const auto& q : f.failing_requests)
          body += fmt::format("request: {} {} {}\n", q.method, q.url,
                              q.status ? std::to_string(*q.status) : "failed");
        for (const auto& c : f.console) body += fmt::format("console {}: {}\n", c.level, c.text);
        if (f.dom_excerpt) body += "page:\n" + *f.dom_excerpt + "\n";
      }
      inner = fmt::format("      <{} message=\"{}\" type=\"{}\">{}</{}>\n", element,
                          xml_escape(message), xml_escape(type), xml_escape(body), element);
    }
    std::vector<std::string> lines;
    if (r.report_html) lines.push_back("report: " + *r.report_html);
    if (r.viewport) {
      std::string line = "viewport: " + model::viewport_label(r.viewport->spec);
      if (r.viewport->emulation)
        line += fmt::format(" ({})", model::emulation_label(*r.viewport->emulation));
      lines.push_back(std::move(line));
    }
    for (const auto& check : r.layout) {
      lines.push_back(model::layout_check_text(check, 10));
      if (check.screenshot) lines.push_back("layout screenshot: " + *check.screenshot);
    }
    if (!lines.empty()) {
      std::string joined;
      for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
      inner += fmt::format("      <system-out>{}</system-out>\n", xml_escape(joined));
    }
    if (inner.empty()) return out + "/>\n";
    return out + ">\n" + inner + "    </testcase>\n";
  }

  fs::path path_;
  std::string suite_ = "velkor-test";
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<TestEnd> results_;
  std::optional<EventEngine> engine_;
  std::optional<RunEnv> env_;
  std::uint64_t started_ms_ = 0;
  std::uint64_t duration_ms_ = 0;
};

}  // namespace

bool use_colour(bool terminal) {
  if (!terminal) return false;
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour && *no_colour) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::string_view(term) == "dumb");
}

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out) {
  return std::make_unique<JsonReporter>(out);
}
std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, bool colour, bool terminal) {
  return std::make_unique<PrettyReporter>(out, colour, terminal);
}
std::unique_ptr<Reporter> make_junit_reporter(const fs::path& out_dir) {
  return std::make_unique<JunitReporter>(out_dir);
}

SharedReporters make_reporters(const std::vector<cli::ReporterKind>& kinds, const fs::path& out_dir,
                               const ReporterStreams& streams) {
  auto list = std::make_shared<ReporterList>();
  bool json = false;
  for (auto k : kinds) json |= k == cli::ReporterKind::json;
  for (auto k : kinds) {
    switch (k) {
      case cli::ReporterKind::pretty: {
        std::ostream& stream = json ? *streams.err : *streams.out;
        const bool terminal = json ? streams.err_terminal : streams.out_terminal;
        list->reporters.push_back(make_pretty_reporter(stream, use_colour(terminal), terminal));
        break;
      }
      case cli::ReporterKind::json:
        list->reporters.push_back(make_json_reporter(*streams.out));
        break;
      case cli::ReporterKind::junit:
        list->reporters.push_back(make_junit_reporter(out_dir));
        break;
    }
  }
  return list;
}

void dispatch_event(ReporterList& list, const Event& event) {
  const std::int64_t ts = std::max<std::int64_t>(0, util::now_unix_ms());
  std::lock_guard lock(list.mutex);
  for (auto& reporter : list.reporters) reporter->event(ts, event);
}

FinishedReporters finish_reporters(ReporterList& list) {
  FinishedReporters done;
  std::lock_guard lock(list.mutex);
  for (auto& reporter : list.reporters) {
    auto result = reporter->finish();
    if (auto* path = std::get_if<fs::path>(&result)) done.written.push_back(std::move(*path));
    if (auto* error = std::get_if<std::string>(&result)) done.errors.push_back(std::move(*error));
  }
  return done;
}

std::optional<std::string> junit_path(const FinishedReporters& finished) {
  for (const auto& path : finished.written)
    if (path.filename() == "junit.xml") return path.string();
  return std::nullopt;
}

std::uint64_t elapsed_since(std::chrono::steady_clock::time_point started) {
  const auto now = std::chrono::steady_clock::now();
  if (now < started) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
}

void emit_run_error(ReporterList& list, const cli::RunFailure& failure,
                    std::chrono::steady_clock::time_point started, const RunTotals& totals,
                    const std::optional<fs::path>& out) {
  RunEndError error;
  error.kind = failure.exit_code == 3                                     ? RunErrorKind::engine
               : failure.message.find("config.json") != std::string::npos ? RunErrorKind::config
                                                                          : RunErrorKind::usage;
  error.message = failure.message;
  error.hint = failure.hint;
  const FinishedReporters finished = finish_reporters(list);
  RunEnd end;
  end.status = RunEndStatus::error;
  end.exit_code = failure.exit_code;
  end.totals = totals;
  end.duration_ms = elapsed_since(started);
  if (out) end.out = out->string();
  end.junit = junit_path(finished);
  end.error = std::move(error);
  dispatch_event(list, end);
}

std::string format_duration(std::uint64_t ms) {
  if (ms < 1000) return fmt::format("{} ms", ms);
  return fmt::format("{}.{} s", ms / 1000, (ms % 1000) / 100);
}

std::string xml_escape(std::string_view text) {
  return guide_office::office_xml_escape(text);
}

}  // namespace velkor::run
