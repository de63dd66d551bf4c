/*
 * Decides whether a test may act in a tab, judging by the tab's address alone. The address is
 * first sorted into blank, unknown or a site; a site is turned into an env so that the project's
 * ordinary protection rules can be asked about it. Two separate reasons can refuse: the test is
 * not approved for a protected env, or a guide language would apply translated locator names
 * there. A returned string is the refusal to show, and no value means go on.
 */
#include "testexec/protection.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/text.hpp"
#include "util/urls.hpp"

namespace velkor::testexec {
namespace {

// Looks only at the envs' own marks, which is enough for a tab whose origin is unknown, as there
// is no host to compare.
bool has_protected_env(const project::ProjectConfig& config) {
  return std::any_of(config.envs.begin(), config.envs.end(),
                     [](const auto& entry) { return entry.second.is_protected; });
}

}  // namespace

TabOrigin tab_origin(std::string_view url) {
  // The match is exact: the same address with a fragment behind it is not taken as blank and goes
  // on to the parse.
  if (url == "about:blank") return BlankTab{};
  auto parsed = util::parse_url(url);
  if (!parsed) return UnknownTab{};
  // Path, query and fragment are dropped, so a tab at /cart?id=7 yields an env based on the site's
  // root. The scheme is checked on this reparsed origin, not on the tab's own URL.
  auto origin = util::parse_url(util::url_origin(*parsed) + "/");
  if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return UnknownTab{};
  project::EnvConfig env;
  env.name = "tab";
  env.base_url = std::move(*origin);
  env.is_protected = false;
  return env;
}

std::optional<std::string> guide_names_refusal(const project::ProjectConfig& config,
                                               const project::EnvConfig& env,
                                               std::string_view test_id, std::size_t names,
                                               guide::Lang lang) {
  if (names == 0 || !project::env_is_protected(config, env)) return std::nullopt;
  return fmt::format(
      "{} translates locator names (\"names\" in its guide.json) for {}, which can change what a "
      "test clicks, so it does not run with a language on the protected env {} ({}): names are "
      "never applied there. Run it on an unprotected env, or remove the names and locate by "
      "data-testid or stable ids",
      test_id, guide::lang_code(lang), util::json_quote_string(env.name),
      util::url_origin(env.base_url));
}

std::optional<std::string> check_tab_protection(const project::ProjectConfig& config,
                                                std::string_view url, std::string_view test_id,
                                                bool approved, project::ReadOnlyState state,
                                                std::size_t guide_names,
                                                std::optional<guide::Lang> lang) {
  const TabOrigin where = tab_origin(url);
  if (std::holds_alternative<BlankTab>(where)) return std::nullopt;
  // Names count only together with a language: three names without a language, or a language with
  // no names, leave this false.
  const bool names_apply = lang.has_value() && guide_names > 0;
  if (std::holds_alternative<UnknownTab>(where)) {
    // An origin that cannot be told is refused because it might be a protected one; in a
    // project that protects none it cannot be.
    if (!has_protected_env(config)) return std::nullopt;
    // Approval is asked first, so a test that is unapproved and also has names is told about
    // readOnly only.
    if (!approved) {
      return fmt::format(
          "test {} is not marked readOnly and the tab's origin cannot be determined, so it may be "
          "a protected one: open a web page of the env in the tab, or omit tabId so Velkor opens "
          "one",
          test_id);
    }
    if (!names_apply) return std::nullopt;
    return fmt::format(
        "{} translates locator names, which are never applied on a protected env, and the tab's "
        "origin cannot be determined: open a web page of the env in the tab, or omit tabId",
        test_id);
  }
  // Blank and unknown have both returned above, so the variant holds an env here and std::get
  // cannot throw.
  const auto& env = std::get<project::EnvConfig>(where);
  const std::string origin = util::url_origin(env.base_url);
  // The approval refusal goes before the names refusal; at most one of them is reported.
  if (auto refusal = project::protected_env_refusal(config, env, test_id, approved, state)) {
    return fmt::format("{} (the tab is on {})", *refusal, origin);
  }
  if (names_apply) {
    // names_apply implies that lang holds a value, which is what permits the dereference.
    if (auto refusal = guide_names_refusal(config, env, test_id, guide_names, *lang)) {
      return fmt::format("{} (the tab is on {})", *refusal, origin);
    }
  }
  return std::nullopt;
}

}  // namespace velkor::testexec
