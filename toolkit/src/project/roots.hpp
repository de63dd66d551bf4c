#pragma once
// The project folders a session knows: those its client advertised and the one the user (in
// the command line, the run) names, merged into one list of real folders.
#include <filesystem>
#include <string>
#include <vector>

namespace velkor::project {

/// A folder as a session or the user named it, with the flag kept with it: files that the
/// folder's ignore rules match may still be uploaded from it.
struct FolderRoot {
  std::filesystem::path path;
  bool allow_ignored = false;
};

/// One known project folder.
struct ProjectRoot {
  std::filesystem::path root;  ///< canonical
  bool allow_ignored = false;
  std::string origin;  ///< "mcp" for a client's root, "user" for a folder the user added
};

/// The client's folders, then the user's: each canonicalised, kept only when it exists as a
/// folder and is not itself a symbolic link, and a folder already listed is dropped (the first
/// place wins). Reads the file system.
std::vector<ProjectRoot> merge_project_roots(const std::vector<FolderRoot>& client,
                                             const std::vector<FolderRoot>& user);

}  // namespace velkor::project
