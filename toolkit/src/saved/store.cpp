#include "saved/store.hpp"

#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "project/config.hpp"
#include "runs/run_folders.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::saved {
namespace fs = std::filesystem;
namespace {

// Unicode White_Space, which is what "optional white space" means in a test's source.
#define VELKOR_WS R"re([\pZ\t\n\x0b\f\r\x{85}]*)re"

// A quoted name: exactly one of its three groups takes part in a match. Its length is bounded
// by the caller, not by a counted repetition, which would multiply the compiled program (and
// the time to compile it, paid by every listing) by the bound.
#define VELKOR_QUOTED R"re((?:'([^'\n]*)'|"([^"\n]*)"|`([^`\n$]*)`))re"

const RE2& credential_pattern() {
  static const RE2 re(R"re(credential)re" VELKOR_WS R"re((?::|\())re" VELKOR_WS VELKOR_QUOTED);
  return re;
}

const RE2& step_pattern() {
  static const RE2 re(R"re(velkor\.step\()re" VELKOR_WS VELKOR_QUOTED);
  return re;
}

#undef VELKOR_QUOTED
#undef VELKOR_WS

// A call written in a test's source: a literal opening, then what its pattern reads.
struct QuotedCall {
  std::string_view opening;  ///< every match starts with this text
  const RE2& (*pattern)();
  std::size_t min_chars, max_chars;  ///< bounds of the quoted name, in characters
};

constexpr QuotedCall credential_call{"credential", credential_pattern, 1, 80};
constexpr QuotedCall step_call{"velkor.step(", step_pattern, 0, 120};

// Calls `take` with the quoted name of every match, left to right, until it returns false.
// The search looks for the literal opening and tries the pattern anchored there: a source
// without the opening never compiles the pattern, and an anchored match needs no backward
// scan. A name out of bounds is no match, and the search goes on after the opening's start.
template <class Take>
void for_each_quoted(const QuotedCall& call, std::string_view source, Take take) {
  re2::StringPiece groups[4];
  const re2::StringPiece text(source.data(), source.size());
  for (std::size_t pos = source.find(call.opening); pos != std::string_view::npos;
       pos = source.find(call.opening, pos)) {
    const RE2& re = call.pattern();
    if (!re.ok()) return;
    if (!re.Match(text, pos, source.size(), RE2::ANCHOR_START, groups, 4)) {
      ++pos;
      continue;
    }
    std::string_view name;
    for (int g = 1; g <= 3; ++g)
      if (groups[g].data() != nullptr) name = std::string_view(groups[g].data(), groups[g].size());
    const std::size_t chars = util::scalar_count(name);
    if (chars < call.min_chars || chars > call.max_chars) {
      ++pos;
      continue;
    }
    if (!take(std::string(name))) return;
    pos += groups[0].size();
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

Result<SavedTest> load_saved_test(const fs::path& folder, std::string_view id) {
  if (!is_saved_test_id(id))
    return fail(
        "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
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
    const std::function<bool(const std::string& id)>& test_loads) {
  for (const auto& [id, collection] : config.collections) {
    std::string missing;
    for (const auto& test : collection.tests)
      if (!test_loads(test)) missing += (missing.empty() ? "" : ", ") + test;
    if (!missing.empty())
      return "collections." + id + ".tests: no saved test " + missing +
             " in .velkor/tests/ (test_list lists them)";
  }
  for (const auto& [id, settings] : config.tests)
    if (!test_loads(id))
      return "tests." + id + ": no saved test " + id + " in .velkor/tests/ (test_list lists them)";
  return std::nullopt;
}

}  // namespace velkor::saved
