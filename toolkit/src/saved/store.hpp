#pragma once
// A project's saved tests, `<root>/.velkor/tests/<id>.velkor.js`: the id rule, loading one
// test, and what the command line reads from a test's source.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/test_id.hpp"
#include "saved/header.hpp"
#include "util/result.hpp"

namespace velkor::project {
struct ProjectConfig;
}

namespace velkor::saved {

/// The suffix of every saved-test file name.
inline constexpr std::string_view test_file_suffix = ".velkor.js";

struct SavedTest {
  Meta meta;  ///< its `id` is always the id of the file
  std::string source;
  std::filesystem::path path;
  SourceStart start;  ///< where the source starts in the file
};

using project::is_saved_test_id;

/// `<root>/.velkor/tests`; no file access.
std::filesystem::path saved_tests_dir(const std::filesystem::path& root);

/// "{folder} is a symlink: not read" when the tests folder is a symbolic link, wherever it
/// leads; nothing for a real, absent or unexaminable folder.
std::optional<std::string> linked_tests_dir(const std::filesystem::path& folder);

/// Loads `<folder>/<id>.velkor.js`; a message for a bad id, a tests folder that is a link, a
/// missing file, a folder, a link, an unreadable file or a bad header.
Result<SavedTest> load_saved_test(const std::filesystem::path& folder, std::string_view id);

/// The saved tests of a folder, newest `updatedAt` first and by id among equals. Only the first
/// 500 entries with a test's file name are looked at; one that does not load is left out. A
/// folder that cannot be listed, or that is a symbolic link, gives none.
std::vector<SavedTest> list_saved_tests(const std::filesystem::path& folder);

/// The most file names a listing looks at.
inline constexpr std::size_t saved_test_listing_limit = 500;

/// Whether anything has the file name of test `id` in the folder (false for a bad id).
bool saved_test_file_exists(const std::filesystem::path& folder, std::string_view id);

/// The id for a new test called `name`: its slug, else the slug with "-2" … "-999", the first
/// that no folder of the list holds; the slug itself when all are taken.
std::string unique_saved_test_id(std::string_view name,
                                 const std::vector<std::filesystem::path>& folders);

/// Writes `<folder>/<meta.id>.velkor.js` whole, creating the folder, and answers its path.
/// Without `replace` an existing entry of that name is never replaced, even by a save that
/// races this one; saves of one file in this process take turns. Refuses a folder that is a
/// symbolic link. A refused or failed save leaves the old file as it was.
Result<std::filesystem::path> write_saved_test(const std::filesystem::path& folder,
                                               const Meta& meta, std::string_view source,
                                               bool replace);

/// The credential names a source refers to, each once, in order of first use.
std::vector<std::string> script_credential_refs(std::string_view source);

/// The step names a source declares, in order, repeats included, at most `limit`.
std::vector<std::string> saved_test_step_names(std::string_view source, std::size_t limit);

/// The first collection or `tests` entry of the configuration that names a saved test that
/// does not load; nothing when every one exists.
std::optional<std::string> check_config_test_refs(const project::ProjectConfig& config,
                                                  const std::filesystem::path& root);

/// As above, with whether a saved test of that id loads answered by `test_loads` (for a caller
/// that has already read every test), and the text naming `lister`, what lists the saved tests
/// where the text is read: the tool "test_list" for an agent, "velkor-test list" on the command
/// line.
std::optional<std::string> check_config_test_refs(
    const project::ProjectConfig& config,
    const std::function<bool(const std::string& id)>& test_loads,
    std::string_view lister = "test_list");

}  // namespace velkor::saved
