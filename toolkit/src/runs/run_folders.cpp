/*
 * Names, creates, lists and prunes the folders that hold stored runs, and keeps an in-memory list
 * of aliases for run ids. An id starts with the UTC start time in fixed-width digits, so sorting
 * ids as text sorts them by time; listing and pruning both build on that. Creation lets the file
 * system settle clashes through mkdir. The aliases are shared by the whole process under one mutex
 * and are gone when it ends.
 */
#include "runs/run_folders.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "util/text.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace velkor::runs {
namespace fs = std::filesystem;
namespace {

// Limits what list_run_ids returns; pruning works on the uncapped list.
constexpr std::size_t kListingCap = 1000;
constexpr std::size_t kAliasCap = 500;

// The kept form of a character: a lower-case ASCII letter or digit, or 0 for a separator.
char slug_char(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c);
  if (c >= '0' && c <= '9') return static_cast<char>(c);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  // "é" is 0xE9 and becomes 0xC9, which gives "e" below. The division sign 0xF7 becomes 0xD7,
  // which has no case and so separates.
  if (c >= 0xE0 && c <= 0xFF) c -= 0x20;  // fold the Latin-1 lower-case letters onto upper case
  switch (c) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC4:
      return 'a';
    case 0xC7:
      return 'c';
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCB:
      return 'e';
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xCF:
      return 'i';
    case 0xD1:
      return 'n';
    case 0xD2:
    case 0xD3:
    case 0xD4:
    case 0xD6:
      return 'o';
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xDC:
      return 'u';
    default:
      return 0;
  }
}

// The one failure of its own: an already-exists error with the words callers show.
class TooManyRunsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "run folders"; }
  std::string message(int) const override {
    return "too many runs with this name in the same second";
  }
  // Lets callers compare the error with std::errc::file_exists while its message stays the
  // specific one.
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::file_exists;
  }
};

const std::error_category& too_many_runs_category() {
  // An error_code keeps a pointer to its category and compares categories by address, so there has
  // to be one instance that outlives every code made from it.
  static const TooManyRunsCategory category;
  return category;
}

// False for a link to a folder as well as for a missing path.
bool is_real_dir(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every run id under the root, newest first, without the listing cap. The entry types come
// from the listing itself: a runs folder holds thousands of runs and is listed on every prune,
// so a look per entry is taken only where the file system does not say the type.
std::vector<std::string> all_run_ids(const fs::path& root) {
  std::vector<std::string> ids;
  DIR* dir = ::opendir(root.c_str());
  // A root that is missing or cannot be opened counts as having no runs.
  if (!dir) return ids;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!is_run_id(name)) continue;  // ASCII only, so the name is valid text
    if (entry->d_type == DT_UNKNOWN) {
      if (!is_real_dir(root / name)) continue;
    } else if (entry->d_type != DT_DIR) {
      // Also drops links, which report a type of their own.
      continue;
    }
    ids.emplace_back(name);
  }
  ::closedir(dir);
  // Descending text order puts the latest second first; within one second the slug and suffix
  // decide.
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

// Guards alias_list(): take it before calling that function and hold it while using the reference.
std::mutex alias_mutex;
// Pairs of alias and run id, oldest at the front. One alias may appear many times.
std::deque<std::pair<std::string, std::string>>& alias_list() {
  static std::deque<std::pair<std::string, std::string>> list;
  return list;
}

}  // namespace

// A separator is only noted when met and written once another kept character follows, which avoids
// leading, trailing and doubled "-". "  Log in: Öffnen!" gives "log-in-offnen".
std::string slugify_name(std::string_view name) {
  std::string slug;
  bool pending_separator = false;
  std::size_t i = 0;
  while (i < name.size()) {
    char kept = slug_char(util::next_scalar(name, i));
    if (kept == 0) {
      pending_separator = true;
      continue;
    }
    if (pending_separator && !slug.empty()) slug += '-';
    pending_separator = false;
    slug += kept;
    // Tested after appending, so a slug of 39 characters can still gain "-" and one letter and end
    // at 41.
    if (slug.size() >= 40) break;
  }
  return slug.empty() ? "test" : slug;
}

std::string run_folder_name(std::int64_t started_ms, std::string_view name) {
  const util::UtcTime t = util::utc_time(started_ms);
  // The prefix takes 16 characters and the slug at most 41; with a suffix such as "-99" that makes
  // 60, within the 64 that is_run_id accepts. A longer slug would need that sum checked again.
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, slugify_name(name));
}

bool is_run_id(std::string_view text) {
  // 17 is the 16-character prefix plus one more character. Checking the length first keeps the
  // fixed indexes below within the text.
  if (text.size() < 17 || text.size() > 64) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < 8; ++i) {
    if (!digit(text[i])) return false;
  }
  if (text[8] != '-' || text[15] != '-') return false;
  for (std::size_t i = 9; i < 15; ++i) {
    if (!digit(text[i])) return false;
  }
  for (std::size_t i = 16; i < text.size(); ++i) {
    char c = text[i];
    if (!(c == '-' || digit(c) || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

std::expected<RunFolder, std::error_code> create_run_folder(const fs::path& root,
                                                            std::int64_t started_ms,
                                                            std::string_view name) {
  std::error_code ec;
  fs::create_directories(root, ec);
  // These two errors are let through so that the mkdir calls below decide the outcome.
  if (ec && ec != std::errc::file_exists && ec != std::errc::not_a_directory) {
    return std::unexpected(ec);
  }
  std::string base = run_folder_name(started_ms, name);
  // Tries the plain name, then "-2" up to "-99". mkdir tests and creates in one step, so two
  // processes starting at the same second cannot both get one folder.
  for (int n = 1; n <= 99; ++n) {
    std::string id = n == 1 ? base : fmt::format("{}-{}", base, n);
    fs::path folder = root / id;
    if (::mkdir(folder.c_str(), 0777) == 0) return RunFolder{std::move(id), std::move(folder)};
    int err = errno;
    // A root that is a file makes every candidate fail as "not a folder": it cannot take runs.
    if (err == EEXIST || err == ENOTDIR) continue;
    return std::unexpected(std::error_code(err, std::system_category()));
  }
  // The value must not be 0, which an error_code treats as success.
  return std::unexpected(std::error_code(1, too_many_runs_category()));
}

std::vector<std::string> list_run_ids(const fs::path& root) {
  std::vector<std::string> ids = all_run_ids(root);
  if (ids.size() > kListingCap) ids.resize(kListingCap);
  return ids;
}

std::vector<std::string> prune_run_folders(const fs::path& root, std::uint64_t keep,
                                           std::optional<std::string_view> current_id) {
  std::vector<std::string> removed;
  std::vector<std::string> ids = all_run_ids(root);
  if (keep == 0) keep = 1;
  // Ids are newest first, so with keep 2 and five runs the indexes 2, 3 and 4 go. A current run
  // found there is spared in addition to the kept ones.
  for (std::size_t i = keep; i < ids.size(); ++i) {
    if (current_id && ids[i] == *current_id) continue;
    fs::path folder = root / ids[i];
    // Looked at again right before deleting, because the entry may have changed since the listing.
    if (!is_real_dir(folder)) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
    // A folder that was only partly removed is not reported.
    if (!ec) removed.push_back(ids[i]);
  }
  return removed;
}

void remember_run_alias(std::string_view alias, std::string_view run_id) {
  std::lock_guard lock(alias_mutex);
  auto& list = alias_list();
  while (list.size() >= kAliasCap) list.pop_front();
  // Room was made above, so the list never exceeds the cap. Repeated pairs are stored again.
  list.emplace_back(std::string(alias), std::string(run_id));
}

std::vector<std::string> runs_of_alias(std::string_view alias) {
  std::lock_guard lock(alias_mutex);
  std::vector<std::string> out;
  for (const auto& [name, run_id] : alias_list())
    if (name == alias) out.push_back(run_id);
  return out;
}

std::optional<std::string> resolve_run_id(std::string_view reference) {
  // The form alone decides: whether the run exists is not checked, and an alias shaped like a run
  // id is never looked up.
  if (is_run_id(reference)) return std::string(reference);
  std::lock_guard lock(alias_mutex);
  const auto& list = alias_list();
  // Searched from the back so that the latest run under a reused alias wins.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->first == reference) return it->second;
  }
  return std::nullopt;
}

}  // namespace velkor::runs
