#include "util/environment.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace velkor::util {

std::optional<std::string> env_value(std::string_view name) {
  auto value = env_bytes(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> env_bytes(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace velkor::util
