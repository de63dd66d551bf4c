/*
 * Turns finished test runs into exported guides, one language group at a time. The runs are
 * grouped by language code, each group is cut down to one run per test, and the remaining reports
 * are read back and passed to a wiki or document exporter. A group that fails does not stop the
 * next one: its failure is merged into an end error and exit code that travel through the loop and
 * are returned at the end. Progress and notes go to the given stream.
 */
#include "run/guide_export_step.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <unordered_set>

#include "model/report_json.hpp"
#include "run/options.hpp"
#include "runs/run_export.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;
using guide_export::ExportErrorKind;
using guide_export::path_text;

constexpr std::string_view kOverwriteHint =
    "pass --guide-export-overwrite to replace the existing files, or use another "
    "--guide-export-dir; nothing was written";

// Read and parse failures share the kind Io, which add_export_failure later turns into exit code 1
// rather than 2.
GuideExportError report_error(std::string_view verb, const fs::path& file, std::string_view why) {
  return guide_export::export_error(ExportErrorKind::Io,
                                    fmt::format("could not {} {}: {}", verb, path_text(file), why));
}

// Adding the remainder's step after the division avoids the overflow that adding 1023 first could
// cause near the top of the range. 2048 bytes give 2, 2049 give 3, and 0 gives 0.
std::uint64_t kib_rounded_up(std::uint64_t bytes) {
  return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

// Flushed after each line, so the messages of one group are visible while the next export is still
// working.
void write_line(std::ostream& err, std::string_view text) {
  err << "velkor-test: " << util::terminal_text(text) << '\n';
  err.flush();
}

}  // namespace

// The reports are all read before the exporter is called, so one that cannot be read or parsed
// fails the whole group before anything is exported. The notes gathered up to then are dropped
// with the outcome.
std::expected<GuideExportOutcome, GuideExportError> export_run_guides(
    const std::vector<fs::path>& run_folders, const GuideExportOptions& options) {
  GuideExportOutcome outcome;
  std::vector<guide_export::GuideExportRun> kept;
  for (const fs::path& folder : run_folders) {
    const fs::path file = folder / "report.json";
    // The run folder is this run's own output, but a report is still read whole and checked,
    // never trusted: a link or a folder in its place is a read failure.
    auto text = util::read_regular_file(file, UINTMAX_MAX);
    if (!text)
      return std::unexpected(report_error("read", file, runs::io_error_text(text.error().error)));
    auto report = model::read_report_from_json(*text);
    if (!report) return std::unexpected(report_error("parse", file, report.error().text()));
    if (!report->guide) {
      outcome.notes.push_back(
          fmt::format("skipped {} (no guide: the test does not use velkor.test(..., {{guide}}))",
                      path_text(folder)));
      continue;
    }
    // A run that did not pass gets a note but stays in the export.
    if (report->status != model::RunStatus::passed) {
      outcome.notes.push_back(fmt::format(
          "{} did not pass: its guide starts with a warning, do not publish it as it is",
          path_text(folder)));
    }
    // The id is copied out first because the report it belongs to is moved into the same entry.
    std::string id = report->id;
    kept.push_back({std::move(id), folder, std::move(*report)});
  }
  // This is a success with neither a wiki nor a document set, so a caller must test both before
  // using them.
  if (kept.empty()) {
    outcome.notes.emplace_back("no run produced a guide: nothing was exported");
    return outcome;
  }
  // The wiki takes a wiki path and no title; the other formats go to the document exporter by
  // name, with a title and no wiki path.
  if (options.format == cli::GuideExportFormat::azure_devops_wiki) {
    auto wiki =
        guide_export::export_guide_wiki(kept, options.wiki_path, options.folder, options.overwrite);
    if (!wiki) return std::unexpected(std::move(wiki.error()));
    outcome.wiki = std::move(*wiki);
  } else {
    auto document =
        guide_export::export_guide_document(cli::guide_export_format_name(options.format), kept,
                                            options.title, options.folder, options.overwrite);
    if (!document) return std::unexpected(std::move(document.error()));
    outcome.document = std::move(*document);
  }
  return outcome;
}

// Runs without a language code form a group of their own, since two empty optionals compare equal.
// The codes en, pl, en give two groups: en with the first and third run, then pl with the second.
std::vector<GuideRunGroup> group_guide_runs_by_lang(const std::vector<GuideRun>& runs) {
  std::vector<GuideRunGroup> groups;
  for (const GuideRun& run : runs) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const GuideRunGroup& g) {
      return g.language_code == run.language_code;
    });
    // Inserting may move the vector's storage, so the iterator is replaced by the one insert
    // returns before it is used.
    if (group == groups.end()) group = groups.insert(groups.end(), {run.language_code, {}});
    group->runs.push_back(run);
  }
  return groups;
}

// Works on a copy, so the base folder stays the same for the next language: "guides" with "pl"
// gives "guides/pl".
GuideExportOptions export_options_for_lang(const GuideExportOptions& options,
                                           std::string_view code) {
  GuideExportOptions copy = options;
  copy.folder = options.folder / std::string(code);
  return copy;
}

// Expects the runs of a single language. Test ids are the only key, so with languages mixed in one
// list a test's second language would be dropped as if it were another viewport.
FirstViewportRuns first_viewport_runs(const std::vector<GuideRun>& runs) {
  FirstViewportRuns out;
  std::unordered_set<std::string> seen;
  for (const GuideRun& run : runs) {
    // The insert reports false for an id already seen. Three runs of "cart" thus give one folder
    // and two notes.
    if (!seen.insert(run.test_id).second) {
      out.notes.push_back(fmt::format("skipped {}: only the first viewport of {} is exported",
                                      path_text(run.report_folder), run.test_id));
      continue;
    }
    out.folders.push_back(run.report_folder);
  }
  return out;
}

namespace {

// The end error so far with an export's failure joined to it, and the exit code it asks for.
ExportFailureEnd joined_export_error(const std::optional<RunEndError>& so_far, std::string text,
                                     std::optional<std::string> hint, std::uint8_t code) {
  if (!so_far) return {RunEndError{RunErrorKind::exported, std::move(text), std::move(hint)}, code};
  // An earlier error keeps its kind and its place at the front of the message, and the new text
  // follows after "; ". Its hint also stays; the new hint is used only where there was none.
  RunEndError merged = *so_far;
  merged.message = fmt::format("{}; {}", so_far->message, text);
  if (!merged.hint) merged.hint = std::move(hint);
  return {std::move(merged), code};
}

}  // namespace

ExportFailureEnd add_export_failure(const std::optional<RunEndError>& so_far,
                                    const GuideExportError& error, const fs::path& folder) {
  std::optional<std::string> hint;
  std::uint8_t code = 2;
  if (error.kind == ExportErrorKind::Exists)
    hint = std::string(kOverwriteHint);
  else if (error.kind == ExportErrorKind::Io)
    code = 1;
  return joined_export_error(
      so_far, fmt::format("guide export to {} failed: {}", path_text(folder), error.message),
      std::move(hint), code);
}

ExportFailureEnd add_export_cut_short(const std::optional<RunEndError>& so_far, std::string what) {
  return joined_export_error(so_far, std::move(what), std::nullopt, 2);
}

// Arguments that were not given leave the defaults of the struct: an empty folder and the docx
// format.
GuideExportOptions guide_export_options(const cli::RunArgs& args) {
  GuideExportOptions options;
  if (args.guide_export_dir) options.folder = absolute_path(*args.guide_export_dir);
  options.wiki_path = args.guide_wiki_path;
  options.title = args.guide_export_title;
  options.overwrite = args.guide_export_overwrite;
  if (args.guide_export) options.format = *args.guide_export;
  return options;
}

GuideExportStepEnd export_guides_after_run(const std::vector<GuideRun>& runs,
                                           const GuideExportOptions& options, bool several_langs,
                                           std::optional<RunEndError> end_error,
                                           std::uint8_t exit_code, std::ostream& err) {
  // Starts from the run's own error and exit code, so a run without export failures gets both back
  // unchanged.
  GuideExportStepEnd end{std::move(end_error), exit_code};
  for (const GuideRunGroup& group : group_guide_runs_by_lang(runs)) {
    // The language folder is added only when several languages were run and this group has a code.
    // Otherwise the guides go straight into the base folder.
    const GuideExportOptions group_options =
        group.language_code && several_langs
            ? export_options_for_lang(options, *group.language_code)
            : options;
    const FirstViewportRuns chosen = first_viewport_runs(group.runs);
    auto exported = export_run_guides(chosen.folders, group_options);
    if (!exported) {
      write_line(err, fmt::format("guide export to {} failed: {}", path_text(group_options.folder),
                                  exported.error().message));
      // The error gathered so far is passed in, so two failing groups end up in one message, in
      // group order.
      ExportFailureEnd failure =
          add_export_failure(end.error, exported.error(), group_options.folder);
      end.error = std::move(failure.error);
      // Keeps the larger code: a run that ended with 1 rises to 2 when files already exist, and a
      // later read failure asking for 1 leaves it at 2.
      end.exit_code = std::max(end.exit_code, failure.exit_code);
      continue;
    }
    // Notes are printed once the group's export has succeeded; a failed group shows its failure
    // line alone.
    for (const std::string& note : chosen.notes) write_line(err, "guide export: " + note);
    for (const std::string& note : exported->notes) write_line(err, "guide export: " + note);
    if (exported->wiki) {
      write_line(err, fmt::format("guide export: {} page(s), {} attachment(s) in {}",
                                  exported->wiki->pages.size(), exported->wiki->attachments,
                                  path_text(group_options.folder)));
    }
    if (const auto& doc = exported->document) {
      write_line(err,
                 fmt::format("guide export: {} ({} guide(s), {} step(s), {} picture(s), {} KiB)",
                             path_text(doc->path), doc->runs, doc->steps, doc->embedded_pictures,
                             kib_rounded_up(doc->document_bytes)));
    }
  }
  return end;
}

}  // namespace velkor::run
