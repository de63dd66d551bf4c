#include "runs/run_folders.hpp"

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

namespace velkor::runs {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kListingCap = 1000;
constexpr std::size_t kAliasCap = 500;

// Decodes one UTF-8 scalar at `i`; a malformed byte yields U+FFFD and advances one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
    if (c2 >= 0) {
      char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        i += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
    if (c3 >= 0) {
      char32_t cp =
          (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  ++i;
  return 0xFFFD;
}

// The kept form of a character: a lower-case ASCII letter or digit, or 0 for a separator.
char slug_char(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c);
  if (c >= '0' && c <= '9') return static_cast<char>(c);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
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
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::file_exists;
  }
};

const std::error_category& too_many_runs_category() {
  static const TooManyRunsCategory category;
  return category;
}

bool is_real_dir(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every run id under the root, newest first, without the listing cap.
std::vector<std::string> all_run_ids(const fs::path& root) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    if (type_ec || status.type() != fs::file_type::directory) continue;
    std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !is_run_id(name)) continue;
    ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end(), std::greater<>());
  return ids;
}

std::mutex alias_mutex;
std::deque<std::pair<std::string, std::string>>& alias_list() {
  static std::deque<std::pair<std::string, std::string>> list;
  return list;
}

}  // namespace

std::string slugify_name(std::string_view name) {
  std::string slug;
  bool pending_separator = false;
  std::size_t i = 0;
  while (i < name.size()) {
    char kept = slug_char(next_code_point(name, i));
    if (kept == 0) {
      pending_separator = true;
      continue;
    }
    if (pending_separator && !slug.empty()) slug += '-';
    pending_separator = false;
    slug += kept;
    if (slug.size() >= 40) break;
  }
  return slug.empty() ? "test" : slug;
}

std::string run_folder_name(std::int64_t started_ms, std::string_view name) {
  std::int64_t seconds = started_ms / 1000 - (started_ms % 1000 < 0 ? 1 : 0);
  std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  std::int64_t second_of_day = seconds - days * 86400;
  // Civil date from a day count since 1970-01-01 (proleptic Gregorian, eras of 400 years).
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{}", year, month, day, second_of_day / 3600,
                     second_of_day % 3600 / 60, second_of_day % 60, slugify_name(name));
}

bool is_run_id(std::string_view text) {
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
  if (ec && ec != std::errc::file_exists && ec != std::errc::not_a_directory) {
    return std::unexpected(ec);
  }
  std::string base = run_folder_name(started_ms, name);
  for (int n = 1; n <= 99; ++n) {
    std::string id = n == 1 ? base : fmt::format("{}-{}", base, n);
    fs::path folder = root / id;
    if (::mkdir(folder.c_str(), 0777) == 0) return RunFolder{std::move(id), std::move(folder)};
    int err = errno;
    // A root that is a file makes every candidate fail as "not a folder": it cannot take runs.
    if (err == EEXIST || err == ENOTDIR) continue;
    return std::unexpected(std::error_code(err, std::system_category()));
  }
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
  for (std::size_t i = keep; i < ids.size(); ++i) {
    if (current_id && ids[i] == *current_id) continue;
    fs::path folder = root / ids[i];
    if (!is_real_dir(folder)) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) removed.push_back(ids[i]);
  }
  return removed;
}

void remember_run_alias(std::string_view alias, std::string_view run_id) {
  std::lock_guard lock(alias_mutex);
  auto& list = alias_list();
  while (list.size() >= kAliasCap) list.pop_front();
  list.emplace_back(std::string(alias), std::string(run_id));
}

std::optional<std::string> resolve_run_id(std::string_view reference) {
  if (is_run_id(reference)) return std::string(reference);
  std::lock_guard lock(alias_mutex);
  const auto& list = alias_list();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->first == reference) return it->second;
  }
  return std::nullopt;
}

}  // namespace velkor::runs
