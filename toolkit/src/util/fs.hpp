#pragma once
// Paths and files: project ids, path comparison, reading a file that outside hands may have
// planted, and writing a file without a torn state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "util/result.hpp"

namespace velkor::util {

/// The system's description of an `errno` value ("No such file or directory").
std::string os_error_text(int err);

/// Creates a fresh folder (mode 0700) in the system's temporary folder, named `prefix` and six
/// random letters or digits; the system's error text when none can be made.
Result<std::filesystem::path> create_temp_folder(std::string_view prefix);
/// The same in the folder `base`.
Result<std::filesystem::path> create_temp_folder(std::string_view prefix,
                                                 const std::filesystem::path& base);

/// `realpath` of the path, or the path exactly as given when that fails.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

/// 16 lower-case hex digits: the first 8 bytes of SHA-256 over the canonical path text.
std::string project_root_id(const std::filesystem::path& folder);

/// True when both paths name the same place: canonicalised where possible, then compared
/// component by component (repeated separators, "." and a trailing separator don't count).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

/// The folder as it will be once created: the deepest existing ancestor made canonical (links
/// followed), with the names that do not exist yet joined back on ("." and ".." among those
/// taken lexically, and the result resolved again). Errors: "{path} cannot be
/// resolved (a dangling or looping symlink); remove it or choose another folder" for an
/// existing entry that does not resolve, "{path} cannot be resolved" when nothing does.
Result<std::filesystem::path> resolve_output_dir(const std::filesystem::path& dir);

/// Whether `inner` is `outer` or lies below it, compared component by component (no file
/// access: both should be canonical).
bool path_lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

/// Why `read_regular_file` gave no content.
enum class FileReadRefusal : std::uint8_t {
  missing,      ///< nothing there, or its metadata could not be read
  link,         ///< a symbolic link
  folder,       ///< a folder
  not_regular,  ///< a pipe, socket or device
  too_large,    ///< more than the caller's limit
  failed,       ///< opening or reading failed
};

struct FileReadError {
  FileReadRefusal refusal = FileReadRefusal::failed;
  /// The system's error, or the nearest one for a refusal (ELOOP, EISDIR, EINVAL, EFBIG).
  std::error_code error;
};

/// The whole content of the regular file at `path`, of at most `max_bytes` bytes. A link as
/// the last component is never followed, and a pipe or device is refused without being read
/// (it could block forever); the opened file is checked again, so a swap after the first look
/// changes nothing. A file that grows past the limit while it is read is `too_large`.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::uintmax_t max_bytes);

/// The same reading and checks for a file the caller has opened itself (without blocking, for
/// reading): what the descriptor refers to must be a regular file within the limit. The
/// descriptor stays open.
std::expected<std::string, FileReadError> read_open_regular_file(int fd, std::uintmax_t max_bytes);

/// The last `max_bytes` of the regular file at `path` at most, from the first line that starts
/// within them; "" when the file cannot be read. A link is not followed, a pipe not waited on.
std::string read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes);

/// Whether an atomic write may take the place of an existing entry.
enum class Replace { yes, no };

/// A file that comes into being whole or not at all: bytes go to a unique temporary sibling
/// created exclusively (never through a link), which `commit` publishes as the target. Without
/// a commit, or when a step fails, the temporary file is removed; a file the program did not
/// create is never touched.
class AtomicFile {
 public:
  /// Creates the temporary sibling of `target`; its folder must exist.
  static std::variant<AtomicFile, std::error_code> create(const std::filesystem::path& target);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  /// Appends all of `bytes`.
  std::error_code write(std::string_view bytes);
  /// Overwrites bytes already written, at `offset` from the start.
  std::error_code write_at(std::uint64_t offset, std::string_view bytes);
  /// Closes the file and publishes it as the target (see `write_file_atomic` for `replace`);
  /// on failure the temporary file goes.
  std::error_code commit(Replace replace = Replace::yes);

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
  void abandon();
  std::error_code put(std::string_view bytes, std::optional<std::uint64_t> offset);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool done_ = false;
};

/// Writes `bytes` to a unique temporary sibling created exclusively (never through a link),
/// then renames it over `target`. On failure the temporary file is removed and the system
/// error returned; a file the program did not create is never touched. The folder must exist.
/// The temporary name stays within the system's name limit whatever the target's length.
/// With `Replace::no` the file is published only where nothing stands yet, in one step
/// (`renameat2` with RENAME_NOREPLACE, or a hard link where the file system lacks it), so of two
/// writers of one new target exactly one wins; the other gets `errc::file_exists`.
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  Replace replace = Replace::yes);

}  // namespace velkor::util
