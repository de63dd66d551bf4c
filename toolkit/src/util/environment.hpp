#pragma once
// Reading the process environment: every variable the program reads by name is read here, by
// one of two rules.
//
//   * Text (`env_value`): a credential (VELKOR_TEST_<NAME>), and every variable the engine's
//     choice, its launch and doctor read (VELKOR_CHROME, VELKOR_LIGHTPANDA,
//     VELKOR_LIGHTPANDA_ARGS, VELKOR_CHROME_NO_SANDBOX, XDG_RUNTIME_DIR, and PATH as they search
//     it for a browser).
//   * Bytes (`env_bytes`): a path or a list of paths everywhere else, which the file system takes
//     as the bytes they are (PATH as util::find_program and the ffmpeg lookup search it, HOME,
//     XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, VELKOR_DEV_DIR, VELKOR_FFMPEG,
//     VELKOR_TRACE), a number read digit by digit (VELKOR_GUIDE_ENCODE_TIMEOUT_MS), and the
//     terminal's settings (NO_COLOR, on whatever its value; TERM).
//
// Under both an empty variable reads as an unset one. Handing the environment on to a child
// program (util::spawn's `env`, git's, the browser's) copies it whole, apart from the
// variables the caller sets or removes: that is not a reading of one.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::util {

/// The value of a variable of the process environment; nothing when it is unset, empty or not
/// valid UTF-8, so that an empty variable reads as an unset one.
std::optional<std::string> env_value(std::string_view name);

/// The value's bytes as the process holds them, UTF-8 or not; nothing when it is unset or
/// empty.
std::optional<std::string> env_bytes(std::string_view name);

/// The process environment for a child program ("NAME=value" each, as `util::spawn` takes it):
/// every variable of this process but those named in `removed` and those `set` names, then
/// `set`'s own, in its order.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    std::span<const std::string_view> removed = {});

}  // namespace velkor::util
