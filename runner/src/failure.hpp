#pragma once
// A failure that ends a command: what to tell the user, what they might do, the exit code and
// the kind of failure, which the run's end event names.
#include <cstdint>
#include <optional>
#include <string>

namespace velkor::runner {

struct RunFailure {
  /// What went wrong, as the run's end event names it; set where the failure is made, so that
  /// nothing reads the kind back out of the words (a path or an argument may quote anything).
  enum class Kind : std::uint8_t {
    usage,   ///< the command line or the project's files outside the configuration
    config,  ///< the project's .velkor/config.json (its reading, its envs, its collections)
    engine,  ///< the browser could not be started or reached
  };

  std::string message;              ///< one sentence, starting in lower case
  std::optional<std::string> hint;  ///< a suggestion of what to do
  std::uint8_t exit_code = 2;       ///< 2 usage or configuration, 3 engine, 1 guide export
  Kind kind = Kind::usage;
  bool operator==(const RunFailure&) const = default;
};

/// A usage failure (exit code 2): an argument, a path, a saved test's file.
inline RunFailure usage_failure(std::string message, std::optional<std::string> hint = {}) {
  return RunFailure{std::move(message), std::move(hint), 2, RunFailure::Kind::usage};
}

/// A configuration failure (exit code 2): what .velkor/config.json says or fails to say.
inline RunFailure config_failure(std::string message, std::optional<std::string> hint = {}) {
  return RunFailure{std::move(message), std::move(hint), 2, RunFailure::Kind::config};
}

}  // namespace velkor::runner
