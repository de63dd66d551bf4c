#pragma once
// The rules every guide export follows when it writes into a folder a person or an agent
// named: where it may write, how it treats existing files, folders and links, how it reads its
// inputs under a limit, how it recognises files it wrote itself, and how a failed export is
// undone so that the folder is as it was.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "model/report.hpp"
#include "util/result.hpp"

namespace velkor::guide_export {

enum class ExportErrorKind : std::uint8_t {
  Exists = 0,   ///< a target exists and may not be replaced
  Refused = 1,  ///< the request breaks a rule (names, folders, links, sizes, inputs)
  Io = 2,       ///< the file system failed
};

struct ExportError {
  std::string message;
  std::vector<std::string> replaced;  ///< files the export had replaced, relative to its root
  ExportErrorKind kind = ExportErrorKind::Io;
};

template <class T>
using ExportResult = std::expected<T, ExportError>;

/// What one export has done so far, so that a failure can be undone.
struct ExportTransaction {
  std::filesystem::path root;  ///< canonical; nothing is written outside it
  std::vector<std::filesystem::path> created_files;
  std::vector<std::filesystem::path> replaced_files;
  std::vector<std::filesystem::path> created_folders;
  /// The earlier content of each replaced file, kept beside it until the export succeeds.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> kept_aside;
  std::uint32_t temp_counter = 0;
};

/// One run handed to an exporter.
struct GuideExportRun {
  std::string id;
  std::filesystem::path folder;
  model::Report report;
};

/// An entry as it is, its final link not followed.
struct PathState {
  bool is_folder = false;
  bool is_link = false;
  bool is_regular = false;
  std::uint64_t size = 0;
};

struct LimitedReadError {
  enum Kind : std::uint8_t { NotRegularFile, TooLarge, Io } kind = Io;
  std::error_code error;  ///< for Io
};

inline constexpr std::uint64_t no_read_limit = UINT64_MAX;

/// The guide_export tool's outDir: absolute, without "..", resolved, inside the exports folder
/// or the deepest known project folder that holds it, no dot-folder below that base, and inside
/// a project new, empty, or holding only earlier exports (a wiki: a wiki checkout).
Result<std::filesystem::path> check_guide_out_dir(
    std::string_view out_dir, const std::vector<std::filesystem::path>& project_folders,
    const std::filesystem::path& exports_folder, std::string_view format);

/// The entry's state, nothing when it does not exist, or Io "could not inspect {path}: …".
ExportResult<std::optional<PathState>> inspect_path(const std::filesystem::path& path);

/// A folder an export creates or writes into: absent or a real folder.
ExportResult<void> check_export_folder(const std::filesystem::path& path);

/// A file an export writes: absent, or an existing regular file when `overwrite` is on.
ExportResult<void> check_file_target(const std::filesystem::path& path, bool overwrite);

/// Reads a file without following a link, refusing folders, links and files over `limit`.
std::expected<std::string, LimitedReadError> read_limited_file(const std::filesystem::path& path,
                                                               std::uint64_t limit);

/// Reads `name` (a relative name, possibly with "/") below `folder` without following a link
/// at any level of `name`; a link anywhere is `NotRegularFile`.
std::expected<std::string, LimitedReadError> read_file_below(const std::filesystem::path& folder,
                                                             std::string_view name,
                                                             std::uint64_t limit);

/// The state of `name` below `folder`, no link followed at any level (a link anywhere reports
/// itself as a link); nothing when missing.
ExportResult<std::optional<PathState>> inspect_below(const std::filesystem::path& folder,
                                                     std::string_view name);

/// Whether an existing file was written by a guide export (a marked .docx or .html).
bool written_by_export(const std::filesystem::path& path);

/// Whether the first bytes of an .html file carry the export's generator tag.
bool html_written_by_export(std::string_view first_bytes);

/// Whether a folder holds only earlier docx/html exports (and desktop clutter).
bool holds_only_previous_exports(const std::filesystem::path& folder);

/// Creates the missing folders of `folder` one level at a time under no-link handles, after
/// checking that the folder lies inside the transaction's root; each creation is recorded.
ExportResult<void> create_export_folders(ExportTransaction& txn,
                                         const std::filesystem::path& folder);

/// Writes a file through a temporary sibling. Without `overwrite` it is published with a
/// no-replace rename, so a file that appeared meanwhile is never replaced; with it, the earlier
/// file is kept aside until the export ends. Folders and links are never replaced.
ExportResult<void> write_export_file(ExportTransaction& txn, const std::filesystem::path& path,
                                     std::string_view bytes, bool overwrite);

/// Makes a successful export final: the kept-aside earlier contents are removed.
void commit_export(ExportTransaction& txn);

/// Undoes a failed export: removes the files and folders it created, puts the replaced files'
/// earlier contents back, and words the error accordingly.
ExportError roll_back_export(ExportTransaction& txn, ExportError error,
                             const std::filesystem::path& base);

/// The path relative to `base` when it lies below it, else whole; "/" separators.
std::string relative_display_path(const std::filesystem::path& path,
                                  const std::filesystem::path& base);

/// The display text of a path.
std::string path_text(const std::filesystem::path& path);

/// An export error of one kind.
ExportError export_error(ExportErrorKind kind, std::string message);

/// A refusal: the request breaks a rule.
inline ExportError export_refused(std::string message) {
  return export_error(ExportErrorKind::Refused, std::move(message));
}

}  // namespace velkor::guide_export
