/*
 * Decides whether files named by path may be uploaded, and reads their bytes. choose_upload_file
 * drives the work: allowed_upload_folders reduces the folders handed in to usable canonical ones,
 * check_path takes each path through text, ignore-rule and file-system checks to an open
 * descriptor, and reading starts once all paths have passed. That descriptor links the two phases,
 * so the read does not look the path up again. The folder comparisons rest on path_under, and the
 * guard locations are gathered beforehand and passed in, so no state is kept between calls.
 */
#include "upload/upload.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "util/environment.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/unique_fd.hpp"

namespace velkor::upload {
namespace {

namespace fs = std::filesystem;
using Fd = util::UniqueFd;

constexpr std::size_t kMaxPathChars = 1024;
constexpr std::size_t kQuotedPathChars = 120;
constexpr std::size_t kMaxNameChars = 200;
// Divides byte limits for messages: 26214400 / 1048576 gives "25 MB". The division rounds down.
constexpr std::uint64_t kMiB = 1048576;

constexpr std::string_view kNoFolder =
    "no folder is allowed for uploads: your MCP client advertised no project root (a folder with "
    ".velkor/ or a git repository) and the user added no upload folder in Velkor \u2192 Settings "
    "\u2192 Developer";

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};
// Extensions must be lower case, because mime_type_for lowers the name's extension before
// comparing. The count is part of the type, so a new entry needs a larger number.
constexpr std::array<MimeEntry, 29> kMimeTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

// An unset, empty or relative value counts as not set, since it could not be compared with
// absolute paths.
std::optional<fs::path> absolute_env(const char* name) {
  auto value = util::env_bytes(name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

// Covers 0x00 to 0x1F, DEL and 0x80 to 0x9F, so a tab or newline is refused and a space (0x20) is
// not.
bool is_refused_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string without_controls(std::string_view text) {
  std::string out;
  // The loop has no step of its own: next_scalar moves pos forward.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = util::next_scalar(text, pos);
    if (!is_refused_control(c)) util::append_scalar(out, c);
  }
  return out;
}

// The root counts as a component: "/w/app" gives "/", "w" and "app", a depth of 3.
std::vector<std::string> components_of(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) parts.push_back(part.string());
  return parts;
}

// The candidate with the most components that holds the path (a later one wins a tie), and
// the path's components below it.
struct Containing {
  // Position in the candidate list that was passed in, which is not always the position of the
  // folder itself; check_path converts it where the two differ.
  std::size_t index = 0;
  std::vector<std::string> components;
};
std::optional<Containing> deepest_containing_folder(const fs::path& path,
                                                    const std::vector<fs::path>& candidates) {
  std::optional<Containing> best;
  std::size_t best_depth = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto below = path_under(path, candidates[i]);
    if (!below) continue;
    const std::size_t depth = components_of(candidates[i]).size();
    // The deepest folder wins so that a nested folder's own settings apply. For /w/app/x.txt with
    // candidates /w (depth 2) and /w/app (depth 3), the second is chosen with the components
    // {"x.txt"}.
    if (!best || depth >= best_depth) {
      best = Containing{i, std::move(*below)};
      best_depth = depth;
    }
  }
  return best;
}

// Whether a path below the folder (the folder itself not examined) is a link.
bool link_on_the_way(const fs::path& folder, const std::vector<std::string>& components) {
  fs::path path = folder;
  for (const std::string& part : components) {
    path /= part;
    struct stat info {};
    // lstat describes the link itself rather than its target. A part that cannot be examined does
    // not count as a link here; check_path goes on to resolve the whole path, which fails when a
    // part is missing.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

// Opens the file below its folder one component at a time, never following a link and never
// blocking on a FIFO, then makes sure the handle is the file that was checked.
Result<Fd> open_upload_file(const fs::path& folder, const std::vector<std::string>& components,
                            const fs::path& canonical) {
  const auto os_failure = [](int err) -> std::string {
    // ELOOP is the answer of open on Linux when O_NOFOLLOW meets a link as the last component;
    // some other systems answer EMLINK.
    if (err == ELOOP || err == EMLINK) return "a link or a hidden item on the way";
    return util::os_error_text(err);
  };
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_failure(errno));
  // Opens the parent folders and leaves the last component for the file: {"a", "b", "c.txt"} opens
  // a, then b. Each step is relative to the descriptor before it, so a parent swapped by path in
  // the meantime does not redirect the steps already taken. Writing i + 1 keeps the unsigned
  // comparison from wrapping.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    Fd next(::openat(dir.get(), components[i].c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(os_failure(errno));
    dir = std::move(next);
  }
  // The components must not be empty, which component_refusal has ensured. Without O_NONBLOCK,
  // opening a FIFO for reading would wait for a writer; the file type is checked only after this
  // function returns.
  Fd file(::openat(dir.get(), components.back().c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return fail(os_failure(errno));
  char target[PATH_MAX + 1];
  const std::string proc = "/proc/self/fd/" + std::to_string(file.get());
  // The kernel's link names the file behind the descriptor. If it was moved or deleted after the
  // path was resolved, the text differs from the canonical path and the file is refused. readlink
  // adds no terminating null, so the length bounds the text.
  const ssize_t length = ::readlink(proc.c_str(), target, PATH_MAX);
  if (length < 0) return fail(os_failure(errno));
  if (std::string_view(target, static_cast<std::size_t>(length)) != canonical.native())
    return fail("the opened file is not the file that was checked");
  return file;
}

// Carries a file from the checks to the read. The descriptor stays open in between, and the size
// is the one seen at the check.
struct CheckedFile {
  std::string name;
  Fd fd;
  std::uint64_t size = 0;
};

std::string refused(std::string_view path, std::string_view reason) {
  return fmt::format("refused {}: {}", quote_path(path), reason);
}

// One text serves a missing file, a link on the way and a place outside the folders, so the answer
// does not tell which of them it was.
std::string not_inside(std::string_view path) {
  return fmt::format(
      "{} is not a file inside a folder allowed for uploads: it does not exist, or it is outside "
      "your project root and the folders the user added",
      quote_path(path));
}

// The checks on components as text: valid text, a file rather than the folder, nothing hidden.
std::optional<std::string> component_refusal(std::string_view path,
                                             const std::vector<std::string>& components) {
  for (const std::string& part : components)
    if (!util::is_valid_utf8(part)) return refused(path, "its path is not valid text");
  // No components means the path is the allowed folder itself. Refusing it here also lets later
  // code take the last component.
  if (components.empty()) return refused(path, "that is a folder, not a file");
  // Every component counts, so "src/.cache/a.txt" is refused for its middle part. The folder's own
  // path is not among the components and is not judged here.
  for (const std::string& part : components) {
    if (!part.empty() && part.front() == '.')
      return refused(path,
                     "hidden files and folders (a name starting with a dot, such as .env, .git "
                     "or .velkor) are never uploaded");
  }
  return std::nullopt;
}

std::optional<std::string> ignore_refusal(std::string_view path, const AllowedFolder& folder,
                                          const std::vector<std::string>& components,
                                          const UploadGuardLocations& guard) {
  if (folder.allow_ignored) return std::nullopt;
  auto ignored = check_ignore_rules(folder.canonical, components, guard);
  // When the rules cannot be determined the file is refused, with the reason, rather than let
  // through.
  if (!ignored) return refused(path, ignored.error().text());
  if (*ignored)
    return refused(path,
                   "the project's .gitignore matches it, so it is not for sharing; ask the user "
                   "to add its folder in Velkor \u2192 Settings \u2192 Developer with ignored "
                   "files allowed");
  return std::nullopt;
}

// Judges the path twice, first as written and then as the file system resolves it. The written
// form goes first, so a path that is outside the folders by its text is refused before the file
// system is asked about it. The order after that matters too: resolving precedes opening, and
// type, link count and size are taken from the opened descriptor.
Result<CheckedFile> check_path(std::string_view path, const std::vector<AllowedFolder>& folders,
                               const UploadLimits& limits, const UploadGuardLocations& guard) {
  const std::size_t chars = util::scalar_count(path);
  // A null byte would end the path early in the C calls below, so the name checked and the name
  // opened could differ.
  if (util::trim_white_space(path).empty() || chars > kMaxPathChars ||
      path.find('\0') != std::string_view::npos)
    return fail(refused(path, "not a usable path"));
  // Splits at both kinds of slash and compares whole parts: "a/../b" is refused, "a..b" is not.
  // This must precede lexically_normal, which would fold "link/../x" into "x" although the file
  // system would go up from the link's target.
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find_first_of("/\\", start);
    if (path.substr(start, end - start) == "..")
      return fail(
          refused(path, "a path with .. is never accepted: name the file under its folder"));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const fs::path written(path);
  // A relative path is tried below the first folder only. The list is not empty, because
  // allowed_upload_folders fails rather than return an empty one.
  const fs::path full = written.is_absolute() ? written : folders.front().canonical / written;

  std::vector<fs::path> candidates;
  // Each folder adds two candidates, canonical at an even index and as given at the odd one after
  // it, so halving the index finds the folder: 2 and 3 both mean folder 1. The given spelling lets
  // a path match that was written through a linked folder.
  for (const AllowedFolder& folder : folders) {
    candidates.push_back(folder.canonical);
    candidates.push_back(folder.given);
  }
  auto lexical = deepest_containing_folder(full.lexically_normal(), candidates);
  if (!lexical) return fail(not_inside(path));
  const AllowedFolder& lexical_folder = folders[lexical->index / 2];
  if (auto refusal = component_refusal(path, lexical->components)) return fail(*refusal);
  if (auto refusal = ignore_refusal(path, lexical_folder, lexical->components, guard))
    return fail(*refusal);
  if (link_on_the_way(lexical_folder.canonical, lexical->components)) return fail(not_inside(path));

  std::error_code error;
  // Resolves links and fails for a file that does not exist. The checks from here on use the
  // resolved path.
  const fs::path canonical = fs::canonical(full, error);
  if (error) return fail(not_inside(path));
  if (inside_guard_location(guard.app_data_folders, canonical)) return fail(not_inside(path));
  std::vector<fs::path> canonical_folders;
  for (const AllowedFolder& folder : folders) canonical_folders.push_back(folder.canonical);
  // The list now has one entry per folder, so the index is used without halving.
  auto resolved = deepest_containing_folder(canonical, canonical_folders);
  if (!resolved) return fail(not_inside(path));
  const AllowedFolder& resolved_folder = folders[resolved->index];
  if (auto refusal = component_refusal(path, resolved->components)) return fail(*refusal);
  // Both references point into the same vector, so equal addresses mean the same folder. If the
  // components agree as well, the ignore rules have already been asked this question and are not
  // run again.
  const bool same =
      &resolved_folder == &lexical_folder && resolved->components == lexical->components;
  if (!same) {
    if (auto refusal = ignore_refusal(path, resolved_folder, resolved->components, guard))
      return fail(*refusal);
  }

  CheckedFile checked;
  checked.name = upload_file_name(resolved->components.back());
  auto opened = open_upload_file(resolved_folder.canonical, resolved->components, canonical);
  if (!opened)
    return fail(refused(path, fmt::format("could not open it without following a link ({})",
                                          opened.error().text())));
  checked.fd = std::move(*opened);
  struct stat info {};
  // Asks about the open descriptor, so the answer concerns the file that will be read even if the
  // path has since come to mean another.
  if (::fstat(checked.fd.get(), &info) != 0)
    return fail(refused(path, fmt::format("could not read it ({})", util::os_error_text(errno))));
  // Folders, FIFOs, sockets and devices alike: only a plain file's bytes are ever read.
  if (!S_ISREG(info.st_mode)) return fail(refused(path, "not a regular file"));
  // Another name of the same file may lie in a hidden, ignored or outside place, which checks on
  // this path cannot see.
  if (info.st_nlink > 1)
    return fail(refused(path,
                        "it has more than one hard link, so its name here is not the only one it "
                        "has: copy it to a new file first"));
  // This size serves the limits before reading; choose_upload_file measures again as it reads,
  // since the file may grow.
  checked.size = static_cast<std::uint64_t>(info.st_size);
  if (checked.size > limits.per_file_bytes)
    return fail(
        refused(path, fmt::format("it is larger than {} MB", limits.per_file_bytes / kMiB)));
  return checked;
}

}  // namespace

UploadGuardLocations upload_guard_locations() {
  UploadGuardLocations guard;
  // Comes first because the XDG defaults below are built from it. It is made canonical where
  // possible, to compare with the canonical upload folders.
  if (auto home = absolute_env("HOME")) guard.home = util::canonical_or_given(*home);
  // Where this platform keeps application data: the XDG base folders, each defaulting below the
  // home folder.
  const auto base_folder = [&](const char* variable, const char* below_home) {
    if (auto given = absolute_env(variable)) return std::optional<fs::path>(*given);
    if (guard.home) return std::optional<fs::path>(*guard.home / below_home);
    return std::optional<fs::path>();
  };
  const auto config = base_folder("XDG_CONFIG_HOME", ".config");
  const auto data = base_folder("XDG_DATA_HOME", ".local/share");
  const auto state = base_folder("XDG_STATE_HOME", ".local/state");
  std::vector<fs::path> collected;
  if (config) collected.push_back(*config / "velkor");
  // Taken without a check here; the loop below drops it if it is relative.
  if (auto dev = util::env_bytes("VELKOR_DEV_DIR")) collected.push_back(*dev);
  for (const auto& folder : {config, data, state})
    if (folder) collected.push_back(*folder);
#ifdef _WIN32
  for (const char* variable : {"APPDATA", "LOCALAPPDATA"})
    if (auto value = util::env_bytes(variable)) collected.push_back(*value);
#endif
  for (const fs::path& folder : collected) {
    if (folder.is_absolute()) guard.app_data_folders.push_back(util::canonical_or_given(folder));
  }
  // Stays empty when the variable is unset or relative, unlike config above, which falls back to
  // .config below the home folder.
  guard.xdg_config_home = absolute_env("XDG_CONFIG_HOME");
#ifdef _WIN32
  if (auto data_root = util::env_bytes("PROGRAMDATA"))
    guard.system_git_config = fs::path(*data_root) / "Git" / "config";
#else
  guard.system_git_config = fs::path("/etc/gitconfig");
#endif
  return guard;
}

// Compares whole components, not text prefixes: /w/app/src/a.txt under /w/app gives {"src",
// "a.txt"}, while /w/apple is not under /w/app. Equal paths give an empty list, which still means
// inside, so callers must test the optional and not the list.
std::optional<std::vector<std::string>> path_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return std::nullopt;
  }
  std::vector<std::string> below;
  for (; p != path.end(); ++p)
    if (!p->empty()) below.push_back(p->string());
  return below;
}

bool inside_guard_location(const std::vector<fs::path>& app_data_folders, const fs::path& file) {
  for (const fs::path& folder : app_data_folders)
    if (path_under(file, folder)) return true;
  return false;
}

std::optional<std::string> upload_folder_refusal(const UploadGuardLocations& guard,
                                                 const fs::path& folder) {
  if (folder == folder.root_path()) return "the file-system root cannot be an upload folder";
  // The home folder is the path and the upload folder the container: with the home /home/u, both
  // /home/u and /home are refused, and /home/u/Pictures passes this check.
  if (guard.home && path_under(*guard.home, folder))
    return "the home folder as a whole, or a folder that contains it, cannot be an upload folder: "
           "use the folder that holds the files to attach (for example Pictures/Screenshots)";
  for (const fs::path& data : guard.app_data_folders) {
    // Tests both directions. With a data folder /srv/data/app, the first call refuses
    // /srv/data/app/files and the second refuses /srv/data.
    if (path_under(folder, data) || path_under(data, folder))
      return "Velkor's own data folder, a folder that contains it, or a system application-data "
             "folder (Library, AppData, .config, .local/share) cannot be an upload folder";
  }
  return std::nullopt;
}

Result<std::vector<AllowedFolder>> allowed_upload_folders(const std::vector<UploadFolder>& folders,
                                                          const UploadGuardLocations& guard) {
  std::vector<AllowedFolder> allowed;
  std::vector<std::string> refusals;
  for (const UploadFolder& folder : folders) {
    // Unlike a refused folder, one that is missing or not a directory is skipped below without a
    // reason in the final text.
    if (!folder.path.is_absolute()) {
      refusals.push_back("a folder that is not an absolute path on a local drive");
      continue;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(folder.path, error);
    if (error || !fs::is_directory(canonical, error) || error) continue;
    // Needs the canonical form: a link elsewhere that leads to the home folder would otherwise
    // pass by its own name.
    if (auto refusal = upload_folder_refusal(guard, canonical)) {
      refusals.push_back(std::move(*refusal));
      continue;
    }
    bool listed = false;
    // Two spellings of one folder are a duplicate. The first stays, with its own given path and
    // allow_ignored setting.
    for (const AllowedFolder& known : allowed) listed = listed || known.canonical == canonical;
    if (!listed) allowed.push_back({std::move(canonical), folder.path, folder.allow_ignored});
  }
  // One usable folder is enough for success, and the refusals of the others are then not reported.
  if (!allowed.empty()) return allowed;
  if (refusals.empty()) return fail(std::string(kNoFolder));
  std::string text(kNoFolder);
  text += " (refused: ";
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    if (i > 0) text += "; ";
    text += refusals[i];
  }
  text += ")";
  return fail(std::move(text));
}

Result<std::vector<UploadFile>> choose_upload_file(const std::vector<std::string>& paths,
                                                   const std::vector<UploadFolder>& folders,
                                                   const UploadLimits& limits,
                                                   const UploadGuardLocations& guard) {
  if (paths.empty()) return fail("paths must name at least one file");
  if (paths.size() > limits.max_files)
    return fail(fmt::format("at most {} files per upload, got {}", limits.max_files, paths.size()));
  auto allowed = allowed_upload_folders(folders, guard);
  if (!allowed) return fail(std::move(allowed.error()));

  // All paths are checked before any file is read, so one refused path ends the call with no
  // content read. Until then the descriptors of the accepted files are held open, at most
  // max_files of them.
  std::vector<CheckedFile> checked;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    auto file = check_path(path, *allowed, limits, guard);
    if (!file) return fail(std::move(file.error()));
    // Stops at the largest value instead of wrapping, because a wrapped sum would look small and
    // pass the limit. With the default limits, two files of 26214400 bytes make exactly 52428800
    // and pass; a third with even one byte fails.
    total = total > UINT64_MAX - file->size ? UINT64_MAX : total + file->size;
    if (total > limits.total_bytes)
      return fail(fmt::format("the files add up to more than {} MB: upload fewer files at a time",
                              limits.total_bytes / kMiB));
    checked.push_back(std::move(*file));
  }

  std::vector<UploadFile> files;
  for (CheckedFile& file : checked) {
    std::string bytes;
    bytes.reserve(file.size);
    char buffer[65536];
    // Reads to the end of the file rather than to the size seen earlier. The loop stops once the
    // content exceeds the per-file limit, so a growing file overshoots it by at most one buffer of
    // 65536 bytes.
    while (bytes.size() <= limits.per_file_bytes) {
      const ssize_t got = ::read(file.fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        // A signal interrupted the read before any data arrived, so it is tried again.
        if (errno == EINTR) continue;
        return fail(fmt::format("could not read {}: {}", quote_path(file.name),
                                util::os_error_text(errno)));
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // Gives up the descriptor as soon as its file is read, instead of holding it until the whole
    // call ends.
    file.fd = Fd();
    if (bytes.size() > limits.per_file_bytes)
      return fail(fmt::format("{} is larger than {} MB", quote_path(file.name),
                              limits.per_file_bytes / kMiB));
    // The type comes from the cleaned name, so it agrees with the name handed over beside it.
    files.push_back(UploadFile{file.name, std::move(bytes), mime_type_for(file.name)});
  }
  return files;
}

std::string quote_path(std::string_view path) {
  // Control characters go before the cut, so they do not use up the 120 characters.
  const std::string kept = without_controls(path);
  return util::quote_name(util::first_scalars(kept, kQuotedPathChars));
}

std::string upload_file_name(std::string_view last_component) {
  std::string name;
  for (std::size_t pos = 0; pos < last_component.size();) {
    const char32_t c = util::next_scalar(last_component, pos);
    // A backslash is a legal character in a Linux file name but a separator elsewhere, so
    // "a\b.txt" becomes "ab.txt".
    if (c == '/' || c == '\\' || is_refused_control(c)) continue;
    util::append_scalar(name, c);
  }
  name = std::string(util::first_scalars(name, kMaxNameChars));
  // Tested after the removal and the cut, so a name made only of control characters or blanks also
  // ends up as "file".
  if (util::trim_white_space(name).empty()) return "file";
  return name;
}

std::string mime_type_for(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension and a final dot has none after it, so ".env" and "notes."
  // get the general type. For "a.tar.gz" the last dot counts, which gives application/gzip.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return "application/octet-stream";
  const std::string extension = util::ascii_lower(name.substr(dot + 1));
  for (const MimeEntry& entry : kMimeTypes)
    if (entry.extension == extension) return std::string(entry.type);
  return "application/octet-stream";
}

}  // namespace velkor::upload
