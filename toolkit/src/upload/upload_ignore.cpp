// The repository's ignore rules for uploads: finding the repository, reading its .gitignore and
// exclude files and the user's global excludes file, and matching git's pattern format. Patterns
// are compiled to RE2 programs, so a hostile .gitignore costs time linear in what it matches.
#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "upload/upload.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/unique_fd.hpp"

namespace velkor::upload {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIgnoreFileLimit = 1048576;
constexpr std::size_t kPointerFileLimit = 4096;
constexpr std::size_t kSettingsLimit = 1048576;

// Reads at most `limit` + 1 bytes of an open file.
bool read_up_to(int fd, std::size_t limit, std::string& out) {
  out.clear();
  char buffer[65536];
  while (out.size() <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// What a .gitignore, exclude or pointer file on the way says: nothing (it does not exist), its
// text, or the reason what it ignores cannot be known. A link, a folder and anything else that
// is not a plain file (a FIFO would block the read) are refused alike.
struct SourceText {
  std::optional<std::string> text;
  std::optional<std::string> reason;
};

SourceText read_ignore_source(const fs::path& path, std::size_t limit) {
  const std::string file = util::utf8_lossy(path.filename().string());
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {std::nullopt, fmt::format("could not read {} ({})", file, util::os_error_text(errno))};
  }
  const std::string not_plain = fmt::format(
      "a {} on its way is a link or not a plain file, so what it ignores cannot be known", file);
  const std::string too_big =
      fmt::format("a {} on its way is bigger than {} KB, so what it ignores cannot be known", file,
                  limit / 1024);
  if (!S_ISREG(info.st_mode)) return {std::nullopt, not_plain};
  if (static_cast<std::uint64_t>(info.st_size) > limit) return {std::nullopt, too_big};
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const auto unreadable = [&] {
    return SourceText{std::nullopt, fmt::format("a {} on its way could not be read ({}), so what "
                                                "it ignores cannot be known",
                                                file, util::os_error_text(errno))};
  };
  if (fd.get() < 0) return unreadable();
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return unreadable();
  if (!S_ISREG(opened.st_mode)) return {std::nullopt, not_plain};
  std::string bytes;
  if (!read_up_to(fd.get(), limit, bytes)) return unreadable();
  if (bytes.size() > limit) return {std::nullopt, too_big};
  return {util::utf8_lossy(bytes), std::nullopt};
}

// A settings or global excludes file: its text, or nothing for any trouble at all.
std::optional<std::string> read_quiet_text(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  if (!read_up_to(fd.get(), kSettingsLimit, bytes) || bytes.size() > kSettingsLimit)
    return std::nullopt;
  return util::utf8_lossy(bytes);
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A path a git pointer names: absolute as it is, else below the folder.
std::optional<fs::path> resolve_git_pointer(const fs::path& folder, std::string_view text) {
  if (text.empty()) return std::nullopt;
  const fs::path given(text);
  return given.is_absolute() ? given : folder / given;
}

// --- patterns ------------------------------------------------------------------------------

struct Pattern {
  std::shared_ptr<const re2::RE2> regex;
  bool negate = false;
  bool folder_only = false;
};

enum class Verdict { none, ignore, whitelist };

// One glob character class "[...]" starting at `i` (the "["), as a regular expression class;
// none when it does not close.
std::optional<std::string> glob_class(std::string_view glob, std::size_t& i) {
  std::size_t j = i + 1;
  std::string out = "[";
  if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) {
    out += '^';
    ++j;
  }
  bool first = true;
  for (; j < glob.size(); ++j, first = false) {
    const char c = glob[j];
    if (c == ']' && !first) {
      i = j;
      out += ']';
      return out;
    }
    if (c == '\\' && j + 1 < glob.size()) {
      out += '\\';
      out += glob[++j];
      continue;
    }
    if (c == '\\' || c == '[' || c == ']' || c == '^') out += '\\';
    out += c;
  }
  return std::nullopt;
}

// The body of a glob as a regular expression: "*" and "?" stay inside one component, "**"
// between separators crosses any number of them.
std::string glob_regex(std::string_view glob) {
  std::string out;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '\\') {
      if (i + 1 < glob.size()) ++i;
      out += re2::RE2::QuoteMeta(std::string_view(&glob[i], 1));
      continue;
    }
    if (c == '*') {
      std::size_t stars = 1;
      while (i + stars < glob.size() && glob[i + stars] == '*') ++stars;
      const bool at_start = i == 0 || glob[i - 1] == '/';
      const std::size_t after = i + stars;
      if (stars >= 2 && at_start && (after == glob.size() || glob[after] == '/')) {
        if (after == glob.size()) {
          out += ".*";
        } else {
          out += "(?:.*/)?";
          ++i;  // the separator belongs to the group
        }
      } else {
        out += "[^/]*";
      }
      i += stars - 1;
      continue;
    }
    if (c == '?') {
      out += "[^/]";
      continue;
    }
    if (c == '[') {
      std::size_t end = i;
      if (auto cls = glob_class(glob, end)) {
        out += *cls;
        i = end;
        continue;
      }
    }
    out += re2::RE2::QuoteMeta(std::string_view(&glob[i], 1));
  }
  return out;
}

// One line of an ignore file as a pattern; none for a blank line, a comment or a line that is
// not a valid pattern.
std::optional<Pattern> parse_pattern(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Trailing blanks do not count unless escaped.
  while (!line.empty() && line.back() == ' ' &&
         !(line.size() >= 2 && line[line.size() - 2] == '\\'))
    line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return std::nullopt;
  Pattern pattern;
  if (line.front() == '!') {
    pattern.negate = true;
    line.remove_prefix(1);
  } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    pattern.folder_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  const bool anchored = line.find('/') != std::string_view::npos;
  if (line.front() == '/') line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  std::string expression = anchored ? "^" : "^(?:.*/)?";
  expression += glob_regex(line);
  expression += '$';
  re2::RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  options.set_dot_nl(true);
  auto regex = std::make_shared<re2::RE2>(expression, options);
  if (!regex->ok()) return std::nullopt;
  pattern.regex = std::move(regex);
  return pattern;
}

// The patterns of some ignore texts, rooted at one folder: the last matching pattern decides.
class IgnoreMatcher {
 public:
  IgnoreMatcher() = default;
  IgnoreMatcher(fs::path root, const std::vector<std::string>& texts) : root_(std::move(root)) {
    for (const std::string& text : texts) {
      for (std::string_view rest = text;;) {
        const std::size_t end = rest.find('\n');
        if (auto pattern = parse_pattern(rest.substr(0, end))) patterns_.push_back(*pattern);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
  }
  bool empty() const { return patterns_.empty(); }
  const fs::path& root() const { return root_; }

  /// `relative`: the path below the root, components joined by "/".
  Verdict match(const std::string& relative, bool is_folder) const {
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
      if (it->folder_only && !is_folder) continue;
      if (re2::RE2::FullMatch(relative, *it->regex))
        return it->negate ? Verdict::whitelist : Verdict::ignore;
    }
    return Verdict::none;
  }

 private:
  fs::path root_;
  std::vector<Pattern> patterns_;
};

// --- git settings ----------------------------------------------------------------------------

// The last core.excludesFile of a settings text.
void scan_excludes_setting(std::string_view text, std::optional<std::string>& setting) {
  bool in_core = false;
  for (std::string_view rest = text;;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim_white_space(line);
    if (line.starts_with('[')) {
      const std::size_t close = line.find(']');
      const std::string_view name = util::trim_white_space(
          line.substr(1, close == std::string_view::npos ? close : close - 1));
      in_core = util::ascii_lower(name) == "core";
    } else if (in_core) {
      const std::size_t equals = line.find('=');
      if (equals != std::string_view::npos &&
          util::ascii_lower(util::trim_white_space(line.substr(0, equals))) == "excludesfile") {
        std::string_view value = util::trim_white_space(line.substr(equals + 1));
        if (value.starts_with('"')) {
          value.remove_prefix(1);
          value = value.substr(0, value.find('"'));
        } else {
          value = util::trim_white_space(value.substr(0, value.find_first_of(";#")));
        }
        setting = std::string(value);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

std::optional<fs::path> global_excludes_file(const UploadGuardLocations& guard,
                                             const std::vector<fs::path>& git_folders) {
  std::vector<fs::path> settings;
  if (guard.system_git_config) settings.push_back(*guard.system_git_config);
  if (guard.xdg_config_home) {
    settings.push_back(*guard.xdg_config_home / "git" / "config");
  } else if (guard.home) {
    settings.push_back(*guard.home / ".config" / "git" / "config");
  }
  if (guard.home) settings.push_back(*guard.home / ".gitconfig");
  for (const fs::path& git : git_folders) settings.push_back(git / "config");
  std::optional<std::string> setting;
  for (const fs::path& file : settings) {
    if (auto text = read_quiet_text(file)) scan_excludes_setting(*text, setting);
  }
  if (!setting) {
    if (guard.xdg_config_home) return *guard.xdg_config_home / "git" / "ignore";
    if (guard.home) return *guard.home / ".config" / "git" / "ignore";
    return std::nullopt;
  }
  if (setting->starts_with("~/")) {
    if (!guard.home) return std::nullopt;
    return *guard.home / setting->substr(2);
  }
  const fs::path given(*setting);
  if (given.is_absolute()) return given;
  return std::nullopt;
}

// --- the repository --------------------------------------------------------------------------

struct Repository {
  fs::path root;
  std::vector<fs::path> git_folders;
};

constexpr std::string_view kGitUnreadable =
    "its .git could not be read, so what the repository ignores cannot be known";
constexpr std::string_view kGitNotDescribed =
    "its .git is a link or a file git's `gitdir:` does not describe, so what the repository "
    "ignores cannot be known";

// The repository that holds `folder`: found, none, or the reason its .git cannot be used (only
// for a .git of the folder itself; one further up that cannot be used is passed over).
Result<std::optional<Repository>> find_repository(const fs::path& folder) {
  for (fs::path dir = folder;; dir = dir.parent_path()) {
    const bool own = dir == folder;
    const fs::path git = dir / ".git";
    struct stat info {};
    if (::lstat(git.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR && own) return fail(std::string(kGitUnreadable));
    } else if (S_ISLNK(info.st_mode)) {
      if (own) return fail(std::string(kGitNotDescribed));
    } else if (S_ISDIR(info.st_mode)) {
      return Repository{dir, {git}};
    } else {
      const SourceText pointer = read_ignore_source(git, kPointerFileLimit);
      const std::string_view line = pointer.text ? first_line(*pointer.text) : std::string_view();
      std::optional<fs::path> target;
      if (line.size() >= 7 && line.starts_with("gitdir:"))
        target = resolve_git_pointer(dir, util::trim_white_space(line.substr(7)));
      if (target) {
        Repository repository{dir, {*target}};
        const SourceText common = read_ignore_source(*target / "commondir", kPointerFileLimit);
        if (common.text) {
          if (auto shared =
                  resolve_git_pointer(*target, util::trim_white_space(first_line(*common.text))))
            repository.git_folders.push_back(*shared);
        }
        return repository;
      }
      if (own) return fail(std::string(kGitNotDescribed));
    }
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

Result<bool> check_ignore_rules(const fs::path& folder, const std::vector<std::string>& components,
                                const UploadGuardLocations& guard) {
  auto repository = find_repository(folder);
  if (!repository) return fail(std::move(repository.error()));
  const fs::path base = *repository ? (*repository)->root : folder;
  // The repository's root holds the folder, so the folder lies below it.
  std::vector<std::string> entries = path_under(folder, base).value_or(std::vector<std::string>{});
  const std::size_t folder_depth = entries.size();
  entries.insert(entries.end(), components.begin(), components.end());

  // The .gitignore of every folder from the base down to the file's own folder.
  std::vector<IgnoreMatcher> folder_matchers;
  fs::path dir = base;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k > 0) dir /= entries[k - 1];
    const SourceText source = read_ignore_source(dir / ".gitignore", kIgnoreFileLimit);
    if (source.reason) return fail(*source.reason);
    folder_matchers.emplace_back(
        dir, source.text ? std::vector<std::string>{*source.text} : std::vector<std::string>{});
  }
  std::vector<std::string> excludes;
  const std::vector<fs::path> git_folders =
      *repository ? (*repository)->git_folders : std::vector<fs::path>{};
  for (const fs::path& git : git_folders) {
    const SourceText source = read_ignore_source(git / "info" / "exclude", kIgnoreFileLimit);
    if (source.reason) return fail(*source.reason);
    if (source.text) excludes.push_back(*source.text);
  }
  const IgnoreMatcher exclude_matcher(base, excludes);
  std::vector<std::string> global;
  if (auto file = global_excludes_file(guard, git_folders)) {
    if (auto text = read_quiet_text(*file)) global.push_back(*text);
  }
  const IgnoreMatcher global_matcher(base, global);

  // Folders on the way are judged before the file: once a folder is ignored, nothing inside it
  // can be whitelisted back.
  for (std::size_t c = folder_depth; c < entries.size(); ++c) {
    const bool is_folder = c + 1 < entries.size();
    Verdict verdict = Verdict::none;
    for (std::size_t k = c + 1; k-- > 0 && verdict == Verdict::none;) {
      if (!folder_matchers[k].empty())
        verdict = folder_matchers[k].match(joined(entries, k, c + 1), is_folder);
    }
    if (verdict == Verdict::none && !exclude_matcher.empty())
      verdict = exclude_matcher.match(joined(entries, 0, c + 1), is_folder);
    if (verdict == Verdict::none && !global_matcher.empty())
      verdict = global_matcher.match(joined(entries, 0, c + 1), is_folder);
    if (verdict == Verdict::ignore) return true;
  }
  return false;
}

}  // namespace velkor::upload
