/*
 * Handles the file system side of an export: it decides whether a folder may receive one, reads
 * source files below a run's folder, and writes results so that they can be undone. Paths are
 * walked one level at a time through directory handles that follow no link, so a link put in the
 * way shows up as an error. create_export_folders and write_export_file record what they create or
 * move aside in a shared ExportTransaction, which the caller must end with commit_export or
 * roll_back_export. New content is written under a temporary name and renamed when complete, so
 * the target name does not show a half-written file.
 */
#include "guide_export/frame.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "guide_office/recognition.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/unique_fd.hpp"

namespace velkor::guide_export {
namespace fs = std::filesystem;
namespace {

using Fd = util::UniqueFd;

// This exact text is how an HTML file is recognised as an earlier export. With a changed text,
// pages already on disk would count as foreign and could no longer be replaced.
constexpr std::string_view kGeneratorTag =
    R"(<meta name="generator" content="Velkor guide_export">)";

ExportError io_error(std::string message) {
  return export_error(ExportErrorKind::Io, std::move(message));
}

// is_link can only be true when the caller took the stat without following links. For a FIFO or a
// device all three flags stay false.
PathState state_of(const struct stat& st) {
  PathState s;
  s.is_folder = S_ISDIR(st.st_mode);
  s.is_link = S_ISLNK(st.st_mode);
  s.is_regular = S_ISREG(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  return s;
}

// O_NOFOLLOW concerns only the last component of a path, which is why callers pass a single name
// per call and descend level by level.
int open_folder_at(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The components of a relative name; nothing when one is empty or "..".
std::optional<std::vector<std::string>> name_parts(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = name.find('/', start);
    const std::string_view part =
        name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // "a/b" gives two parts, while "", "/a", "a//b" and "a/" are refused for an empty one. A
    // returned list therefore has at least one entry, and callers may use back() on it.
    if (part.empty() || part == "..") return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The folder holding the last part of `parts`, reached from `base` without following a link at
// any level. On failure `err` says why: ELOOP or ENOTDIR when a link or a file is in the way.
Fd open_parent_below(const fs::path& base, const std::vector<std::string>& parts, int& err,
                     std::string* blocked = nullptr) {
  // The base itself may be a link; the ban on links starts with the levels below it.
  Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    err = errno;
    return Fd();
  }
  // Stops before the last part, which the caller opens or inspects through the returned handle.
  // With a single part the loop does not run and the base is returned.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(open_folder_at(dir.get(), parts[i].c_str()));
    if (!next) {
      err = errno;
      if (blocked) *blocked = parts[i];
      // Opening a link with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR just as a plain file
      // does, so the entry itself is inspected to tell the two apart.
      if (err == ELOOP || err == ENOTDIR) {
        struct stat st {};
        if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
          err = ELOOP;
        } else {
          err = ENOTDIR;
        }
      }
      return Fd();
    }
    dir = std::move(next);
  }
  return dir;
}

// Reduces the refusals to the three kinds that callers report. A missing file counts as Io so that
// its system error reaches the message; links, folders and special files share the return at the
// end.
LimitedReadError limited_read_error(const util::FileReadError& error) {
  switch (error.refusal) {
    case util::FileReadRefusal::missing:
    case util::FileReadRefusal::failed:
      return LimitedReadError{LimitedReadError::Io, error.error};
    case util::FileReadRefusal::too_large:
      return LimitedReadError{LimitedReadError::TooLarge, {}};
    case util::FileReadRefusal::link:
    case util::FileReadRefusal::folder:
    case util::FileReadRefusal::not_regular:
      break;
  }
  return LimitedReadError{LimitedReadError::NotRegularFile, {}};
}

std::expected<std::string, LimitedReadError> read_open_file(int fd, std::uint64_t limit) {
  auto bytes = util::read_open_regular_file(fd, limit);
  if (!bytes) return std::unexpected(limited_read_error(bytes.error()));
  return std::move(*bytes);
}

// The extension of a file name as the exports compare it: after the last ".", ASCII lower case;
// nothing for "..", a name without a dot, or one whose only dot is its first character.
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return util::ascii_lower(std::string_view(name).substr(dot + 1));
}

// The process id keeps exports of different processes apart, the counter the names within one
// transaction. A name that is taken all the same ends in an error, since the callers create it
// without replacing anything.
std::string temp_name(ExportTransaction& txn, std::string_view suffix) {
  return fmt::format(".velkor-export-{}-{}.{}", ::getpid(), ++txn.temp_counter, suffix);
}

// The folder `folder` (lexically below the root) opened from the root without following a
// link at any level.
ExportResult<Fd> open_export_folder(const ExportTransaction& txn, const fs::path& folder) {
  // This test looks at the text of the path only; links are dealt with by the walk through the
  // handles below.
  if (!util::path_lies_inside(folder, txn.root)) {
    return std::unexpected(
        export_refused(path_text(folder) + " resolves outside the output folder"));
  }
  Fd dir(::open(txn.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir)
    return std::unexpected(io_error(
        fmt::format("could not open {}: {}", path_text(txn.root), util::os_error_text(errno))));
  fs::path at = txn.root;
  // A folder equal to the root gives ".", so nothing more is opened and the root's handle is
  // returned.
  for (const auto& part : folder.lexically_relative(txn.root)) {
    if (part.empty() || part == ".") continue;
    at /= part;
    Fd next(open_folder_at(dir.get(), part.c_str()));
    if (!next) {
      // Saved at once because fstatat may overwrite errno, and the message has to name the reason
      // why the open failed.
      const int err = errno;
      struct stat st {};
      // Looks at the entry to separate a refusal the user can act on, a link or a file in the way,
      // from a plain I/O error.
      if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
          return std::unexpected(export_refused(
              path_text(at) + " is a symlink: an export never writes through links"));
        }
        if (!S_ISDIR(st.st_mode)) {
          return std::unexpected(export_refused(path_text(at) + " exists and is not a folder"));
        }
      }
      return std::unexpected(
          io_error(fmt::format("could not open {}: {}", path_text(at), util::os_error_text(err))));
    }
    dir = std::move(next);
  }
  return dir;
}

Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write may take only part of the bytes, for example 4096 of 10000, and the loop goes on
    // from there. An interrupted call is simply repeated. A result of 0 is reported as EIO, since
    // repeating it might never end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(util::os_error_text(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Publishes `from` as `to` in one folder only when nothing is at `to`: EEXIST otherwise.
int rename_no_replace(int dir, const char* from, const char* to) {
  // The kernel checks and renames in one step, so nothing can slip in between, as it could after a
  // separate test for existence. The function returns the error number itself, with 0 for success.
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // EINVAL and ENOSYS mean that the flag is not supported here. Other errors, EEXIST among them,
  // are final answers.
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the flag: a hard link is no-replace too.
  if (::linkat(dir, from, dir, to, 0) != 0) return errno;
  ::unlinkat(dir, from, 0);
  return 0;
}

}  // namespace

// Bytes that are not valid UTF-8 are replaced, so the result is fit for messages but not for
// opening the file again.
std::string path_text(const fs::path& path) {
  return util::utf8_lossy(path.native());
}

ExportError export_error(ExportErrorKind kind, std::string message) {
  ExportError e;
  e.message = std::move(message);
  e.kind = kind;
  return e;
}

std::string relative_display_path(const fs::path& path, const fs::path& base) {
  std::string text;
  if (util::path_lies_inside(path, base)) {
    const fs::path rel = path.lexically_relative(base);
    // The base itself gives an empty text and not ".". A path outside the base is shown in full.
    text = rel == "." ? std::string() : path_text(rel);
  } else {
    text = path_text(path);
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Creates nothing; it returns the resolved folder or the reason for refusing it. Links are
// resolved before the location is judged, so what counts is where the folder really lies and not
// how it was written.
Result<fs::path> check_guide_out_dir(std::string_view out_dir,
                                     const std::vector<fs::path>& project_folders,
                                     const fs::path& exports_folder, std::string_view format) {
  const std::string_view trimmed = util::trim_white_space(out_dir);
  if (trimmed.empty() || trimmed.front() != '/') {
    return fail(fmt::format("outDir must be an absolute path, got {}", util::quote_name(out_dir)));
  }
  const fs::path given{std::string(trimmed)};
  for (const auto& part : given) {
    if (part == "..") return fail("outDir must not contain `..`");
  }
  auto resolved = util::resolve_output_dir(given);
  if (!resolved) return std::unexpected(resolved.error());

  std::optional<fs::path> base;
  bool base_is_exports = false;
  std::error_code ec;
  // The exports folder is tried first, and a folder below it skips the content checks further
  // down. When canonical fails, for instance because that folder does not exist, the project
  // folders alone decide.
  if (fs::path exports = fs::canonical(exports_folder, ec);
      !ec && util::path_lies_inside(*resolved, exports)) {
    base = exports;
    base_is_exports = true;
  } else {
    std::size_t best_depth = 0;
    for (const auto& project : project_folders) {
      std::error_code pec;
      const fs::path canonical = fs::canonical(project, pec);
      if (pec || !util::path_lies_inside(*resolved, canonical)) continue;
      const auto depth =
          static_cast<std::size_t>(std::distance(canonical.begin(), canonical.end()));
      // The deepest project wins: with /a and /a/b as projects and /a/b/docs as target, the base
      // is /a/b (3 components against 2), and only "docs" is tested for dot-folders.
      if (!base || depth >= best_depth) {
        base = canonical;
        best_depth = depth;
      }
    }
  }
  if (!base) {
    std::vector<std::string> folders = {path_text(exports_folder)};
    for (const auto& project : project_folders) folders.push_back(path_text(project));
    return fail(fmt::format(
        "outDir must be inside a project folder or inside Velkor's exports folder ({}); {} is "
        "neither (symlinks are followed)",
        fmt::join(folders, ", "), util::quote_name(out_dir)));
  }
  // Only the part below the base is tested, so a project that itself lies under a dot-folder stays
  // usable. The name "." stands for the base itself.
  for (const auto& part : resolved->lexically_relative(*base)) {
    const std::string name = path_text(part);
    if (name != "." && name.starts_with('.')) {
      return fail(fmt::format(
          "outDir must not go through a dot-folder ({}): exports never write into .git, .github, "
          ".claude and the like",
          name));
    }
  }
  if (base_is_exports) return *resolved;

  struct stat st {};
  // A folder that does not exist yet has no content that an export could mix with.
  if (::lstat(resolved->c_str(), &st) != 0) return *resolved;
  if (!S_ISDIR(st.st_mode)) return fail(path_text(*resolved) + " exists and is not a folder");
  // Starts as false, so a folder that cannot be opened is not mistaken for an empty one.
  bool empty = false;
  if (DIR* dir = ::opendir(resolved->c_str())) {
    empty = true;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        empty = false;
        break;
      }
    }
    ::closedir(dir);
  }
  if (empty) return *resolved;
  if (format == "azure-devops-wiki") {
    std::error_code order_ec, attachments_ec;
    // One of the two entries is enough to count as a wiki folder.
    if (fs::exists(*resolved / ".order", order_ec) ||
        fs::exists(*resolved / ".attachments", attachments_ec)) {
      return *resolved;
    }
    return fail(fmt::format(
        "{} is inside a project and is neither empty nor a wiki folder (no {} or {} in it): use a "
        "new or empty folder, or the checkout of the wiki repo",
        path_text(*resolved), ".order", ".attachments"));
  }
  if (holds_only_previous_exports(*resolved)) return *resolved;
  return fail(fmt::format(
      "{} is inside a project and is neither empty nor a folder of previous exports (only .docx "
      "and .html files that guide_export wrote): use a new or empty folder",
      path_text(*resolved)));
}

// There are three outcomes: an empty optional when nothing is there, a state, or an I/O error.
// lstat describes a link and not its target, so a link that leads nowhere still counts as present.
ExportResult<std::optional<PathState>> inspect_path(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<PathState>{};
    return std::unexpected(io_error(
        fmt::format("could not inspect {}: {}", path_text(path), util::os_error_text(err))));
  }
  return std::optional<PathState>(state_of(st));
}

ExportResult<std::optional<PathState>> inspect_below(const fs::path& folder,
                                                     std::string_view name) {
  const fs::path full = folder / std::string(name);
  const auto parts = name_parts(name);
  // A name that cannot be used gives a state without any flag and with size 0. It passes a test
  // for links and folders, and read_file_below then answers NotRegularFile for the same name.
  if (!parts) return std::optional<PathState>(PathState{});
  int err = 0;
  Fd dir = open_parent_below(folder, *parts, err);
  if (!dir) {
    if (err == ENOENT) return std::optional<PathState>{};
    // A link at a level above the last part is reported as if the name itself were a link, so
    // callers need only one test.
    if (err == ELOOP) return std::optional<PathState>(PathState{false, true, false, 0});
    if (err == ENOTDIR) return std::optional<PathState>(PathState{});
    return std::unexpected(io_error(
        fmt::format("could not inspect {}: {}", path_text(full), util::os_error_text(err))));
  }
  struct stat st {};
  if (::fstatat(dir.get(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int e = errno;
    if (e == ENOENT) return std::optional<PathState>{};
    return std::unexpected(
        io_error(fmt::format("could not inspect {}: {}", path_text(full), util::os_error_text(e))));
  }
  return std::optional<PathState>(state_of(st));
}

ExportResult<void> check_export_folder(const fs::path& path) {
  auto state = inspect_path(path);
  if (!state) return std::unexpected(state.error());
  // A missing folder is accepted because create_export_folders makes the missing levels later.
  if (!*state || (*state)->is_folder) return {};
  if ((*state)->is_link) {
    return std::unexpected(
        export_refused(path_text(path) + " is a symlink: an export never writes through links"));
  }
  return std::unexpected(export_refused(path_text(path) + " exists and is not a folder"));
}

// An early check that gives a clear message before anything is written; write_export_file looks at
// the target again, as it may change in between. Links and folders are tested before overwrite, so
// that option cannot get past them.
ExportResult<void> check_file_target(const fs::path& path, bool overwrite) {
  auto state = inspect_path(path);
  if (!state) return std::unexpected(state.error());
  if (!*state) return {};
  if ((*state)->is_link) {
    return std::unexpected(
        export_refused(path_text(path) + " is a symlink: an export never writes through links"));
  }
  if ((*state)->is_folder)
    return std::unexpected(export_refused(path_text(path) + " exists and is not a regular file"));
  if (overwrite) return {};
  return std::unexpected(
      export_error(ExportErrorKind::Exists,
                   path_text(path) + " already exists (pass overwrite: true to replace it)"));
}

std::expected<std::string, LimitedReadError> read_limited_file(const fs::path& path,
                                                               std::uint64_t limit) {
  // No link is followed and a FIFO in the file's place never blocks the read.
  auto bytes = util::read_regular_file(path, limit);
  if (!bytes) return std::unexpected(limited_read_error(bytes.error()));
  return std::move(*bytes);
}

std::expected<std::string, LimitedReadError> read_file_below(const fs::path& folder,
                                                             std::string_view name,
                                                             std::uint64_t limit) {
  const auto parts = name_parts(name);
  if (!parts) return std::unexpected(LimitedReadError{LimitedReadError::NotRegularFile, {}});
  int err = 0;
  Fd dir = open_parent_below(folder, *parts, err);
  if (!dir) {
    if (err == ELOOP || err == ENOTDIR)
      return std::unexpected(LimitedReadError{LimitedReadError::NotRegularFile, {}});
    return std::unexpected(LimitedReadError{LimitedReadError::Io, {err, std::system_category()}});
  }
  // O_NONBLOCK keeps the open from waiting when a FIFO stands in the file's place. The reading
  // then uses this same handle, so exchanging the name afterwards has no effect on it.
  Fd fd(::openat(dir.get(), parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int e = errno;
    if (e == ELOOP || e == EISDIR)
      return std::unexpected(LimitedReadError{LimitedReadError::NotRegularFile, {}});
    return std::unexpected(LimitedReadError{LimitedReadError::Io, {e, std::system_category()}});
  }
  return read_open_file(fd.get(), limit);
}

bool html_written_by_export(std::string_view first_bytes) {
  // The cut applies even when more bytes are passed in, so a tag further down does not count. A
  // character split at the cut does no harm, because the conversion tolerates invalid bytes.
  return util::utf8_lossy(first_bytes.substr(0, 4096)).find(kGeneratorTag) != std::string::npos;
}

// Whatever cannot be opened, is not a regular file or has another extension gives false, so in
// doubt a file is kept. The type is read from the open handle and thus belongs to the very file
// whose content is examined.
bool written_by_export(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string ext = extension_of(path);
  if (ext == "html") {
    std::string head(4096, '\0');
    std::size_t got = 0;
    // pread may return less than asked for, so reading goes on until 4096 bytes or the end of the
    // file. Its explicit offset leaves the handle's position alone.
    while (got < head.size()) {
      const ssize_t n =
          ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Cuts off the zero padding that a file shorter than 4096 bytes leaves behind.
    head.resize(got);
    return html_written_by_export(head);
  }
  if (ext == "docx") {
    // Only a definite yes counts; other answers are treated as a foreign file.
    return guide_office::docx_written_by_export(fd.get(), static_cast<std::uint64_t>(st.st_size)) ==
           guide_office::DocxOrigin::yes;
  }
  return false;
}

// An empty folder gives true, and the first foreign entry gives false. Subfolders and links count
// as foreign without a look at what they hold or point to.
bool holds_only_previous_exports(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
      return false;
    const std::string name = util::utf8_lossy(it->path().filename().native());
    const std::string lower = util::ascii_lower(name);
    // Desktop systems leave these files in folders on their own, and the lock files on the next
    // line appear while an office program has a document open. Neither kind is held against the
    // folder.
    if (lower == ".ds_store" || lower == "thumbs.db" || lower == "desktop.ini") continue;
    if (name.starts_with(".~lock.") && name.ends_with("#")) continue;
    const std::string ext = extension_of(it->path());
    if ((ext != "html" && ext != "docx") || !written_by_export(it->path())) return false;
  }
  return true;
}

ExportResult<void> create_export_folders(ExportTransaction& txn, const fs::path& folder) {
  // Filled from the deepest level upward: for /out/a/b with only /out present it holds "b", "a".
  // The loops below run in reverse to get the parent before the child.
  std::vector<fs::path> missing;
  fs::path existing = folder;
  while (true) {
    auto state = inspect_path(existing);
    if (!state) return std::unexpected(state.error());
    if (*state) break;
    const fs::path parent = existing.parent_path();
    // The root directory is its own parent, so without this test the climb might not end.
    if (existing.filename().empty() || parent == existing) break;
    missing.push_back(existing.filename());
    existing = parent;
  }
  std::error_code ec;
  // Resolves the part that exists, so a link within it that leads outside the root is caught by
  // the comparison below.
  const fs::path base = fs::canonical(existing, ec);
  if (ec) return std::unexpected(io_error("could not resolve " + path_text(folder)));
  fs::path target = base;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // These parts were added after canonical ran, so a ".." among them would still shift the
    // target.
    if (*it == "." || *it == "..") {
      return std::unexpected(
          export_refused(path_text(folder) + " resolves outside the output folder"));
    }
    target /= *it;
  }
  // Checked before anything is created, so a refused folder leaves no trace.
  if (!util::path_lies_inside(target, txn.root)) {
    return std::unexpected(
        export_refused(path_text(folder) + " resolves outside the output folder"));
  }
  // Each level is made and entered through a handle of its parent that follows no link, so a
  // link planted meanwhile cannot lead the export elsewhere.
  Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOTDIR || errno == ELOOP) {
      return std::unexpected(export_refused(path_text(base) + " exists and is not a folder"));
    }
    return std::unexpected(io_error("could not resolve " + path_text(folder)));
  }
  fs::path at = base;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    at /= *it;
    Fd next(open_folder_at(dir.get(), it->c_str()));
    // Opening comes first, and a folder is made only when nothing is there. One that already
    // exists is entered without being recorded, so a roll-back leaves it in place.
    if (!next && errno == ENOENT) {
      if (::mkdirat(dir.get(), it->c_str(), 0777) != 0) {
        return std::unexpected(io_error(
            fmt::format("could not create {}: {}", path_text(at), util::os_error_text(errno))));
      }
      // Recorded before the new folder is opened, so that a failure in the next step still lets
      // the roll-back remove it.
      txn.created_folders.push_back(at);
      next = Fd(open_folder_at(dir.get(), it->c_str()));
    }
    if (!next) {
      struct stat st {};
      if (::fstatat(dir.get(), it->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(
            export_refused(path_text(at) + " is a symlink: an export never writes through links"));
      }
      return std::unexpected(export_refused(path_text(at) + " exists and is not a folder"));
    }
    dir = std::move(next);
  }
  return {};
}

ExportResult<void> write_export_file(ExportTransaction& txn, const fs::path& path,
                                     std::string_view bytes, bool overwrite) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string name = path.filename().string();
  auto dir = open_export_folder(txn, folder);
  if (!dir) return std::unexpected(dir.error());
  const int d = dir->get();

  // The temporary file lies in the target's own folder because a rename works only within one file
  // system.
  const std::string tmp = temp_name(txn, "tmp");
  const fs::path tmp_path = folder / tmp;
  // O_EXCL makes the call fail when the name is taken, so no file of someone else is written to.
  Fd out(::openat(d, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) {
    return std::unexpected(io_error(
        fmt::format("could not create {}: {}", path_text(tmp_path), util::os_error_text(errno))));
  }
  auto drop_tmp = [&] { ::unlinkat(d, tmp.c_str(), 0); };
  if (auto written = write_all(out.get(), bytes); !written) {
    out.reset();
    drop_tmp();
    return std::unexpected(io_error(
        fmt::format("could not write {}: {}", path_text(tmp_path), written.error().text())));
  }
  // close can report a write error that was held back until now, so it is checked before the file
  // is published. release gives up ownership first, which prevents a second close.
  if (::close(out.release()) != 0) {
    const int err = errno;
    drop_tmp();
    return std::unexpected(io_error(
        fmt::format("could not write {}: {}", path_text(tmp_path), util::os_error_text(err))));
  }

  struct stat st {};
  bool existed = true;
  // The target is looked at only after the content is complete, which keeps the time between this
  // look and the rename short.
  if (::fstatat(d, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err != ENOENT) {
      drop_tmp();
      return std::unexpected(io_error(
          fmt::format("could not inspect {}: {}", path_text(path), util::os_error_text(err))));
    }
    existed = false;
  }
  const std::string appeared = path_text(path) + " appeared while exporting and was not replaced";
  // Even with overwrite, only a regular file may be replaced; a link, folder or FIFO is refused
  // here.
  if (existed && (!overwrite || !S_ISREG(st.st_mode))) {
    drop_tmp();
    return std::unexpected(export_error(ExportErrorKind::Exists, appeared));
  }
  if (!existed) {
    // Something may still appear after the look above, so the rename itself must refuse to replace
    // it.
    if (const int err = rename_no_replace(d, tmp.c_str(), name.c_str()); err != 0) {
      drop_tmp();
      if (err == EEXIST) return std::unexpected(export_error(ExportErrorKind::Exists, appeared));
      return std::unexpected(io_error(
          fmt::format("could not write {}: {}", path_text(path), util::os_error_text(err))));
    }
    // Recorded only once the file is in place. The failures before this point remove their
    // temporary file themselves and leave nothing for the roll-back.
    txn.created_files.push_back(path);
    return {};
  }
  // The earlier file stays reachable under a kept-aside name until the export succeeds, so a
  // roll-back can put it back.
  const std::string keep = temp_name(txn, "keep");
  // With a second link, both names lead to the earlier file, and the rename that follows puts the
  // new one in its place in a single step. The target name is not vacant at any moment.
  if (::linkat(d, name.c_str(), d, keep.c_str(), 0) == 0) {
    if (::renameat(d, tmp.c_str(), d, name.c_str()) != 0) {
      const int err = errno;
      // The target still holds the earlier file here, so only the temporary file and the extra
      // link have to go.
      drop_tmp();
      ::unlinkat(d, keep.c_str(), 0);
      return std::unexpected(io_error(
          fmt::format("could not write {}: {}", path_text(path), util::os_error_text(err))));
    }
  } else {
    // Where the file system refuses a second link, the earlier file is moved aside instead and
    // the new one published in its place without replacing anything that appears meanwhile.
    if (::renameat2(d, name.c_str(), d, keep.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      drop_tmp();
      return std::unexpected(io_error(
          fmt::format("could not keep {} aside: {}", path_text(path), util::os_error_text(err))));
    }
    // On this route the target name is vacant for a moment, and another process may take it; that
    // comes back as EEXIST. The earlier file then returns to its name only if the name is free.
    if (const int err = rename_no_replace(d, tmp.c_str(), name.c_str()); err != 0) {
      drop_tmp();
      ::renameat2(d, keep.c_str(), d, name.c_str(), RENAME_NOREPLACE);
      if (err == EEXIST) return std::unexpected(export_error(ExportErrorKind::Exists, appeared));
      return std::unexpected(io_error(
          fmt::format("could not write {}: {}", path_text(path), util::os_error_text(err))));
    }
  }
  // Both routes end here with the earlier file under the kept name. The pair holds the target
  // first and the kept file second, the order in which commit and roll-back take it apart.
  txn.kept_aside.emplace_back(path, folder / keep);
  txn.replaced_files.push_back(path);
  return {};
}

// After this call a replaced file cannot be brought back. Emptying the list also keeps a later
// roll-back from looking for copies that are gone.
void commit_export(ExportTransaction& txn) {
  for (const auto& [target, kept] : txn.kept_aside) ::unlink(kept.c_str());
  txn.kept_aside.clear();
}

// Expects a transaction that was not committed. It undoes as much as it can, goes on when a single
// step fails, and returns the original error with the outcome added to its message.
ExportError roll_back_export(ExportTransaction& txn, ExportError error, const fs::path& base) {
  std::size_t removed = 0;
  // Files have to go before folders, because rmdir removes only empty ones.
  for (const auto& file : txn.created_files) {
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  std::size_t restored = 0;
  for (const auto& [target, kept] : txn.kept_aside) {
    // The rename puts the kept file over the new one, so the new one needs no removal of its own.
    if (::rename(kept.c_str(), target.c_str()) == 0) ++restored;
  }
  txn.kept_aside.clear();
  // Parents were recorded before their children, so the reverse order removes the deepest first. A
  // folder in which something else has appeared stays, as rmdir fails on it.
  for (auto it = txn.created_folders.rbegin(); it != txn.created_folders.rend(); ++it) {
    ::rmdir(it->c_str());
  }
  error.message += fmt::format("; the {} file(s) this export had created were removed", removed);
  const std::size_t replaced = txn.replaced_files.size();
  // With 3 files replaced and 2 restored, the second branch reports 2 restored and 1 that could
  // not be.
  if (replaced > 0 && restored == replaced) {
    error.message +=
        fmt::format(" ({} existing file(s) it had already replaced were restored)", replaced);
  } else if (replaced > 0) {
    error.message +=
        fmt::format(" ({} existing file(s) it had already replaced were restored, {} could not be)",
                    restored, replaced - restored);
  }
  // Lists all files that had been replaced before the failure, whether or not they were restored.
  error.replaced.clear();
  for (const auto& file : txn.replaced_files)
    error.replaced.push_back(relative_display_path(file, base));
  return error;
}

}  // namespace velkor::guide_export
