#pragma once
// The private per-user folder where the command line keeps what outlives one run: the test
// runs, the test history and the collection runs. It is never a shared temporary folder, since
// other users of the machine could read the evidence there or plant files in it.
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace velkor::util {

/// `$XDG_STATE_HOME/velkor-test` when the variable holds an absolute path, else
/// `$HOME/.local/state/velkor-test`. Missing folders are created with mode 0700; the folder
/// itself is refused when it is a symbolic link, not a folder, or owned by another user, and a
/// looser mode is tightened to 0700.
Result<std::filesystem::path> private_state_dir(const std::optional<std::string>& xdg_state_home,
                                                const std::optional<std::string>& home);

/// The same for this process's environment.
Result<std::filesystem::path> private_state_dir();

}  // namespace velkor::util
