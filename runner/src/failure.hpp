#pragma once
// A failure that ends a command: what to tell the user, what they might do, and the exit code.
#include <cstdint>
#include <optional>
#include <string>

namespace velkor::cli {

struct RunFailure {
  std::string message;              ///< one sentence, starting in lower case
  std::optional<std::string> hint;  ///< a suggestion of what to do
  std::uint8_t exit_code = 2;       ///< 2 usage or configuration, 3 engine, 1 guide export
  bool operator==(const RunFailure&) const = default;
};

/// A usage or configuration failure (exit code 2).
inline RunFailure config_failure(std::string message, std::optional<std::string> hint = {}) {
  return RunFailure{std::move(message), std::move(hint), 2};
}

}  // namespace velkor::cli
