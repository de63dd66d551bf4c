/*
 * Renders each run event as text for a person and writes it to one stream. An event is dispatched
 * by its type to a render overload, which builds the whole text before it is cleaned, written and
 * flushed; empty text writes nothing. Two settings steer this separately: colour decides whether
 * pieces are painted, terminal whether progress lines appear at all. Nothing is remembered between
 * events, so each text comes from its own event alone.
 */
#include "run/pretty_reporter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "util/environment.hpp"
#include "util/text.hpp"

namespace velkor::run {
namespace {

std::string plural(std::uint64_t n) {
  return n == 1 ? "" : "s";
}

// Holds the stream by reference, so the stream must outlive the reporter.
class PrettyReporter final : public Reporter {
 public:
  PrettyReporter(std::ostream& out, bool colour, bool terminal)
      : out_(out), colour_(colour), terminal_(terminal) {}

  void event(std::int64_t, const Event& event) override {
    // The overload is chosen at compile time for each type the event can hold: a new event type
    // needs its own render here, even one that returns nothing.
    const std::string text = std::visit([this](const auto& e) { return render(e); }, event);
    if (text.empty()) return;
    // Names, messages and page texts are in every line: the whole text is cleaned, keeping only
    // the colours painted here.
    out_ << util::terminal_text(text, colour_);
    out_.flush();
    // On standard output a failed write is kept by the stream itself, for the program's end;
    // standard error has nowhere to tell of one, and goes on with the next line.
    out_.clear();
  }

 private:
  // The closing code resets all styles at once, not just the one opened here. Without colour the
  // text comes back unchanged, so callers need not ask.
  std::string paint(std::string_view code, std::string_view text) const {
    if (!colour_) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
  }

  // The label is padded before it is painted: escape codes would otherwise count towards the ten
  // columns, and the values would line up differently with and without colour.
  std::string detail_line(std::string_view label, std::string_view value) const {
    return fmt::format("          {} {}\n", paint("2", fmt::format("{:<10}", label)), value);
  }

  // The viewport comes before the language: id "login", viewport "mobile" and language "de" give
  // "login [mobile] [de]". A missing one leaves no brackets.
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
    // Progress lines are for someone watching; in a file or a pipe the test's end line alone tells
    // the outcome.
    if (!terminal_) return {};
    std::optional<std::string> viewport;
    if (e.viewport) viewport = e.viewport->spec.name;
    return paint(
        "2", fmt::format("  … {} ({}/{})\n", label(e.test_id, viewport, e.lang), e.index, e.total));
  }

  std::string render(const StepStart&) const { return {}; }

  std::string render(const StepEnd& e) const {
    if (!terminal_) return {};
    // "ok" is padded to the width of "fail", so that the step numbers stay in one column.
    const std::string word = e.failed ? paint("31", "fail") : paint("32", "ok  ");
    return paint("2", fmt::format("    {} step {} {} ({})\n", word, e.step, e.name,
                                  format_duration(e.duration_ms)));
  }

  std::string render(const TestEnd& e) const {
    // Both tables are indexed by the status's numeric value: their entries must keep the order of
    // TestStatus, and a new status needs one in each, or the lookup reads past the end.
    static constexpr std::string_view badges[] = {" PASS ", " FAIL ", " SKIP ", " ERROR"};
    static constexpr std::string_view codes[] = {"1;32", "1;31", "1;33", "1;35"};
    const auto s = static_cast<std::size_t>(e.status);
    std::string timing;
    // A skipped test shows no time. Otherwise three steps in 1250 ms give "(3 steps, 1.2 s)", and
    // a test without recorded steps gives the duration alone.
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
    // Only a test that did not pass points to its report, which keeps passing tests short.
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
      // A skipped check shows its reason in place of the counts.
      case model::LayoutStatus::skipped:
        word = paint("33", "layout skipped");
        detail = check.reason.value_or("");
        break;
    }
    std::string out = fmt::format("        {} [{}]: {}\n", word, check.viewport, detail);
    for (std::size_t i = 0; i < check.findings.size() && i < 8; ++i) {
      const auto& f = check.findings[i];
      // Both words take seven columns, padded inside the paint, so the rule names line up.
      const std::string severity = f.severity == model::FindingSeverity::error
                                       ? paint("31", "error  ")
                                       : paint("33", "warning");
      out += fmt::format("          {} {} {} — {}\n", severity, f.rule, f.selector, f.message);
      out += fmt::format("                  {} {}\n", paint("2", "fix:"), f.fix);
    }
    if (check.findings.size() > 8) {
      // The larger number is told, so it is never below the length of the list: 12 findings with a
      // total of 40 say 40, with a total of 0 they say 12.
      const std::uint64_t all = std::max<std::uint64_t>(check.total, check.findings.size());
      out += fmt::format("          {}\n",
                         paint("2", fmt::format("… {} findings in all (report.json)", all)));
    }
    if (check.screenshot) out += detail_line("outlined", *check.screenshot);
    return out;
  }

  std::string failure_lines(const FailureDetails& f) const {
    std::string prefix;
    // The prefix needs both the number and the name; with one missing, the message stands alone.
    if (f.step && f.step_name) prefix = fmt::format("step {} «{}»: ", *f.step, *f.step_name);
    std::string out = fmt::format("        {}{}\n", prefix, paint("31", f.message));
    // Pointers spare copying the texts; they point into f and are read only within this call. The
    // order here is the order printed.
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"at", &f.at},         {"assertion", &f.assertion}, {"expected", &f.expected},
        {"actual", &f.actual}, {"target", &f.target},       {"url", &f.url}};
    for (const auto& [name, value] : fields)
      if (*value) out += detail_line(name, **value);
    // Requests, console lines and errors are cut to the first three each, without a note about the
    // rest. A request that has no status is shown as "failed".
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
      // Shows at most 18 lines, cut as views into the excerpt without copying. "a\r\n\nb" gives
      // "a", an empty line and "b": the carriage return is dropped only before a line break, and a
      // final line break adds no empty line.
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
    // An error of the run itself ends the text here, before the green of a passed run can be
    // applied.
    if (e.error) {
      out += fmt::format("{} {}\n", paint("1;31", "error:"), e.error->message);
      if (e.error->hint) out += fmt::format("{} {}\n", paint("2", "hint:"), *e.error->hint);
      return out;
    }
    if (e.status == RunEndStatus::passed) {
      // The leading line break is taken off and put back outside the paint, so the colour starts
      // at the first visible character and not on the blank line.
      const std::size_t first = out.find_first_not_of(" \t\r\n");
      return "\n" + paint("32", out.substr(first == std::string::npos ? out.size() : first)) + "\n";
    }
    return out;
  }

  std::ostream& out_;
  bool colour_;
  bool terminal_;
};

}  // namespace

bool use_colour(bool terminal) {
  if (!terminal) return false;
  if (util::env_bytes("NO_COLOR")) return false;
  // An unset TERM still allows colour; only the value "dumb" rules it out.
  return util::env_bytes("TERM") != "dumb";
}

std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, bool colour, bool terminal) {
  return std::make_unique<PrettyReporter>(out, colour, terminal);
}

std::string format_duration(std::uint64_t ms) {
  if (ms < 1000) return fmt::format("{} ms", ms);
  return fmt::format("{}.{} s", ms / 1000, (ms % 1000) / 100);
}

}  // namespace velkor::run
