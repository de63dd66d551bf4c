// What a tab's address says about acting in it: a blank page is never refused, a site is
// refused only as a protected env, and an address that says nowhere (unread, another scheme) is
// refused to a test that is not approved, and only in a project that protects an env.
#include <gtest/gtest.h>

#include "project/config.hpp"
#include "testexec/protection.hpp"

namespace velkor::testexec {
namespace {

project::ProjectConfig protection_config(const char* text) {
  auto config = project::parse_project_config(text);
  if (!config) throw std::runtime_error(config.error());
  return *config;
}

TEST(TabProtection, AnOriginThatCannotBeToldIsRefusedOnlyWhereAnEnvIsProtected) {
  const auto unprotected =
      protection_config(R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:3000"}}})");
  const auto guarded = protection_config(R"({"envs": {
      "local": {"baseUrl": "http://127.0.0.1:3000"},
      "live": {"baseUrl": "https://shop.example", "protected": true}}})");
  const std::string unknown_refusal =
      "test t is not marked readOnly and the tab's origin cannot be determined, so it may be a "
      "protected one: open a web page of the env in the tab, or omit tabId so Velkor opens one";
  struct Case {
    const project::ProjectConfig* config;
    const char* url;
    bool approved;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      // An address that could not be read, and one on no web origin.
      {&unprotected, "", false, std::nullopt},
      {&unprotected, "chrome-error://chromewebdata/", false, std::nullopt},
      {&guarded, "", false, unknown_refusal},
      {&guarded, "chrome-error://chromewebdata/", false, unknown_refusal},
      {&guarded, "", true, std::nullopt},
      // The common pages: blank, and the project's own site.
      {&unprotected, "about:blank", false, std::nullopt},
      {&guarded, "about:blank", false, std::nullopt},
      {&unprotected, "http://127.0.0.1:3000/cart", false, std::nullopt},
      {&guarded, "http://127.0.0.1:3000/cart", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.config == &guarded ? " (protected env)" : ""));
    const auto state = c.approved ? project::ReadOnlyState::header_not_approved
                                  : project::ReadOnlyState::not_read_only;
    EXPECT_EQ(check_tab_protection(*c.config, c.url, "t", c.approved, state, 0, std::nullopt),
              c.refusal);
  }
  // A page on the protected env's host is refused, with or without the unknown rule.
  auto live = check_tab_protection(guarded, "https://shop.example/admin", "t", false,
                                   project::ReadOnlyState::not_read_only, 0, std::nullopt);
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->ends_with(" (the tab is on https://shop.example)")) << *live;
}

}  // namespace
}  // namespace velkor::testexec
