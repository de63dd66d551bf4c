/*
 * Keeps saved requests as JSON files under .velkor/requests, at most one folder deep, and maps ids
 * such as orders/create-order to them. An id is checked before it becomes part of a path, and
 * saved_requests_dir looks at the folder levels for links before a read, a listing or a write.
 * Loading reads the file, parses it and runs check_saved_request. Saving through
 * save_request_blocking runs the same check and the credential refusal, picks the id and hands
 * over to save_request_file, which runs neither of the two itself.
 */
#include "requests/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "json/value.hpp"
#include "project/config.hpp"
#include "requests/check.hpp"
#include "requests/credentials.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace fs = std::filesystem;
namespace {

// For messages only; sizes are compared in bytes against request_file_limit.
constexpr std::size_t kLimitKb = request_file_limit / 1024;

std::string not_an_id(std::string_view id) {
  return fmt::format(
      "{} is not a request id: use name or folder/name, each 1-64 of a-z, 0-9, - (e.g. "
      "orders/create-order)",
      util::quote_name(id));
}

bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The segment of a listed file name "<segment>.json"; nothing for any other name.
std::optional<std::string> id_of_file_name(std::string_view name) {
  if (!name.ends_with(".json")) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - 5);
  // Other files, such as Notes.json with its capital letter, are passed over, so a listed name can
  // be used as an id again.
  if (!is_request_id_segment(stem)) return std::nullopt;
  return std::string(stem);
}

// An open folder read entry by entry, its entries looked at without following links.
class Folder {
 public:
  Folder(int parent, const char* name) {
    // Opening relative to the parent's descriptor keeps the walk inside the folder already opened,
    // even if its path is changed meanwhile. O_NOFOLLOW makes the open fail when the last part of
    // the name is a link.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // On success dir_ owns the descriptor and closedir releases both. When fdopendir fails the
      // descriptor is still ours and must be closed here.
      dir_ = ::fdopendir(fd);
      if (!dir_) ::close(fd);
    }
  }
  ~Folder() {
    if (dir_) ::closedir(dir_);
  }
  // A copy would close the same directory twice.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool open() const { return dir_ != nullptr; }
  // Call this only when open() is true, as dirfd needs a live directory.
  int fd() const { return ::dirfd(dir_); }

  struct Entry {
    std::string name;
    bool folder = false;
    bool link = false;
  };
  /// The next entry (without "." and ".."); nothing at the end.
  std::optional<Entry> next() {
    while (dirent* e = ::readdir(dir_)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // The entry itself is examined, so a link to a folder reports link and not folder. An entry
      // that vanished since it was read is skipped.
      if (::fstatat(fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Bytes that are not UTF-8 turn into replacement characters, which the segment check later
      // refuses.
      return Entry{util::utf8_lossy(name), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
    }
    return std::nullopt;
  }

 private:
  DIR* dir_ = nullptr;
};

// Creates one level of the request folders; an existing entry is left for the check after.
bool make_level(const fs::path& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string credential_refusal(const std::vector<std::string>& places) {
  // fmt prints a doubled brace as one, so the four braces around apiToken appear as two.
  return fmt::format(
      "refused: the request holds a literal that looks like a credential in {}. Use a variable: "
      "write {{{{apiToken}}}} (any name) there, and define it in .velkor/config.json `vars` as a "
      "reference ({{\"keychain\": \"<id>\"}} | {{\"env\": \"VELKOR_TEST_<NAME>\"}} | "
      "{{\"local\": \"<key>\"}}), never as text",
      fmt::join(places, ", "));
}

}  // namespace

// With no dot and no slash allowed, a segment such as ".." cannot lead out of the requests folder.
bool is_request_id_segment(std::string_view segment) {
  if (segment.empty() || segment.size() > 64) return false;
  if (segment.front() == '-' || segment.back() == '-') return false;
  return std::all_of(segment.begin(), segment.end(), is_segment_char);
}

// Only the first slash splits, so a/b/c becomes folder a and name b/c, which fails on its slash.
// An id like orders/ fails on its empty name.
bool is_request_id(std::string_view id) {
  const auto [folder, name] = split_request_id(id);
  if (folder && !is_request_id_segment(*folder)) return false;
  return is_request_id_segment(name);
}

// Checks nothing, and the parts point into the caller's text, so they must not outlive it.
RequestIdParts split_request_id(std::string_view id) {
  const std::size_t slash = id.find('/');
  if (slash == std::string_view::npos) return {std::nullopt, id};
  return {id.substr(0, slash), id.substr(slash + 1)};
}

Result<fs::path> saved_request_path(const fs::path& root, std::string_view id) {
  if (!is_request_id(id)) return fail(not_an_id(id));
  return root / ".velkor" / "requests" / (std::string(id) + ".json");
}

// Walks down level by level with lstat, which sees a link instead of its target. The root itself
// is not examined. The folder name is taken as given, so callers must have checked it as a
// segment.
Result<fs::path> saved_requests_dir(const fs::path& root, std::optional<std::string_view> folder) {
  fs::path path = root;
  std::string shown;
  std::vector<std::string_view> levels = {".velkor", "requests"};
  if (folder) levels.push_back(*folder);
  for (const std::string_view level : levels) {
    path /= level;
    if (!shown.empty()) shown += '/';
    shown += level;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // A missing level is no error: the returned path may not exist yet, and callers have to cope
      // with that.
      if (errno == ENOENT) continue;
      return fail(fmt::format("could not look at {}: {}", shown, util::os_error_text(errno)));
    }
    if (S_ISLNK(st.st_mode))
      return fail(fmt::format(
          "{} is a symlink: Velkor does not read or write requests through links", shown));
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", shown));
  }
  return path;
}

// The size limit comes first, so an oversized text is never parsed. The checks on the request's
// content come last, as they need the complete request.
Result<model::SavedRequest> parse_saved_request_text(std::string_view text) {
  if (text.size() > request_file_limit)
    return fail(fmt::format("a request file is at most {} KB", kLimitKb));
  // Read as every project file is: past a byte order mark, a key written twice refused (a
  // form field or a header check given twice would otherwise keep its later value).
  const std::string_view document = json::without_byte_order_mark(text);
  if (auto twice = json::find_duplicate_key(document))
    return fail("not a valid request: " + twice->text());
  json::Reader reader(document);
  auto request = model::read_saved_request_from_json(reader);
  // Asks whether anything follows the request, and only if the request itself was read; otherwise
  // the read error is the one to report.
  json::Status end = request ? reader.end() : json::Status();
  if (!request) return fail("not a valid request: " + request.error().text());
  if (!end) return fail("not a valid request: " + end.error().text());
  if (auto checked = check_saved_request(*request); !checked) return fail(checked.error());
  return std::move(*request);
}

Result<model::SavedRequest> load_saved_request(const fs::path& root, std::string_view id) {
  auto path = saved_request_path(root, id);
  if (!path) return fail(path.error());
  // Looks at the folders above the file; the read below deals with the file itself.
  if (auto dir = saved_requests_dir(root, split_request_id(id).folder); !dir)
    return fail(dir.error());

  using Refusal = util::FileReadRefusal;
  auto read = util::read_regular_file(*path, request_file_limit);
  if (!read) {
    switch (read.error().refusal) {
      case Refusal::missing:
        return fail(fmt::format("no saved request {} in this project (request_list shows them)",
                                util::quote_name(id)));
      case Refusal::link:
      case Refusal::folder:
      case Refusal::not_regular:
        return fail(fmt::format(
            "{} is not a plain file (a symlink or a folder): Velkor does not read it", id));
      case Refusal::too_large:
        return fail(fmt::format("{} is larger than {} KB", id, kLimitKb));
      case Refusal::failed:
        return fail(fmt::format("could not read {}: {}", id, read.error().error.message()));
    }
  }
  const std::string& text = *read;
  if (!util::is_valid_utf8(text))
    return fail(fmt::format("could not read {}: stream did not contain valid UTF-8", id));

  auto request = parse_saved_request_text(text);
  if (request) return request;
  // The reader's own words are for people editing the file by hand; the store says whether
  // the file is not JSON at all (and where), holds a key twice, or is JSON that is no valid
  // request.
  const std::string_view document = json::without_byte_order_mark(text);
  if (auto twice = json::find_duplicate_key(document))
    return fail(fmt::format("{} is not a valid saved request: {}", id, twice->text()));
  json::Reader reader(document);
  json::Value value;
  json::Status syntax = json::read_value(reader, value);
  // A complete value followed by more text, such as a second object, is a syntax error as well.
  if (syntax) syntax = reader.end();
  if (!syntax)
    return fail(fmt::format("{} is not valid JSON (line {}, column {})", id, syntax.error().line,
                            syntax.error().column));
  // Reached when the text is well-formed JSON without duplicate keys, so the cause lies in the
  // fields or in the checks.
  return fail(fmt::format(
      "{} is not a valid saved request: a field is missing, unknown, mistyped or refused by the "
      "checks (fix the file by hand or save it again)",
      id));
}

Result<std::vector<std::string>> list_saved_request_files(const fs::path& root,
                                                          std::optional<std::string_view> folder) {
  // The walk starts at the requests folder even when one folder is asked for; the loop below
  // filters by name.
  auto dir = saved_requests_dir(root, std::nullopt);
  if (!dir) return fail(dir.error());
  std::vector<std::string> ids;
  Folder requests(AT_FDCWD, dir->c_str());
  // A project that has saved nothing yet has no such folder, and gets an empty list.
  if (!requests.open()) return ids;
  while (auto entry = requests.next()) {
    if (entry->link) continue;
    if (entry->folder) {
      if (!is_request_id_segment(entry->name) || (folder && entry->name != *folder)) continue;
      Folder sub(requests.fd(), entry->name.c_str());
      if (!sub.open()) continue;
      while (auto file = sub.next()) {
        if (file->link || file->folder) continue;
        if (auto stem = id_of_file_name(file->name)) ids.push_back(entry->name + "/" + *stem);
      }
    } else if (!folder) {
      // Files directly under requests belong to no folder, so they are listed only when no folder
      // was asked for.
      if (auto stem = id_of_file_name(entry->name)) ids.push_back(std::move(*stem));
    }
  }
  // Sorting before cutting makes the limit keep the same ids on every call, whatever order the
  // directory is read in.
  std::sort(ids.begin(), ids.end());
  if (ids.size() > saved_request_limit) ids.resize(saved_request_limit);
  return ids;
}

Result<std::optional<std::string>> selected_env_base_url(const fs::path& root,
                                                         const std::optional<std::string>& env) {
  auto loaded = project::load_project_config(root);
  if (!loaded) return fail(loaded.error());
  // A project without a config is treated as one with an empty config, and select_env decides what
  // that means for the env asked for.
  const project::ProjectConfig config = *loaded ? std::move(**loaded) : project::ProjectConfig{};
  auto chosen = project::select_env(config, env);
  if (!chosen) return fail(chosen.error());
  // Having no env is a success with an empty value, distinct from the failures above.
  if (!*chosen) return std::optional<std::string>{};
  return std::optional<std::string>{(*chosen)->base_url.href};
}

// Each run of other characters becomes one hyphen, and none is put at the start: "Create Order
// #2!" becomes create-order-2. A name without a single usable character becomes request, so the
// result always passes is_request_id_segment.
std::string request_slug(std::string_view name) {
  const std::string lower = util::lowercase_full(name);
  std::string slug;
  for (std::size_t pos = 0; pos < lower.size();) {
    const char32_t c = util::next_scalar(lower, pos);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += static_cast<char>(c);
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // The cut can fall right after a hyphen, which is why the end is trimmed once more below.
  if (slug.size() > 64) slug.resize(64);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "request" : slug;
}

Result<void> refuse_credential_literals(const model::SavedRequest& request) {
  const auto places = find_credential_literals(request);
  if (places.empty()) return {};
  return fail(credential_refusal(places));
}

// Checks the request before choosing an id. Different names can share a slug: "Get user" and
// "get-user" both become get-user, so the second save needs replace or an id of its own.
Result<SavedRequestPlace> save_request_blocking(const fs::path& root,
                                                const std::optional<std::string>& id,
                                                const std::optional<std::string>& folder,
                                                model::SavedRequest request, bool replace) {
  if (auto checked = check_saved_request(request); !checked) return fail(checked.error());
  if (auto clean = refuse_credential_literals(request); !clean) return fail(clean.error());
  std::string chosen;
  if (id && folder) return fail("give id (folder/name) or folder, not both");
  if (id) {
    chosen = *id;
  } else if (folder) {
    if (!is_request_id_segment(*folder)) return fail("folder is one folder name of a-z, 0-9, -");
    chosen = fmt::format("{}/{}", *folder, request_slug(request.name));
  } else {
    chosen = request_slug(request.name);
  }
  // Only an id given by the caller can fail here; the slug and the checked folder already fit.
  if (!is_request_id(chosen)) return fail(not_an_id(chosen));
  auto path = save_request_file(root, chosen, request, replace);
  if (!path) return fail(path.error());
  return SavedRequestPlace{std::move(chosen), std::move(*path)};
}

Result<std::string> save_request_file(const fs::path& root, std::string_view id,
                                      const model::SavedRequest& request, bool replace) {
  auto path = saved_request_path(root, id);
  if (!path) return fail(path.error());
  const auto folder = split_request_id(id).folder;
  if (auto dir = saved_requests_dir(root, folder); !dir) return fail(dir.error());

  const std::string exists = fmt::format(
      "a saved request {} already exists: pass replace: true to overwrite it, or choose another id",
      id);
  struct stat st {};
  // lstat shows a link standing under this name as a link, so it is refused even with replace.
  if (::lstat(path->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return fail(
          fmt::format("{} exists and is not a plain file: Velkor does not write there", id));
    if (!replace) return fail(exists);
  } else {
    // Only a new file counts against the limit. The listing is itself cut at that limit, so
    // reaching it means the project is full.
    auto listed = list_saved_request_files(root, std::nullopt);
    if (!listed) return fail(listed.error());
    if (listed->size() >= saved_request_limit)
      return fail(fmt::format("a project keeps at most {} saved requests", saved_request_limit));
  }

  // The limit applies to the text as written and is the same one loading uses, so a file that is
  // too large to load is never saved.
  const std::string text = model::saved_request_file_text(request);
  if (text.size() > request_file_limit)
    return fail(fmt::format("a request file is at most {} KB", kLimitKb));

  fs::path level = root / ".velkor";
  // && runs left to right, so .velkor is made before level is extended to requests, and the folder
  // follows only if both succeeded.
  bool made = make_level(level) && make_level(level /= "requests");
  if (made && folder) made = make_level(level / *folder);
  if (!made)
    return fail(fmt::format("could not create .velkor/requests: {}", util::os_error_text(errno)));
  // A link put in place of a folder meanwhile is refused here, before anything is written.
  if (auto dir = saved_requests_dir(root, folder); !dir) return fail(dir.error());

  // Without replace the file is published only where nothing stands, so of two saves of one
  // new id exactly one wins.
  const auto error =
      util::write_file_atomic(*path, text, replace ? util::Replace::yes : util::Replace::no);
  // Another save can create the file after the lstat above; this gives the same answer as if it
  // had been there from the start.
  if (error == std::errc::file_exists && !replace) return fail(exists);
  if (error) return fail(fmt::format("could not save {}: {}", id, error.message()));
  return fmt::format(".velkor/requests/{}.json", id);
}

}  // namespace velkor::requests
