#pragma once
// Protected envs seen from a tab: what a tab's address says about where it is, the refusal for
// acting in a tab that may lie on a protected env, and the refusal for translated locator names
// there. The replay's preparation asks these before a saved test runs, and the test executor's
// run guard again for every page the run reaches.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "guide/lang.hpp"
#include "project/config.hpp"

namespace velkor::testexec {

/// Where a tab is: a blank page, somewhere that cannot be told, or a site whose origin becomes an
/// ad-hoc env named "tab" (not marked protected; the protection rules still count it protected
/// when a protected env lies on its host).
struct BlankTab {};
struct UnknownTab {};
using TabOrigin = std::variant<BlankTab, UnknownTab, project::EnvConfig>;

/// "about:blank" exactly is blank; an http or https URL is its origin's env; anything else
/// (no URL, another scheme, an opaque origin) is unknown. Never fails.
TabOrigin tab_origin(std::string_view url);

/// The refusal for translated names on a protected env: none when there are no names or the env
/// is not protected.
std::optional<std::string> guide_names_refusal(const project::ProjectConfig& config,
                                               const project::EnvConfig& env,
                                               std::string_view test_id, std::size_t names,
                                               guide::Lang lang);

/// The refusal for acting in a tab at `url`: none for a blank page; for an unknown one, none in
/// a project without a protected env, else a refusal unless the test is approved (and, when
/// approved, only when a guide language with names is given); for a site, the protected-env
/// refusal or the names refusal, followed by " (the tab is on {origin})".
std::optional<std::string> check_tab_protection(const project::ProjectConfig& config,
                                                std::string_view url, std::string_view test_id,
                                                bool approved, project::ReadOnlyState state,
                                                std::size_t guide_names,
                                                std::optional<guide::Lang> lang);

}  // namespace velkor::testexec
