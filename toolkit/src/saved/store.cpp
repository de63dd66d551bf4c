#include "saved/store.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "project/config.hpp"
#include "runs/run_folders.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::saved {
namespace fs = std::filesystem;
namespace {

// A call written in a test's source: a literal opening, optional white space, for some calls
// one of a few separators and more white space, then a quoted name. White space is Unicode
// White_Space. A quoted name is '...' or "..." on one line, or `...` on one line without a
// substitution. Read by hand rather than by a regular expression: compiling one was most of the
// work a listing of a few tests did.
struct QuotedCall {
  std::string_view opening;          ///< every match starts with this text
  std::string_view separators;       ///< one of these follows the opening, unless it is empty
  std::size_t min_chars, max_chars;  ///< bounds of the quoted name, in characters
};

constexpr QuotedCall credential_call{"credential", ":(", 1, 80};
constexpr QuotedCall step_call{"velkor.step(", "", 0, 120};

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t error_len = 0;
    const std::size_t n = util::decode_scalar(text, pos, c, error_len);
    if (n == 0 || !util::is_white_space(c)) break;
    pos += n;
  }
  return pos;
}

struct QuotedName {
  std::string_view name;
  std::size_t end;  ///< just after the closing quote
};

// The quoted name that starts at `pos`, when it is one of at most `max_chars` characters. Bytes
// that are not UTF-8 end the search: they are no character of a name.
std::optional<QuotedName> read_quoted(std::string_view text, std::size_t pos,
                                      std::size_t max_chars) {
  if (pos >= text.size()) return std::nullopt;
  const char quote = text[pos];
  if (quote != '\'' && quote != '"' && quote != '`') return std::nullopt;
  const std::size_t start = pos + 1;
  std::size_t chars = 0;
  for (std::size_t i = start; i < text.size();) {
    char32_t c = 0;
    std::size_t error_len = 0;
    const std::size_t n = util::decode_scalar(text, i, c, error_len);
    if (n == 0 || c == '\n' || (quote == '`' && c == '$')) return std::nullopt;
    if (c == static_cast<unsigned char>(quote))
      return QuotedName{text.substr(start, i - start), i + 1};
    if (++chars > max_chars) return std::nullopt;
    i += n;
  }
  return std::nullopt;
}

// The quoted name of the call written at `pos` (where its opening stands), if one is.
std::optional<QuotedName> read_call(const QuotedCall& call, std::string_view text,
                                    std::size_t pos) {
  pos = skip_white_space(text, pos + call.opening.size());
  if (!call.separators.empty()) {
    if (pos >= text.size() || call.separators.find(text[pos]) == std::string_view::npos)
      return std::nullopt;
    pos = skip_white_space(text, pos + 1);
  }
  auto quoted = read_quoted(text, pos, call.max_chars);
  if (!quoted || util::scalar_count(quoted->name) < call.min_chars) return std::nullopt;
  return quoted;
}

// Calls `take` with the quoted name of every call, left to right, until it returns false. Where
// no call stands at an opening, the search goes on just after the opening's start.
template <class Take>
void for_each_quoted(const QuotedCall& call, std::string_view source, Take take) {
  for (std::size_t pos = source.find(call.opening); pos != std::string_view::npos;
       pos = source.find(call.opening, pos)) {
    const auto quoted = read_call(call, source, pos);
    if (!quoted) {
      ++pos;
      continue;
    }
    if (!take(std::string(quoted->name))) return;
    pos = quoted->end;
  }
}

// Saves of one file take turns, so that a no-replace check and its publication are never
// split by another save of the same test in this process. Entries go when nobody holds them.
std::shared_ptr<std::mutex> save_lock(const std::string& key) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::lock_guard guard(table_mutex);
  for (auto it = table.begin(); it != table.end();)
    it = it->second.expired() ? table.erase(it) : std::next(it);
  auto& slot = table[key];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

std::string already_exists(std::string_view id) {
  return "a saved test " + std::string(id) +
         " already exists: pass replace: true to overwrite it, or choose another name";
}

}  // namespace

fs::path saved_tests_dir(const fs::path& root) {
  return root / ".velkor" / "tests";
}

std::optional<std::string> linked_tests_dir(const fs::path& folder) {
  // A linked tests folder would let a project run tests from anywhere with its own envs and
  // credentials, so it is refused like a linked .velkor folder, whatever it points at.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return util::utf8_lossy(folder.native()) + " is a symlink: not read";
  return std::nullopt;
}

Result<SavedTest> load_saved_test(const fs::path& folder, std::string_view id) {
  if (!is_saved_test_id(id))
    return fail(
        "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
  if (auto refused = linked_tests_dir(folder)) return fail(std::move(*refused));
  const fs::path path = folder / (std::string(id) + std::string(test_file_suffix));
  // A pipe or device in a test's place would block the read forever, and a link could lead
  // anywhere: neither is read.
  auto read = util::read_regular_file(path, std::numeric_limits<std::uintmax_t>::max());
  if (!read) {
    switch (read.error().refusal) {
      case util::FileReadRefusal::missing:
      case util::FileReadRefusal::link:
      case util::FileReadRefusal::folder:
        return fail("no saved test " + std::string(id));
      case util::FileReadRefusal::not_regular:
        return fail("could not read " + path.string() + ": not a regular file");
      case util::FileReadRefusal::too_large:
      case util::FileReadRefusal::failed:
        break;
    }
    return fail("could not read " + path.string() + ": " + read.error().error.message());
  }
  std::string text = std::move(*read);
  if (!util::is_valid_utf8(text))
    return fail("could not read " + path.string() + ": stream did not contain valid UTF-8");
  auto parsed = parse_saved_test_header(text);
  if (!parsed) return fail(parsed.error());
  SavedTest test{std::move(parsed->meta), std::move(parsed->source), path, parsed->start};
  test.meta.id = std::string(id);
  return test;
}

std::vector<SavedTest> list_saved_tests(const fs::path& folder) {
  std::vector<SavedTest> tests;
  if (linked_tests_dir(folder)) return tests;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return tests;
  std::vector<std::string> ids;
  while (ids.size() < saved_test_listing_limit) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (!name.ends_with(test_file_suffix) || !util::is_valid_utf8(name)) continue;
    name.remove_suffix(test_file_suffix.size());
    if (is_saved_test_id(name)) ids.emplace_back(name);
  }
  ::closedir(dir);
  tests.reserve(ids.size());
  for (const auto& id : ids) {
    auto test = load_saved_test(folder, id);
    if (test) tests.push_back(std::move(*test));
  }
  std::stable_sort(tests.begin(), tests.end(), [](const SavedTest& a, const SavedTest& b) {
    if (a.meta.updated_at != b.meta.updated_at) return a.meta.updated_at > b.meta.updated_at;
    return a.meta.id < b.meta.id;
  });
  return tests;
}

bool saved_test_file_exists(const fs::path& folder, std::string_view id) {
  if (!is_saved_test_id(id)) return false;
  struct stat st {};
  const fs::path path = folder / (std::string(id) + std::string(test_file_suffix));
  return ::stat(path.c_str(), &st) == 0;
}

std::string unique_saved_test_id(std::string_view name, const std::vector<fs::path>& folders) {
  const std::string base = runs::slugify_name(name);
  const auto free = [&](const std::string& id) {
    return std::none_of(folders.begin(), folders.end(),
                        [&](const fs::path& folder) { return saved_test_file_exists(folder, id); });
  };
  if (free(base)) return base;
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (free(candidate)) return candidate;
  }
  return base;
}

Result<fs::path> write_saved_test(const fs::path& folder, const Meta& meta, std::string_view source,
                                  bool replace) {
  if (!is_saved_test_id(meta.id)) return fail("not a saved test id");
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return fail(folder.string() + " is a symlink: Velkor does not write there");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("could not create " + folder.string() + ": " + ec.message());
  const fs::path target = folder / (meta.id + std::string(test_file_suffix));
  const auto lock = save_lock(target.string());
  std::lock_guard guard(*lock);
  // A dangling link counts as taken too: a save never writes through or over a name it did
  // not mean to replace.
  if (!replace && ::lstat(target.c_str(), &st) == 0) return fail(already_exists(meta.id));
  const std::string text = render_saved_test_file(meta, source);
  const auto save_failed = [&](std::error_code error) {
    return fail("could not save " + target.string() + ": " + error.message());
  };
  // Without replace, the publication itself refuses an entry that appeared since the check
  // (another program saving the same id): the first save stays.
  if (auto error =
          util::write_file_atomic(target, text, replace ? util::Replace::yes : util::Replace::no)) {
    if (!replace && error == std::errc::file_exists) return fail(already_exists(meta.id));
    return save_failed(error);
  }
  return target;
}

std::vector<std::string> script_credential_refs(std::string_view source) {
  std::vector<std::string> names;
  for_each_quoted(credential_call, source, [&](std::string name) {
    bool seen = false;
    for (const auto& n : names) seen |= n == name;
    if (!seen) names.push_back(std::move(name));
    return true;
  });
  return names;
}

std::vector<std::string> saved_test_step_names(std::string_view source, std::size_t limit) {
  std::vector<std::string> names;
  if (limit == 0) return names;
  for_each_quoted(step_call, source, [&](std::string name) {
    names.push_back(std::move(name));
    return names.size() < limit;
  });
  return names;
}

std::optional<std::string> check_config_test_refs(const project::ProjectConfig& config,
                                                  const fs::path& root) {
  if (config.collections.empty() && config.tests.empty()) return std::nullopt;
  const fs::path dir = saved_tests_dir(root);
  // Each named test is checked by loading it, however many tests the folder holds.
  std::map<std::string, bool, std::less<>> exists;
  return check_config_test_refs(config, [&](const std::string& id) {
    auto it = exists.find(id);
    if (it == exists.end()) it = exists.emplace(id, load_saved_test(dir, id).has_value()).first;
    return it->second;
  });
}

std::optional<std::string> check_config_test_refs(
    const project::ProjectConfig& config,
    const std::function<bool(const std::string& id)>& test_loads, std::string_view lister) {
  for (const auto& [id, collection] : config.collections) {
    std::string missing;
    for (const auto& test : collection.tests)
      if (!test_loads(test)) missing += (missing.empty() ? "" : ", ") + test;
    if (!missing.empty())
      return fmt::format("collections.{}.tests: no saved test {} in .velkor/tests/ ({} lists them)",
                         id, missing, lister);
  }
  for (const auto& [id, settings] : config.tests)
    if (!test_loads(id))
      return fmt::format("tests.{}: no saved test {} in .velkor/tests/ ({} lists them)", id, id,
                         lister);
  return std::nullopt;
}

}  // namespace velkor::saved
