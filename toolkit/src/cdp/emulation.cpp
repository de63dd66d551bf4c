#include "cdp/emulation.hpp"

#include <nlohmann/json.hpp>

namespace velkor::cdp {
using json = nlohmann::json;

std::string accept_language_for(const std::optional<std::string>& language) {
  if (!language) return {};
  if (*language == "en") return "en";
  return *language + ",en";
}

json locale_override_params(const std::optional<std::string>& language) {
  if (!language) return json::object();
  return {{"locale", *language}};
}

}  // namespace velkor::cdp
