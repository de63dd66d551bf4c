#pragma once
// The file side of uploads: which folders files may come from, and the checks every requested
// file passes before a byte of it is read. A file comes only from a folder the session's client
// advertised or the user added; never a hidden file, never one the repository ignores, never
// through a symbolic link, never a file with a second name, never anything but a regular file,
// never from the home or the application-data folders as a whole.
//
// Paths are compared exactly, component by component: on this platform two spellings that
// differ in letter case are two places, so folding case would let a file of one folder pass as
// inside another. The file that is read is the very handle that passed the checks, opened below
// its folder one component at a time without following links and without blocking.
//
// Everything here reads the file system and blocks: callers run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/roots.hpp"
#include "util/result.hpp"

namespace velkor::upload {

/// A folder handed in: a project root of the session's client, or a folder the user added.
using UploadFolder = project::FolderRoot;

/// One usable folder: canonical, a directory, not refused, listed once.
struct AllowedFolder {
  std::filesystem::path canonical;
  std::filesystem::path given;  ///< as it was handed in
  bool allow_ignored = false;
};

/// The local places an upload folder may never be or contain, and where git keeps the user's
/// and the system's settings.
struct UploadGuardLocations {
  /// The program's own data folder and the application-data folders; entries may repeat.
  std::vector<std::filesystem::path> app_data_folders;
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> xdg_config_home;    ///< when absolute
  std::optional<std::filesystem::path> system_git_config;  ///< the system-wide git settings
};

/// The limits of one upload call.
struct UploadLimits {
  std::uint64_t per_file_bytes = 26214400;
  std::uint64_t total_bytes = 52428800;
  std::uint64_t max_files = 10;
};

/// One file to hand to the page.
struct UploadFile {
  std::string name;  ///< the file's own name made safe; never empty
  std::string bytes;
  std::string mime_type;
};

/// The guard locations as this computer has them now: the home folder; the program's data
/// folder, VELKOR_DEV_DIR, and the configuration, data and state folders of the XDG base
/// directories (their defaults below the home folder); XDG_CONFIG_HOME; the system's git
/// settings. A location that cannot be learned is left out. Never fails.
UploadGuardLocations upload_guard_locations();

/// The usable folders, in the order given, or the no-folder text (with the refusals of the
/// folders that were refused, in parentheses).
[[nodiscard]] Result<std::vector<AllowedFolder>> allowed_upload_folders(
    const std::vector<UploadFolder>& folders, const UploadGuardLocations& guard);

/// Why a canonical folder may not serve uploads (a file-system root; the home folder or a folder
/// above it; an application-data folder, inside one or above one), or none.
std::optional<std::string> upload_folder_refusal(const UploadGuardLocations& guard,
                                                 const std::filesystem::path& folder);

/// Whether a canonical file path lies in (or is) one of the folders.
bool inside_guard_location(const std::vector<std::filesystem::path>& app_data_folders,
                           const std::filesystem::path& file);

/// The components of `path` below `folder` (none when they are the same), or nothing when the
/// path does not lie inside the folder. Exact, component by component; no file access.
std::optional<std::vector<std::string>> path_under(const std::filesystem::path& path,
                                                   const std::filesystem::path& folder);

/// Checks every requested path, then reads every file: one UploadFile per path in order, or
/// the one refusal text of the first path that fails ("refused {path}: {reason}", the
/// not-inside text, the limits).
[[nodiscard]] Result<std::vector<UploadFile>> choose_upload_file(
    const std::vector<std::string>& paths, const std::vector<UploadFolder>& folders,
    const UploadLimits& limits, const UploadGuardLocations& guard);

/// A path for a message: control characters dropped, at most 120 characters, quoted with
/// escapes.
std::string quote_path(std::string_view path);

/// The name a page sees for a file: separators and control characters dropped, at most 200
/// characters; "file" when nothing readable is left.
std::string upload_file_name(std::string_view last_component);

/// The MIME type of a name by its last extension (any case); "application/octet-stream" for
/// anything not in the table.
std::string mime_type_for(std::string_view name);

// --- the repository's ignore rules -----------------------------------------------------------

/// Whether the repository that holds `folder` (canonical) ignores the file at `components`
/// below it: true or false, or the reason it cannot be known (an unreadable or linked .git, a
/// .gitignore or exclude file that is too big, a link or unreadable). The rules are git's:
/// the .gitignore files from the repository's top down to the file's folder (the nearest
/// first), the repository's exclude files, then the user's global excludes file; folders on the
/// way are judged before the file. Matching ignores letter case.
[[nodiscard]] Result<bool> check_ignore_rules(const std::filesystem::path& folder,
                                              const std::vector<std::string>& components,
                                              const UploadGuardLocations& guard);

}  // namespace velkor::upload
