/*
 * Turns folder lists from two sources into one ordered list of known projects, and answers lookups
 * by walking that list from the front. The order set by merge_project_roots therefore decides the
 * default project and which project wins when several match a name or hold the same test id.
 */
#include "saved/lookup.hpp"

#include <sys/stat.h>

#include "project/config.hpp"
#include "util/fs.hpp"
#include "util/unicode.hpp"

namespace velkor::saved {
namespace fs = std::filesystem;

std::vector<ProjectRoot> merge_project_roots(const std::vector<fs::path>& client_roots,
                                             const std::vector<fs::path>& user_folders) {
  std::vector<ProjectRoot> kept;
  const auto take = [&](const fs::path& path, const char* origin) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // Linear search over what is kept so far, so the earlier entry and its origin survive a
    // duplicate.
    for (const auto& root : kept)
      if (util::same_path(root.path, path)) return;
    kept.push_back(ProjectRoot{path, origin});
  };
  // Client roots go first: a folder named by both sources is reported as "mcp".
  for (const auto& path : client_roots) take(path, "mcp");
  for (const auto& path : user_folders) take(path, "user");
  return kept;
}

Result<std::optional<ProjectRoot>> match_project(const std::vector<ProjectRoot>& known,
                                                 std::string_view text) {
  const std::string_view wanted = util::trim_white_space(text);
  if (wanted.empty()) {
    // A blank name with no known projects succeeds with an empty optional, so callers must test
    // the inner value too.
    if (known.empty()) return std::optional<ProjectRoot>{};
    return std::optional<ProjectRoot>{known.front()};
  }
  // An earlier project's configured name beats a later project's folder name.
  for (const auto& root : known) {
    if (util::same_path(root.path, fs::path(std::string(wanted))) ||
        root.path.filename().string() == wanted)
      return std::optional<ProjectRoot>{root};
    // A project whose configuration does not read is only passed over here: the caller asked
    // for a name, not for that project's health.
    auto config = project::load_project_config(root.path);
    if (config && *config && (*config)->project == wanted) return std::optional<ProjectRoot>{root};
  }
  std::string roots;
  for (const auto& root : known) roots += (roots.empty() ? "" : ", ") + root.path.string();
  return fail("no project " + util::quote_name(wanted) +
              ". Known: " + (roots.empty() ? "none" : roots) +
              ". Velkor uses your MCP client's roots that hold .velkor/ or a git repo, and folders "
              "the user added in Velkor → Settings → Developer → Projects.");
}

Result<FoundTest> find_saved_test(std::string_view id, const std::optional<fs::path>& project,
                                  const std::vector<ProjectRoot>& known) {
  if (!is_saved_test_id(id))
    return fail(
        "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
  for (const auto& root : known) {
    // A project outside the known list matches nothing, so it ends in the "no saved test" error.
    if (project && !util::same_path(root.path, *project)) continue;
    auto test = load_saved_test(saved_tests_dir(root.path), id);
    if (test) return FoundTest{std::move(*test), root.path};
  }
  return fail("no saved test " + std::string(id) + " (test_list lists them)");
}

}  // namespace velkor::saved
