#include "runs/report_files.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "model/report_json.hpp"
#include "project/masking.hpp"
#include "runs/report_html.hpp"
#include "runs/report_markdown.hpp"
#include "runs/report_masking.hpp"
#include "runs/run_export.hpp"
#include "runs/run_folders.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"

namespace velkor::runs {
namespace fs = std::filesystem;
namespace {

// Far above any report a run writes; a bigger file is not read into memory to find that out.
constexpr std::uintmax_t kMaxReportBytes = 64ull * 1048576;

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  if (std::error_code ec = util::write_file_atomic(path, bytes)) return fail(io_error_text(ec));
  return {};
}

std::string path_text(const fs::path& path) {
  return util::utf8_lossy(path.native());
}

template <class Keep>
std::vector<RunBrief> list_briefs(const fs::path& root, std::size_t limit, Keep keep) {
  std::vector<RunBrief> briefs;
  if (limit == 0) return briefs;
  for (const auto& id : list_run_ids(root)) {
    auto loaded = load_run_report(root, id);
    if (!loaded || !keep(loaded->report)) continue;
    briefs.push_back(run_brief_from_report(loaded->report, loaded->folder));
    if (briefs.size() == limit) break;
  }
  return briefs;
}

// The text masked, but for where it names the run itself (its id, its test's, its env's): a
// reader of the summary finds the folder and the test it names.
std::string mask_keeping_own_names(std::string_view text, const std::vector<std::string>& secrets,
                                   const model::Report& report) {
  std::vector<std::string_view> own;
  for (const std::string* name :
       {&report.id, report.testId ? &*report.testId : nullptr, report.env ? &*report.env : nullptr})
    if (name && !name->empty()) own.push_back(*name);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t found = std::string_view::npos, length = 0;
    for (const std::string_view name : own) {
      const std::size_t where = text.find(name, at);
      if (where < found || (where == found && name.size() > length)) {
        found = where;
        length = name.size();
      }
    }
    out += project::mask_and_redact_text(text.substr(at, found - at), secrets);
    if (found == std::string_view::npos) break;
    out.append(text.substr(found, length));
    at = found + length;
  }
  return out;
}

}  // namespace

Result<void> write_report_json_file(const fs::path& folder, const model::Report& report,
                                    const std::vector<std::string>& secrets) {
  model::Report masked = mask_report_secrets(report, secrets);
  util::TraceScope traced("phase", "report-write");
  return write_file(folder / "report.json", model::write_report_json(masked));
}

Result<model::Report> write_run_files(const fs::path& folder, const model::Report& report,
                                      const std::vector<std::string>& secrets,
                                      const GuideRenderers& guides) {
  // The summary cuts long texts into table cells: rendered from the unmasked report, a cut
  // could keep part of a secret that masking no longer recognises. So it is rendered from the
  // masked report, and the rendered text is masked once more.
  model::Report masked = mask_report_secrets(report, secrets);
  util::TraceScope traced("phase", "report-write");
  masked.summary = mask_keeping_own_names(runs::render_markdown_summary(masked), secrets, masked);
  if (auto ok = write_file(folder / "report.json", model::write_report_json(masked)); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = write_file(folder / "report.html", runs::render_report_html(masked)); !ok) {
    return std::unexpected(ok.error());
  }
  if (!masked.guide || !guides.markdown || !guides.html) return masked;
  if (auto ok = write_file(folder / "guide.md", guides.markdown(masked)); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = write_file(folder / "guide.html", guides.html(masked)); !ok) {
    return std::unexpected(ok.error());
  }
  return masked;
}

Result<LoadedRun> load_run_report(const fs::path& root, const std::string& id) {
  if (!is_run_id(id)) {
    return fail(
        "not a test run id: ids look like 20261104-153012-login (test_runs_list lists them)");
  }
  fs::path folder = root / id;
  // A run folder is open to anyone who can write there: a link, a pipe or a huge file in the
  // report's place reads as a run that is not there, and never blocks a listing.
  auto text = util::read_regular_file(folder / "report.json", kMaxReportBytes);
  if (!text)
    return fail(
        fmt::format("no test run {} (it may have been deleted to keep the newest runs)", id));
  auto report = model::read_report_from_json(*text);
  if (!report)
    return fail(fmt::format("the report of {} could not be read: {}", id, report.error().text()));
  return LoadedRun{std::move(*report), std::move(folder)};
}

RunBrief run_brief_from_report(const model::Report& report, const fs::path& folder) {
  RunBrief brief;
  brief.id = report.id;
  brief.name = report.name;
  brief.status = report.status;
  brief.startedAt = report.startedAt;
  brief.durationMs = report.durationMs;
  brief.totals = report.totals;
  brief.summary = report.summary;
  brief.error = report.error;
  brief.testId = report.testId;
  brief.ticket = report.ticket;
  brief.env = report.env;
  brief.stopped = report.stopped;
  brief.dir = path_text(folder);
  brief.reportHtml = path_text(folder / "report.html");
  brief.reportJson = path_text(folder / "report.json");
  brief.guide = report.guide;
  return brief;
}

json::Value run_brief_to_value(const RunBrief& brief) {
  return json::to_value(brief);
}

std::vector<RunBrief> list_run_briefs(const fs::path& root, std::size_t limit) {
  return list_briefs(root, limit, [](const model::Report&) { return true; });
}

std::vector<RunBrief> list_test_run_briefs(const fs::path& root, const std::string& test_id,
                                           std::size_t limit) {
  return list_briefs(root, limit,
                     [&](const model::Report& r) { return r.testId && *r.testId == test_id; });
}

}  // namespace velkor::runs
