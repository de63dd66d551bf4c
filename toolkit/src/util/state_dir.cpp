/*
 * Picks a base folder from two optional paths, creates what is missing below it, then checks the
 * last folder before handing out its path. The checks come after creation because an existing
 * folder passes creation unexamined. Failures come back as errors with the path in their text.
 */
#include "util/state_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/environment.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::util {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "velkor-test";

std::string shown(const fs::path& path) {
  return utf8_lossy(path.native());
}

// Creates each missing folder of the path, private to the user.
Result<void> create_private_folders(const fs::path& path) {
  fs::path current;
  for (const fs::path& part : path) {
    current /= part;
    // For /home/u/.local/state this tries "/", "/home", "/home/u" and so on. EEXIST also covers a
    // plain file: in mid-path the next mkdir fails, at the end the caller's S_ISDIR test does.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("could not create " + shown(current) + ": " + os_error_text(errno));
    }
  }
  return {};
}

}  // namespace

Result<fs::path> private_state_dir(const std::optional<std::string>& xdg_state_home,
                                   const std::optional<std::string>& home) {
  fs::path base;
  // An empty or relative value counts as unset and falls through to `home`.
  if (xdg_state_home && fs::path(*xdg_state_home).is_absolute()) {
    base = *xdg_state_home;
  } else if (home && fs::path(*home).is_absolute()) {
    base = fs::path(*home) / ".local" / "state";
  } else {
    return fail("no folder for velkor-test's own files: set XDG_STATE_HOME or HOME");
  }
  const fs::path folder = base / kFolderName;
  if (auto made = create_private_folders(folder); !made) return fail(made.error());
  struct stat st {};
  // lstat reads a link itself; stat would follow it and the link test below could never match.
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail("could not read " + shown(folder) + ": " + os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    return fail(shown(folder) +
                " is a symbolic link: velkor-test keeps its runs and history only "
                "in a real folder of its own");
  }
  if (!S_ISDIR(st.st_mode)) return fail(shown(folder) + " is not a folder");
  if (st.st_uid != ::geteuid()) {
    return fail(shown(folder) +
                " belongs to another user: velkor-test keeps its runs and history "
                "only in a folder of your own");
  }
  // 0755 & 077 is 055, so chmod runs; 0700 gives 0 and skips it. chmod follows links, hence the
  // earlier refusal.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("could not make " + shown(folder) + " private: " + os_error_text(errno));
  }
  return folder;
}

Result<fs::path> private_state_dir() {
  return private_state_dir(env_bytes("XDG_STATE_HOME"), env_bytes("HOME"));
}

}  // namespace velkor::util
