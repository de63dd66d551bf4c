#include "util/environment.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace velkor::util {

std::optional<std::string> env_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace velkor::util
