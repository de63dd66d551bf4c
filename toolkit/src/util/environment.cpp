/*
 * Looks up single environment variables, with an empty one counting as unset, and builds an edited
 * copy of the whole environment without changing the process's own.
 */
#include "util/environment.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/text.hpp"

extern char** environ;

namespace velkor::util {

std::optional<std::string> env_value(std::string_view name) {
  auto value = env_bytes(name);
  // Invalid UTF-8 also reads as unset here; env_bytes still returns it.
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> env_bytes(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    std::span<const std::string_view> removed) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // Inherited entries that `set` replaces go too: PATH=/a with PATH set to /b leaves only
    // PATH=/b. A name in both lists is still added below.
    const bool dropped =
        std::find(removed.begin(), removed.end(), name) != removed.end() ||
        std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; });
    if (!dropped) env.emplace_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

}  // namespace velkor::util
