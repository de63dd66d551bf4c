#pragma once
// Copying a stored run's page, screenshots and DOM snapshots into an export folder, and the
// wording of export I/O failures (shared with the request evidence export).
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

/// Whether a run folder entry's name may be exported (1–128 bytes of [A-Za-z0-9._-], no
/// leading ".", and "report.html", ".png" or ".dom.txt").
bool is_exportable_name(std::string_view name);

/// The system's message and " (os error N)".
std::string io_error_text(std::error_code error);
std::string could_not_create_message(const std::filesystem::path& path, std::error_code error);
std::string could_not_read_message(std::string_view name, std::error_code error);
std::string could_not_replace_message(std::string_view name, std::error_code error);
std::string could_not_write_message(std::string_view name, std::error_code error);

}  // namespace velkor::runs
