#pragma once
// Publishing the guides a run produced: once every test run has ended, the run reads each
// guide run's report.json back, splits the runs by guide language, keeps the first viewport of
// each test, hands each language group to one guide exporter call, and folds every failure into
// the run's end error and exit code. Blocking file work.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "guide_export/document.hpp"
#include "guide_export/frame.hpp"
#include "guide_export/wiki.hpp"
#include "run/events.hpp"

namespace velkor::run {

using GuideExportError = guide_export::ExportError;

/// The options of one export.
struct GuideExportOptions {
  std::filesystem::path folder;  ///< absolute and normalised
  std::optional<std::string> wiki_path;
  std::optional<std::string> title;
  bool overwrite = false;
  cli::GuideExportFormat format = cli::GuideExportFormat::docx;
};

/// What an export that succeeded did: its notes (in the order they arose) and the summary of
/// the one exporter call, absent when no run carried a guide.
struct GuideExportOutcome {
  std::vector<std::string> notes;
  std::optional<guide_export::WikiExport> wiki;
  std::optional<guide_export::DocumentExport> document;
};

/// Reads each folder's report.json (in order), skips runs without a guide, notes runs that did
/// not pass, and exports the rest with one exporter call. Errors of its own are kind Io:
/// "could not read {path}: …", "could not parse {path}: …"; the exporter's pass unchanged.
std::expected<GuideExportOutcome, GuideExportError> export_run_guides(
    const std::vector<std::filesystem::path>& run_folders, const GuideExportOptions& options);

/// What the export needs of one finished test run.
struct GuideRun {
  std::string test_id;
  std::filesystem::path report_folder;
  std::optional<std::string> viewport_name;
  std::optional<std::string> language_code;
};

struct GuideRunGroup {
  std::optional<std::string> language_code;
  std::vector<GuideRun> runs;
};

/// The runs grouped by language code, groups in order of first appearance, runs in list order.
std::vector<GuideRunGroup> group_guide_runs_by_lang(const std::vector<GuideRun>& runs);

/// The options with the code joined to the folder as its last component.
GuideExportOptions export_options_for_lang(const GuideExportOptions& options,
                                           std::string_view code);

struct FirstViewportRuns {
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> notes;  ///< one per run left out
};

/// The report folders of the first run of each test, and a note for every later one.
FirstViewportRuns first_viewport_runs(const std::vector<GuideRun>& runs);

struct ExportFailureEnd {
  RunEndError error;
  std::uint8_t exit_code = 0;  ///< what this failure asks for
};

/// The end error with this group's failure added, and the exit code the failure asks for:
/// 2 with the overwrite hint when files exist, 1 for a read or write failure, 2 otherwise.
ExportFailureEnd add_export_failure(const std::optional<RunEndError>& so_far,
                                    const GuideExportError& error,
                                    const std::filesystem::path& folder);

/// The end error with an export the run did not write, or cut short, added: kind export with
/// `what` as its text, and exit code 2.
ExportFailureEnd add_export_cut_short(const std::optional<RunEndError>& so_far, std::string what);

/// The export options of a run that asked for a guide export (`--guide-export` given).
GuideExportOptions guide_export_options(const cli::RunArgs& args);

struct GuideExportStepEnd {
  std::optional<RunEndError> error;
  std::uint8_t exit_code = 0;
};

/// The whole step: every language group exported once, what happened written to `err` line by
/// line, failures folded into the end error; the exit code never falls.
GuideExportStepEnd export_guides_after_run(const std::vector<GuideRun>& runs,
                                           const GuideExportOptions& options, bool several_langs,
                                           std::optional<RunEndError> end_error,
                                           std::uint8_t exit_code, std::ostream& err);

}  // namespace velkor::run
