#pragma once
// Which project folders the saved-test tools may touch, and finding a saved test by its id
// among them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "saved/store.hpp"
#include "util/result.hpp"

namespace velkor::saved {

/// One known project folder, as its source gave it.
struct ProjectRoot {
  std::filesystem::path path;  ///< not made canonical
  std::string origin;          ///< "mcp" (a client's root) or "user" (added by the user)
  bool operator==(const ProjectRoot&) const = default;
};

/// A saved test found among the known projects, with the root of the project that holds it.
struct FoundTest {
  SavedTest test;
  std::optional<std::filesystem::path> root;
};

/// The client's roots ("mcp"), then the user's folders ("user"): each kept when it is an
/// existing folder (links followed) and not the same place as one kept before. Touches the
/// file system; never fails.
std::vector<ProjectRoot> merge_project_roots(
    const std::vector<std::filesystem::path>& client_roots,
    const std::vector<std::filesystem::path>& user_folders);

/// The first known project whose root is the same place as `text`, whose folder name is
/// `text`, or whose configuration names the project `text` (tried in that order for each
/// project before the next); `text` is trimmed, and a blank one picks the first project.
/// Refused: "no project {text}. Known: {roots}. …". Reads configurations; blocking.
Result<std::optional<ProjectRoot>> match_project(const std::vector<ProjectRoot>& known,
                                                 std::string_view text);

/// Loads test `id` from the first of the known projects that holds it (only the projects at
/// `project` when one is given). A file that does not load is passed over. Errors: the id
/// message, or "no saved test {id} (test_list lists them)". Blocking.
Result<FoundTest> find_saved_test(std::string_view id,
                                  const std::optional<std::filesystem::path>& project,
                                  const std::vector<ProjectRoot>& known);

}  // namespace velkor::saved
