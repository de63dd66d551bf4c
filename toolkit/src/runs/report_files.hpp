#pragma once
// The files of a test run's folder: report.json, report.html and the guide pages; reading a
// stored run back; and the short briefs by which runs are listed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/report.hpp"
#include "model/run_brief.hpp"
#include "util/result.hpp"

namespace velkor::runs {

/// Renderers of a guide-mode run's two pages, supplied by the guides; without them a run
/// folder gets no guide files.
struct GuideRenderers {
  std::function<std::string(const model::Report&)> markdown;  ///< "guide.md"
  std::function<std::string(const model::Report&)> html;      ///< "guide.html"
};

/// Masks the report and writes it as the folder's report.json. Error: the system's message.
Result<void> write_report_json_file(const std::filesystem::path& folder,
                                    const model::Report& report,
                                    const std::vector<std::string>& secrets);

/// Renders the Markdown summary into a copy, masks it, writes report.json, report.html and, for
/// a guide-mode run with renderers, guide.md and guide.html. Returns the masked report.
Result<model::Report> write_run_files(const std::filesystem::path& folder,
                                      const model::Report& report,
                                      const std::vector<std::string>& secrets,
                                      const GuideRenderers& guides = {});

struct LoadedRun {
  model::Report report;
  std::filesystem::path folder;
};

/// Reads `<root>/<id>/report.json`. Errors: "not a test run id: …", "no test run {id} (…)",
/// "the report of {id} could not be read: {reader error}".
Result<LoadedRun> load_run_report(const std::filesystem::path& root, const std::string& id);

/// The short record of one stored run.
using RunBrief = model::RunBrief;

RunBrief run_brief_from_report(const model::Report& report, const std::filesystem::path& folder);

/// The JSON form the run tools hand back: keys sorted, absent optionals and a false `stopped`
/// left out.
json::Value run_brief_to_value(const RunBrief& brief);

/// Briefs of the newest runs that load, newest first, at most `limit`.
std::vector<RunBrief> list_run_briefs(const std::filesystem::path& root, std::size_t limit);

/// The same, counting only runs of the saved test `test_id`.
std::vector<RunBrief> list_test_run_briefs(const std::filesystem::path& root,
                                           const std::string& test_id, std::size_t limit);

}  // namespace velkor::runs
