/*
 * Turns a finished or still running report into one Markdown text, built by appending sections to
 * a single string in a fixed order: headline, step table, first failure, performance table, then a
 * list of files and ids. Optional sections are left out when their data is missing, while the
 * headline, the report line and the id line are written for every report. Free text such as names
 * and messages goes through one escaping helper so that it cannot break a table row, and page URLs
 * have their own. Screenshot names are gathered from several places and merged without duplicates
 * before the list is cut.
 */
#include "runs/report_markdown.hpp"

#include <ada.h>
#include <fmt/format.h>

#include <algorithm>

#include "runs/report_html.hpp"
#include "util/unicode.hpp"

namespace velkor::runs {
namespace {

// One decimal, so 1260 ms gives "1.3 s" and anything under 50 ms shows as "0.0 s".
std::string seconds_text(std::uint64_t ms) {
  return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
}

std::string_view run_label(model::RunStatus status) {
  switch (status) {
    case model::RunStatus::running:
      return "RUNNING";
    case model::RunStatus::passed:
      return "PASSED";
    case model::RunStatus::failed:
      return "FAILED";
  }
  // Reached only for a value outside the enumerators; such a status reads as still running.
  return "RUNNING";
}

std::string_view step_label(model::RunStatus status) {
  switch (status) {
    case model::RunStatus::running:
      return "running";
    case model::RunStatus::passed:
      return "ok";
    case model::RunStatus::failed:
      return "**failed**";
  }
  return "running";
}

// A failed assertion wins over a plain error. Kind "text", description "title is Home" and actual
// "Login" give "expect.text: title is Home (actual: Login)". With neither, the result is empty and
// the cell stays blank. The caller does the escaping.
std::string step_detail(const model::Step& step) {
  if (step.failedAssertion) {
    const auto& a = *step.failedAssertion;
    return fmt::format("expect.{}: {}{}", a.kind, a.description,
                       a.actual ? fmt::format(" (actual: {})", *a.actual) : "");
  }
  if (step.error && !step.error->empty()) return *step.error;
  return {};
}

// Keeps only the path of a URL that parses, so host, query and fragment are dropped: path /cart
// with query id=5 becomes "/cart". Text that does not parse is used whole. The limit of 80 applies
// after escaping, so added backslashes count towards it.
std::string page_cell(const std::string& url) {
  std::string text = url;
  if (auto parsed = ada::parse<ada::url_aggregator>(url))
    text = std::string(parsed->get_pathname());
  std::string escaped;
  for (char c : text) {
    if (c == '|') escaped += '\\';
    escaped += c;
  }
  return std::string(util::first_scalars(escaped, 80));
}

// A missing navigation entry and a missing load time both give a dash, whereas a measured 0 prints
// "0 ms". From 1000 ms on the unit changes: 340 gives "340 ms", 1500 gives "1.50 s".
std::string load_cell(const model::PerfRecord& record) {
  if (!record.navigation || !record.navigation->loadMs) return "\xE2\x80\x94";
  double ms = *record.navigation->loadMs;
  if (ms >= 1000) return fmt::format("{:.2f} s", ms / 1000);
  return fmt::format("{:.0f} ms", ms);
}

// Keeps the first position of a name and ignores later repeats, so the order of the calls decides
// the order of the list.
void add_unique(std::vector<std::string>& names, const std::string& name) {
  if (name.empty()) return;
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(name);
}

}  // namespace

// A raw pipe would start a new cell and a line break would end the row, so "a|b" becomes "a\|b"
// and CR LF becomes two spaces. The result is cut to 160 after escaping. Backticks and other
// Markdown signs pass through unchanged.
std::string escape_table_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return std::string(util::first_scalars(out, 160));
}

// Evidence shots come first, then each action's guide shot before its own shot. Repeats are kept
// here; the summary removes them through add_unique.
std::vector<std::string> collect_step_screenshots(const model::Step& step) {
  std::vector<std::string> names;
  for (const auto& shot : step.evidence.screenshots) names.push_back(shot.file);
  for (const auto& action : step.actions) {
    if (action.guideShot) names.push_back(*action.guideShot);
    if (action.shot) names.push_back(*action.shot);
  }
  return names;
}

std::string render_markdown_summary(const model::Report& report) {
  std::string out;
  out += fmt::format("### Test \xC2\xAB{}\xC2\xBB: {} ({}/{} steps, {})\n\n",
                     escape_table_cell(report.name), run_label(report.status), report.totals.passed,
                     report.totals.steps, seconds_text(report.durationMs));

  if (!report.steps.empty()) {
    out += "| # | Step | Status | Duration | Detail |\n|---|---|---|---|---|\n";
    for (const auto& step : report.steps) {
      out += fmt::format("| {} | {} | {} | {} | {} |\n", step.index, escape_table_cell(step.name),
                         step_label(step.status), seconds_text(step.durationMs),
                         escape_table_cell(step_detail(step)));
    }
    // The blank line ends the table; without it the next text could be read as another row.
    out += "\n";
  }

  if (report.error) {
    out += fmt::format("**Error outside the steps:** {}\n\n", escape_table_cell(*report.error));
  }

  // Only the first failed step is described in detail; later ones appear just in the table.
  auto first_failed = std::find_if(report.steps.begin(), report.steps.end(), [](const auto& s) {
    return s.status == model::RunStatus::failed;
  });
  if (first_failed != report.steps.end()) {
    const auto& step = *first_failed;
    const auto& ev = step.evidence;
    out += fmt::format("**First failure:** step {} \xC2\xAB{}\xC2\xBB", step.index,
                       escape_table_cell(step.name));
    if (ev.url) out += fmt::format(" at `{}`", escape_table_cell(*ev.url));
    out += "\n";
    if (ev.network) {
      // The smallest of failed count, stored lines and 3, so the index stays inside the list: 7
      // failures with 2 stored lines show 2. This relies on the failed requests standing first in
      // the lines.
      std::size_t shown =
          std::min<std::uint64_t>({ev.network->failed, ev.network->lines.size(), 3});
      for (std::size_t i = 0; i < shown; ++i) {
        out += fmt::format("- failed request: `{}`\n", escape_table_cell(ev.network->lines[i]));
      }
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(3, ev.errors.size()); ++i) {
      const auto& e = ev.errors[i];
      out += fmt::format("- error `{}` {} \xC3\x97{}: {}\n", e.id, e.kind, e.count,
                         escape_table_cell(e.message));
    }
    out += "\n";
  }

  if (!report.performance.empty()) {
    out +=
        "#### Performance per navigation\n\n| navId | Page | TTFB | FCP | LCP | CLS | INP | Load "
        "|\n"
        "|---|---|---|---|---|---|---|---|\n";
    using runs::VitalKind;
    for (const auto& r : report.performance) {
      // Five cells joined into one string. With navId, page and load they fill the eight columns
      // of the header, so a new metric needs a change in both places.
      std::string metrics =
          fmt::format("{} | {} | {} | {} | {}", runs::metric_text(VitalKind::TTFB, r.vitals.ttfb),
                      runs::metric_text(VitalKind::FCP, r.vitals.fcp),
                      runs::metric_text(VitalKind::LCP, r.vitals.lcp),
                      runs::metric_text(VitalKind::CLS, r.vitals.cls),
                      runs::metric_text(VitalKind::INP, r.vitals.inp));
      out += fmt::format("| {} | `{}` | {} | {} |\n", r.navId, page_cell(r.url), metrics,
                         load_cell(r));
    }
    out +=
        "\n_n/a: not measured by WebKit; \xE2\x80\x94: not observed yet (INP needs an "
        "interaction)._\n\n";
  }

  if (report.viewport) {
    out += fmt::format("- Viewport: {} ({})\n",
                       escape_table_cell(model::viewport_label(report.viewport->spec)),
                       escape_table_cell(model::emulation_label(report.viewport->emulation)));
  }
  for (const auto& check : report.layout) {
    out += fmt::format("- {}\n", escape_table_cell(model::layout_check_text(check, 0)));
    for (std::size_t i = 0; i < std::min<std::size_t>(5, check.findings.size()); ++i) {
      out += fmt::format("  - {}\n", escape_table_cell(model::finding_line(check.findings[i])));
    }
  }

  out += "- Report: `report.html` (in the run folder)\n";
  // The mp4 is preferred over the other file. This check also guarantees that the fallback below
  // has a value to dereference.
  if (report.video && (report.video->mp4 || report.video->file)) {
    out += fmt::format(
        "- Recording: `{}` (in the run folder)\n",
        escape_table_cell(report.video->mp4 ? *report.video->mp4 : *report.video->file));
  }

  // Order matters because only the first 10 names are printed: failed steps first, then the
  // report's own evidence, then the remaining steps. A name already added by a failed step keeps
  // its early place.
  std::vector<std::string> shots;
  for (const auto& step : report.steps) {
    if (step.status != model::RunStatus::failed) continue;
    for (const auto& name : collect_step_screenshots(step)) add_unique(shots, name);
  }
  if (report.evidence) {
    for (const auto& shot : report.evidence->screenshots) add_unique(shots, shot.file);
  }
  for (const auto& step : report.steps) {
    if (step.status == model::RunStatus::failed) continue;
    for (const auto& name : collect_step_screenshots(step)) add_unique(shots, name);
  }
  if (!shots.empty()) {
    out += "- Screenshots (in the run folder, attach them to the ticket):\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(10, shots.size()); ++i) {
      out += fmt::format("  - `{}`\n", escape_table_cell(shots[i]));
    }
    // The rest is counted, not dropped silently: 13 names print 10 and "and 3 more".
    if (shots.size() > 10) out += fmt::format("  - and {} more\n", shots.size() - 10);
  }

  // The environment is shown only as part of this line, so a report without a test id does not
  // mention it.
  if (report.testId) {
    out += fmt::format("- Saved test: `{}`{}\n", *report.testId,
                       report.env ? fmt::format(" (env `{}`)", *report.env) : "");
  }
  if (report.ticket) out += fmt::format("- Ticket: {}\n", escape_table_cell(*report.ticket));
  if (report.stopped) out += "- Stopped by the user\n";
  out += fmt::format("- Id: `{}` (test_run_get)\n", report.id);
  return out;
}

}  // namespace velkor::runs
