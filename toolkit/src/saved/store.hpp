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
};

/// 1 to 48 bytes of a-z, 0-9 and "-", not starting with "-".
bool is_saved_test_id(std::string_view id);

/// `<root>/.velkor/tests`; no file access.
std::filesystem::path saved_tests_dir(const std::filesystem::path& root);

/// Loads `<folder>/<id>.velkor.js`; a message for a bad id, a missing file, a folder, a link,
/// an unreadable file or a bad header.
Result<SavedTest> load_saved_test(const std::filesystem::path& folder, std::string_view id);

/// The credential names a source refers to, each once, in order of first use.
std::vector<std::string> script_credential_refs(std::string_view source);

/// The step names a source declares, in order, repeats included, at most `limit`.
std::vector<std::string> saved_test_step_names(std::string_view source, std::size_t limit);

/// The first collection or `tests` entry of the configuration that names a saved test that
/// does not load; nothing when every one exists.
std::optional<std::string> check_config_test_refs(const project::ProjectConfig& config,
                                                  const std::filesystem::path& root);

/// As above, with whether a saved test of that id loads answered by `test_loads` (for a caller
/// that has already read every test).
std::optional<std::string> check_config_test_refs(
    const project::ProjectConfig& config,
    const std::function<bool(const std::string& id)>& test_loads);

}  // namespace velkor::saved
