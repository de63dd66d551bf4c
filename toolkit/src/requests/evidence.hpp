#pragma once
// The evidence of one stored request run for a ticket: `evidence.md` (a readable report) and
// `evidence.json` (the run as data, with what replays it), written into
// `<project>/.velkor/exports/requests/<run id>/` of the project the run was made in. Everything
// written comes from a copy of the run passed through the redaction again, so a secret an edited
// `run.json` carries does not reach the files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/stored_run.hpp"
#include "util/result.hpp"

namespace velkor::requests {

// --- the export folder --------------------------------------------------------------------------

/// One file of an export.
struct ExportFile {
  std::string name;
  std::string contents;
};

/// What an export wrote.
struct ExportedFolder {
  std::filesystem::path folder;    ///< the exports folder (resolved) joined with the run id
  std::vector<std::string> files;  ///< names in the order written
  std::uint64_t bytes = 0;
};

/// Writes the files into `<exports>/<run_id>/`, replacing files of the same names and leaving
/// others there. Checked before anything is touched: a run id ("not a run id"), 1 to 400 files,
/// names of 1 to 128 bytes of [A-Za-z0-9._-] not starting with ".", at most 40 MB each ("the
/// export has a file name or size that is not allowed"). The exports folder must lie inside the
/// project root and is checked again once created; a link or file in the run folder's place, or
/// a folder in a file's place, is refused. A failure stops at once; files already written stay.
Result<ExportedFolder> write_export_folder(std::string_view run_id,
                                           const std::vector<ExportFile>& files,
                                           const std::filesystem::path& exports,
                                           const std::filesystem::path& project_root);

/// The folder joined with the name, as text (sequences that are not UTF-8 replaced).
std::string joined_path_text(const std::filesystem::path& folder, std::string_view name);

/// "paste evidence.md into {ticket}", or "paste evidence.md into the issue" without one.
std::string evidence_hint_line(const std::optional<std::string>& ticket);

// --- evidence.md --------------------------------------------------------------------------------

/// One line or table cell: control characters (C0, DEL, C1) become spaces, at most `max_chars`
/// characters stay ("…" appended when more followed), and "|" is escaped.
std::string markdown_cell_text(std::string_view text, std::size_t max_chars);

struct EvidenceBody {
  std::string text;  ///< what to show
  std::string info;  ///< "json" or "text"
  bool cut = false;
};
/// A JSON array or object pretty-printed (keys sorted), anything else as it is; cut to 8192
/// bytes on a character boundary.
EvidenceBody prepare_evidence_body(std::string_view text);

/// A fenced code block whose fence (at least three backticks) is longer than any run of
/// backticks in the text, so the text cannot close it.
std::string fenced_code_block(std::string_view info, std::string_view text);

/// The [name, value] string pairs of the array at the JSON pointer; other elements skipped.
std::vector<std::pair<std::string, std::string>> header_pairs_at(const json::Value& value,
                                                                 std::string_view pointer);

/// The Markdown report of a (masked) run: head, request, response, timings and repeats,
/// assertions, notes and how to replay it. Never fails; ends with a line feed.
std::string render_evidence_markdown(const model::StoredRun& run);

// --- the bundle ---------------------------------------------------------------------------------

struct RequestEvidenceExport {
  std::string run_id;
  std::string dir;
  std::string markdown_path;
  std::string json_path;
  std::vector<std::string> files;
  std::string summary;  ///< headline, "evidence: {markdown path}", the paste hint
  std::uint64_t bytes = 0;
};

/// Writes the bundle of `run` into `<project_root>/.velkor/exports/requests/<run id>/`. The run
/// must have a run id ("not a request run id") and have been made in this very project ("this
/// run was made in another project (or before runs recorded theirs): export it into the project
/// it ran in"); nothing is written before both hold. Failures of the writer pass unchanged.
Result<RequestEvidenceExport> export_request_evidence(const model::StoredRun& run,
                                                      const std::filesystem::path& project_root);

}  // namespace velkor::requests
