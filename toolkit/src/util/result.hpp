#pragma once
// Failures are values: an operation returns its result or the message that says why not.
#include <expected>
#include <string>

namespace velkor {

template <class T>
using Result = std::expected<T, std::string>;

/// Shorthand for returning a failure message from a function that yields Result<T>.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace velkor
