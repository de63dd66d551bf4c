#pragma once
// The DevTools Emulation parameters that make a tab speak a language.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velkor::cdp {

/// The page's user-agent query, run in the agent world.
inline constexpr const char* kUserAgentQuery = "return navigator.userAgent;";

/// The Accept-Language a language announces: "en" for exactly "en", else the language and
/// "en" as fallback ("pl,en"); empty without a language. The language is used unchanged.
std::string accept_language_for(const std::optional<std::string>& language);

/// Parameters of Emulation.setLocaleOverride: {locale} or, to withdraw it, an empty object.
nlohmann::json locale_override_params(const std::optional<std::string>& language);

}  // namespace velkor::cdp
