/*
 * Funnels both folder lists through one filter into a shared vector. The client's folders go in
 * first, so a folder named by both keeps the client's origin and allow_ignored flag.
 */
#include "project/roots.hpp"

#include <system_error>

namespace velkor::project {
namespace {

void merge_into(std::vector<ProjectRoot>& known, const std::vector<FolderRoot>& folders,
                const char* origin) {
  for (const FolderRoot& folder : folders) {
    std::error_code error;
    // symlink_status does not follow a final link, so a link to a folder fails the folder test
    // below.
    const auto status = std::filesystem::symlink_status(folder.path, error);
    if (error || !std::filesystem::is_directory(status)) continue;
    std::filesystem::path canonical = std::filesystem::canonical(folder.path, error);
    if (error) continue;
    bool listed = false;
    for (const ProjectRoot& root : known) listed = listed || root.root == canonical;
    if (!listed) known.push_back({std::move(canonical), folder.allow_ignored, origin});
  }
}

}  // namespace

std::vector<ProjectRoot> merge_project_roots(const std::vector<FolderRoot>& client,
                                             const std::vector<FolderRoot>& user) {
  std::vector<ProjectRoot> known;
  merge_into(known, client, "mcp");
  merge_into(known, user, "user");
  return known;
}

}  // namespace velkor::project
