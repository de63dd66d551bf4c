// Language and viewport emulation of the headless host against Debian's Chromium: what the
// page measures and what the loopback server receives.
#include "fixtures/chromium_tab.hpp"

namespace velkor::host {
namespace {
using json = nlohmann::json;

class HostEmulationTest : public testing::ChromiumTabTest {
 protected:
  // The Accept-Language of the last request for the path.
  std::string accept_language_of(const std::string& target) {
    std::string found = "(none)";
    for (const auto& request : server_.requests()) {
      if (request.target != target) continue;
      const auto it = request.headers.find("accept-language");
      found = it == request.headers.end() ? "" : it->second;
    }
    return found;
  }
};

TEST_F(HostEmulationTest, LocaleSetsTheLanguageAndAcceptLanguage) {
  server_.page("/lang.html", "<html><body>lang</body></html>");
  server_.page("/probe", "ok");
  const std::string tab = open_loaded("/lang.html");
  const json engine_agent = page_value(tab, "navigator.userAgent");

  struct Case {
    std::optional<std::string> language;
    std::string accept_language;
    std::string navigator_language;
  };
  // The browser weights the announced list itself.
  const Case cases[] = {
      {"pl", "pl,en;q=0.9", "pl"}, {"en-GB", "en-GB,en;q=0.9", "en-GB"}, {"en", "en", "en"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(rt_.run(host_->set_locale(tab, c.language))) << *c.language;
    EXPECT_EQ(page_value(tab, "navigator.language"), c.navigator_language);
    EXPECT_EQ(page_value(tab, "new Intl.NumberFormat().resolvedOptions().locale"), *c.language);
    (void)rt_.run(host_->evaluate_in_page(tab, "return await (await fetch('/probe')).text();"));
    EXPECT_EQ(accept_language_of("/probe"), c.accept_language) << *c.language;
  }
  // The user agent is sent back unchanged.
  EXPECT_EQ(page_value(tab, "navigator.userAgent"), engine_agent);

  // Withdrawn: the browser's own language list again.
  ASSERT_TRUE(rt_.run(host_->set_locale(tab, std::nullopt)));
  (void)rt_.run(host_->evaluate_in_page(tab, "return await (await fetch('/probe')).text();"));
  EXPECT_NE(accept_language_of("/probe"), "en");
  EXPECT_FALSE(accept_language_of("/probe").empty());

  EXPECT_EQ(rt_.run(host_->set_locale("tab-9", "pl")).error(), "no tab tab-9");
}

TEST_F(HostEmulationTest, LocaleOnAHungPageTimesOut) {
  server_.page("/lang.html", "<html><body>lang</body></html>");
  const std::string tab = open_loaded("/lang.html");
  (void)rt_.run(host_->evaluate_in_page(tab, "setTimeout(() => { for (;;) {} }, 0); return 'x';"));
  auto hung = rt_.run(host_->set_locale(tab, "pl"));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "the page did not answer within 5 s");
}

}  // namespace
}  // namespace velkor::host
