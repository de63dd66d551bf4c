#pragma once
// Copying a stored run's page, screenshots and DOM snapshots into an export folder, the steps
// every export into a project shares (the exports folder checked against its root, the run's own
// folder, one file replaced at a time), and the wording of export I/O failures.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/result.hpp"

namespace velkor::runs {

struct RunExport {
  std::string dir;                 ///< the export folder
  std::string reportHtml;          ///< the export folder joined with "report.html"
  std::vector<std::string> files;  ///< names written, ascending byte order
  std::uint64_t bytes = 0;
};

/// Exports `report.html`, `*.png` and `*.dom.txt` of the run folder into `<exports>/<run id>`.
/// Refuses an exports folder that resolves outside `root` before anything is created, checks
/// every file before the first is written, and the target folder again before each file.
Result<RunExport> export_test_run(const std::string& run_id,
                                  const std::filesystem::path& run_folder,
                                  const std::filesystem::path& exports,
                                  const std::filesystem::path& root);

/// Whether a run folder entry's name may be exported (an export file name that is
/// "report.html" or ends in ".png" or ".dom.txt").
bool is_exportable_name(std::string_view name);

/// 1–128 bytes of [A-Za-z0-9._-], the first not ".": a plain name that stays in its folder.
bool is_export_file_name(std::string_view name);

/// An exports folder found to lie inside its root, before anything was created.
struct ExportsPlace {
  std::filesystem::path root;      ///< the root made canonical
  std::filesystem::path resolved;  ///< the exports folder as it will be once created
};

/// Makes the root canonical ("could not resolve {root}: {error}") and resolves the exports
/// folder, which must lie inside it ("the exports folder {exports} resolves outside {root} (a
/// symlink?): refusing to write there"). Nothing is created.
Result<ExportsPlace> resolve_exports_place(const std::filesystem::path& exports,
                                           const std::filesystem::path& root);

/// Creates the exports folder, checks it again against the root ("the exports folder moved
/// outside its root") and creates or reuses its sub-folder `run_id` ("{folder} exists and is not
/// a folder" for a file or link there). Returns that folder.
Result<std::filesystem::path> open_export_folder(const ExportsPlace& place,
                                                 std::string_view run_id);

/// Puts one file into the export folder: the folder must still be a folder and no link ("{folder}
/// changed while it was being written"), a folder in the file's place is refused ("{name}
/// already exists in the export folder and is a folder"), a file or link there is removed, and
/// the bytes are written atomically.
Result<void> replace_export_file(const std::filesystem::path& folder, std::string_view name,
                                 std::string_view bytes);

/// The system's message and " (os error N)".
std::string io_error_text(std::error_code error);
std::string could_not_create_message(const std::filesystem::path& path, std::error_code error);
std::string could_not_read_message(std::string_view name, std::error_code error);
std::string could_not_replace_message(std::string_view name, std::error_code error);
std::string could_not_write_message(std::string_view name, std::error_code error);

}  // namespace velkor::runs
