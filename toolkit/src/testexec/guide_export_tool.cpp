/*
 * Serves the guide_export tool, which turns the reports of one or more test runs into wiki pages
 * or a document. guide_export_tool checks the arguments, settles the output folder and fills a
 * GuideExportRequest; run_guide_export then loads the reports and exports them on the blocking
 * pool, and answer_of turns the outcome into the JSON answer. Argument errors are answered before
 * that work starts, though the exports folder may already have been created by then.
 */
#include "testexec/guide_export_tool.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>
#include <variant>

#include "guide_export/document.hpp"
#include "guide_export/frame.hpp"
#include "guide_export/wiki.hpp"
#include "json/value_fwd.hpp"
#include "runs/report_files.hpp"
#include "runs/run_folders.hpp"
#include "tools/args.hpp"
#include "tools/projects.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::testexec {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWiki = "azure-devops-wiki";
// The error for an unknown format lists these in this order. A new entry also needs a case in
// answer_of, where whatever is neither wiki nor docx gets the HTML hint.
constexpr std::string_view kFormats[] = {kWiki, "docx", "html"};
// The refusal text in guide_export_tool spells out 50 by hand, so the two change together.
constexpr std::size_t kMaxRunIds = 50;

constexpr std::string_view kWikiNext =
    "Best: set outDir to a checkout of the <project>.wiki repo that Velkor knows as a project (a "
    "new or empty folder, or one that already holds the wiki), so .order is merged with the pages "
    "already there; then review it, git add, commit and push. A fresh folder copied over the wiki "
    "root replaces the wiki's .order files, so merge them by hand in that case. .attachments/ "
    "must sit at the wiki root, next to the pages. Or upload the pages and attachments with an "
    "Azure DevOps MCP. The pages are regenerated from the runs' reports, not from an edited "
    "guide.md, and steps in which something secret was typed carry no screenshots.";
constexpr std::string_view kDocxNext =
    "Upload the file to a SharePoint document library, OneDrive or the files of a Teams channel "
    "(Word online opens it from there). The document is regenerated from the runs' reports, not "
    "from an edited guide.md, and steps in which something secret was typed carry no "
    "screenshots. Opening it in Word was not verified by Velkor; check the pictures before "
    "sharing.";
constexpr std::string_view kHtmlNext =
    "Open the file in a browser, press Copy and paste into the Loop page (or Notion/Confluence); "
    "if the images do not come through, insert them manually from the run's screenshots. How "
    "each tool treats pasted inline (data:) images is not verified: Microsoft Loop in particular "
    "may drop them. The page is regenerated from the runs' reports, and steps in which something "
    "secret was typed carry no screenshots.";

struct GuideExportRequest {
  std::vector<std::string> run_ids;
  fs::path test_runs;
  std::string format;
  fs::path out_dir;
  // Kept for the wiki format only, as title is for docx and html, so a request that reaches the
  // export never has both.
  std::optional<std::string> wiki_path;
  std::optional<std::string> title;
  bool overwrite = false;
};

using ExporterResult = std::variant<guide_export::WikiExport, guide_export::DocumentExport>;

// Failures come at two levels: a report that cannot be loaded fails the whole Result, while an
// exporter error sits in result, where its replaced list stays available to the tool.
struct GuideExportDone {
  // Starts as an empty Io error because there is no export to hold yet; both branches of
  // run_guide_export overwrite it.
  guide_export::ExportResult<ExporterResult> result =
      std::unexpected(guide_export::export_error(guide_export::ExportErrorKind::Io, ""));
  std::vector<std::string> failed_runs;
};

// The whole export on the blocking pool: every report is read before anything is written.
Result<GuideExportDone> run_guide_export(const GuideExportRequest& request) {
  std::vector<guide_export::GuideExportRun> runs;
  GuideExportDone done;
  for (const std::string& id : request.run_ids) {
    auto loaded = runs::load_run_report(request.test_runs, id);
    if (!loaded) return fail(loaded.error());
    // A failed run is still exported, and its id is kept for a warning. The status is read before
    // the next line moves the report away.
    if (loaded->report.status == model::RunStatus::failed) done.failed_runs.push_back(id);
    runs.push_back({id, std::move(loaded->folder), std::move(loaded->report)});
  }
  if (request.format == kWiki) {
    auto wiki = guide_export::export_guide_wiki(runs, request.wiki_path, request.out_dir,
                                                request.overwrite);
    if (wiki)
      done.result = ExporterResult(std::move(*wiki));
    else
      done.result = std::unexpected(std::move(wiki.error()));
  } else {
    auto document = guide_export::export_guide_document(request.format, runs, request.title,
                                                        request.out_dir, request.overwrite);
    if (document)
      done.result = ExporterResult(std::move(*document));
    else
      done.result = std::unexpected(std::move(document.error()));
  }
  return done;
}

json::Value answer_of(const GuideExportRequest& request, const ExporterResult& result,
                      const std::vector<std::string>& failed_runs) {
  json::Value warnings = json::Value::array();
  for (const std::string& id : failed_runs) {
    warnings.push_back(fmt::format(
        "run {} failed: its guide starts with a warning that the walkthrough did not complete; "
        "fix the flow and export a passing run before publishing",
        id));
  }
  json::Value answer = {{"format", request.format},
                        {"outDir", guide_export::path_text(request.out_dir)},
                        {"warnings", std::move(warnings)}};
  // Both kinds of answer have a pages key, but here it is a list of objects and below it is
  // doc.runs, so a reader has to look at format first.
  if (const auto* wiki = std::get_if<guide_export::WikiExport>(&result)) {
    json::Value pages = json::Value::array();
    for (const auto& page : wiki->pages)
      pages.push_back({{"file", page.page}, {"runId", page.run_id}, {"title", page.title}});
    answer["attachments"] = wiki->attachments;
    answer["created"] = wiki->created;
    answer["next"] = kWikiNext;
    answer["orderFile"] = wiki->order_file;
    answer["pages"] = std::move(pages);
    answer["replaced"] = wiki->replaced;
    return answer;
  }
  const auto& doc = std::get<guide_export::DocumentExport>(result);
  answer["bytes"] = doc.document_bytes;
  answer["created"] = doc.created;
  answer["file"] = doc.file_name;
  answer["images"] = doc.embedded_pictures;
  answer["media"] = doc.distinct_pictures;
  answer["next"] = request.format == "docx" ? kDocxNext : kHtmlNext;
  answer["pages"] = doc.runs;
  answer["replaced"] = doc.replaced;
  answer["steps"] = doc.steps;
  answer["title"] = doc.title;
  return answer;
}

Async<tools::ToolResult> guide_export_tool(const tools::ToolCall& call) {
  auto format = tools::required_str_arg(call.args, "format");
  if (!format) co_return fail(format.error());
  if (std::find(std::begin(kFormats), std::end(kFormats), *format) == std::end(kFormats)) {
    co_return fail(fmt::format("unsupported format {}: supported formats are {}",
                               util::quote_name(util::clip_text(*format, 40, false)),
                               fmt::join(kFormats, ", ")));
  }
  // Missing runIds, arguments that are not an object, a value that is not an array, an empty array
  // and 51 ids all end in the same message.
  const json::Value* ids =
      call.args.is_object() && call.args.contains("runIds") ? &call.args.at("runIds") : nullptr;
  if (!ids || !ids->is_array() || ids->empty() || ids->size() > kMaxRunIds) {
    co_return fail(
        "runIds must be an array of 1 to 50 run ids (from test_runs_list or run_script's "
        "testRuns), in page order");
  }
  auto run_ids = collect_run_ids(*ids);
  if (!run_ids) co_return fail(run_ids.error());

  GuideExportRequest request;
  request.run_ids = std::move(*run_ids);
  request.test_runs = call.state().host_session().test_runs_dir();
  request.format = *format;
  const fs::path exports = exports_folder_of(request.test_runs);
  std::error_code ec;
  // An existing folder is no error. It is made before the choice below because both ways use it:
  // the outDir check takes it as an argument, and the default puts a new folder in it.
  fs::create_directories(exports, ec);
  if (ec) {
    co_return fail(fmt::format("could not create Velkor's exports folder {}: {}",
                               guide_export::path_text(exports), ec.message()));
  }
  if (auto out_dir = nonblank_str_arg(call.args, "outDir")) {
    const auto known = co_await tools::known_projects(call.context);
    std::vector<fs::path> projects;
    for (const auto& root : known) projects.push_back(root.path);
    auto checked = guide_export::check_guide_out_dir(*out_dir, projects, exports, *format);
    if (!checked) co_return fail(checked.error());
    request.out_dir = std::move(*checked);
  } else {
    auto free = free_folder_name(exports, runs::run_folder_name(util::now_unix_ms(), *format));
    if (!free) co_return fail("could not find a free folder name in Velkor's exports folder");
    request.out_dir = std::move(*free);
  }
  request.wiki_path = nonblank_str_arg(call.args, "wikiPath");
  request.title = nonblank_str_arg(call.args, "title");
  request.overwrite = tools::arg_bool(call.args, "overwrite");
  // Blank values are already empty here, so a wikiPath of spaces is accepted with docx, while real
  // text is refused instead of being silently ignored.
  if (request.wiki_path && *format != kWiki) {
    co_return fail(
        fmt::format("wikiPath applies to the azure-devops-wiki format only, not {}", *format));
  }
  if (request.title && *format == kWiki) {
    co_return fail(
        "title applies to the docx and html formats only (a wiki page is named by its guide's "
        "title)");
  }
  // Whether the folder lies outside the exports folder only matters to a guard that refuses to
  // replace a document another program wrote, and that guard is always on.

  Result<GuideExportDone> done = fail("the export did not run");
  // The lambda holds only references to done and request, which live in this coroutine's frame, so
  // the call must be awaited here and not left running.
  auto task =
      co_await call.state().run_blocking([&done, &request] { done = run_guide_export(request); });
  // The order matters: first the blocking call itself, then the loading of the reports, then the
  // exporter. Each later test reads a value that the one before has confirmed.
  if (!task) co_return fail(task.error());
  if (!done) co_return fail(done.error());
  if (!done->result) {
    const guide_export::ExportError& error = done->result.error();
    // When the error lists replaced entries, they travel with the message as data, so the caller
    // learns of them despite the failure.
    if (error.replaced.empty()) co_return fail(error.message);
    co_return tools::Failure{error.message, json::Value{{"replaced", error.replaced}}};
  }
  co_return tools::Plain{answer_of(request, *done->result, done->failed_runs)};
}

}  // namespace

// "  Setup  " gives "Setup", while a missing key or "   " gives none. The trimmed view may point
// into the local text, so a copy is returned.
std::optional<std::string> nonblank_str_arg(const json::Value& args, std::string_view key) {
  auto text = tools::arg_str(args, key);
  if (!text) return std::nullopt;
  const std::string_view trimmed = util::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Order and duplicates are kept, and one element that is not a string fails the whole list. An
// empty array would give an empty list, but the tool refuses that before calling.
Result<std::vector<std::string>> collect_run_ids(const json::Value& elements) {
  std::vector<std::string> ids;
  for (const json::Value& element : elements) {
    if (!element.is_string()) return fail("runIds must be strings");
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

fs::path exports_folder_of(const fs::path& test_runs) {
  // The exports folder normally sits beside the runs folder: /data/runs gives /data/exports.
  // Without a parent, or with a slash at the end, it goes inside: runs gives runs/exports, and
  // /data/runs/ gives /data/runs/exports.
  const bool has_parent = test_runs.has_parent_path() && test_runs.has_filename() &&
                          test_runs.parent_path() != test_runs;
  return (has_parent ? test_runs.parent_path() : test_runs) / "exports";
}

std::optional<fs::path> free_folder_name(const fs::path& folder, std::string_view base,
                                         std::uint32_t last) {
  for (std::uint32_t n = 1; n <= last; ++n) {
    // A base of "a" is tried as a, a-2, a-3 and so on up to last; there is no a-1. A last of 0
    // tries nothing and gives none.
    const std::string name = n == 1 ? std::string(base) : fmt::format("{}-{}", base, n);
    const fs::path candidate = folder / name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with no target still counts as taken. The
    // name is only chosen here; the folder is not created.
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
  return std::nullopt;
}

void register_guide_export_tool(tools::ToolRegistry& registry) {
  registry.add("guide_export", guide_export_tool);
}

}  // namespace velkor::testexec
