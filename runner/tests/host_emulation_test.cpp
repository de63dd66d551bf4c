// Language and viewport emulation of the headless host against Debian's Chromium: what the
// page measures and what the loopback server receives.
#include "fixtures/chromium_tab.hpp"
#include "json/value_fwd.hpp"
#include "layout/viewport.hpp"

namespace velkor::host {
namespace {

// The tests here check one setting from two sides: what scripts in the tab read, and which header
// the loopback server received. The helper below covers the second side; page_value covers the
// first.
class HostEmulationTest : public testing::ChromiumTabTest {
 protected:
  // The Accept-Language of the last request for the path.
  std::string accept_language_of(const std::string& target) {
    // Three outcomes stay distinct: "(none)" when the path was never requested, an empty string
    // when a request came without the header, otherwise the header's value. The loop runs to the
    // end on purpose, so a later request for the same path replaces an earlier one; tests that
    // fetch /probe repeatedly rely on that.
    std::string found = "(none)";
    for (const auto& request : server_.requests()) {
      if (request.target != target) continue;
      const auto it = request.headers.find("accept-language");
      found = it == request.headers.end() ? "" : it->second;
    }
    return found;
  }
};

// One tab passes through all presets, then a page without a viewport declaration, then a reset, so
// each step also shows that the state left by the step before is replaced or kept as expected.
TEST_F(HostEmulationTest, PresetsAreAppliedMeasuredAndReset) {
  using model::EmulationState;
  // A mobile page declares its layout width; without it the engine lays out at 980 px.
  server_.page("/view.html",
               "<!doctype html><html><head><meta name=\"viewport\" "
               "content=\"width=device-width\"></head><body>view</body></html>");
  server_.page("/plain.html", "<!doctype html><html><body>plain</body></html>");
  const std::string tab = open_loaded("/view.html");
  // The order of this array fixes the indices used below: view[0] is the width, view[3] the touch
  // points, view[4] the user agent.
  const std::string probe =
      "[innerWidth, innerHeight, devicePixelRatio, navigator.maxTouchPoints, navigator.userAgent]";
  // Read before any emulation, since it is the baseline that the reset is compared with at the
  // end.
  const json::Value engine_view = page_value(tab, probe);
  ASSERT_TRUE(engine_view.is_array());

  // "mobile" has to come first: every pass expects its user agent in view[4], and with another
  // preset in front nothing would have set it yet.
  for (const char* name : {"mobile", "tablet", "desktop"}) {
    const model::ViewportSpec spec = project::viewport_preset(name).value();
    auto emulation = rt_.run(host_->emulate_viewport(tab, spec));
    ASSERT_TRUE(emulation) << name << ": " << emulation.error().text();
    EXPECT_EQ(emulation->size, EmulationState::emulated) << name;
    EXPECT_EQ(emulation->dpr, EmulationState::emulated) << name;
    EXPECT_EQ(emulation->touch, EmulationState::emulated) << name;
    EXPECT_TRUE(emulation->notes.empty()) << name;
    // The answer mentions a user agent only when the preset names one, even though the page may
    // still show the agent of an earlier preset.
    EXPECT_EQ(emulation->userAgent.has_value(), spec.userAgent.has_value()) << name;
    EXPECT_EQ(emulation->measured, (model::Measured{spec.width, spec.height, spec.dpr})) << name;

    const json::Value view = page_value(tab, probe);
    EXPECT_EQ(view[0], spec.width) << name;
    EXPECT_EQ(view[1], spec.height) << name;
    EXPECT_EQ(view[2], spec.dpr) << name;
    // A preset with touch gives 5 touch points, one without gives 0, so a change to a preset
    // without touch must also clear the earlier value.
    EXPECT_EQ(view[3], spec.touch ? 5 : 0) << name;
    // The mobile agent stays in force until a reset: the presets after it name none.
    EXPECT_EQ(view[4], *project::viewport_preset("mobile")->userAgent) << name;

    auto image = rt_.run(host_->capture_screenshot(tab, false));
    ASSERT_TRUE(image) << image.error().text();
    // The image is measured in device pixels: a 400 by 300 viewport at ratio 2 must give 800 by
    // 600. The cast drops any fraction, so 401 at 1.5 is expected as 601.
    EXPECT_EQ(testing::png_size(*image),
              std::pair(static_cast<std::uint32_t>(spec.width * spec.dpr),
                        static_cast<std::uint32_t>(spec.height * spec.dpr)))
        << name;
  }

  ASSERT_TRUE(rt_.run(host_->emulate_viewport(tab, project::viewport_preset("mobile"))));
  ASSERT_TRUE(rt_.run(host_->navigate_tab(tab, NavAction::navigate(server_.url("/plain.html")))));
  wait_loaded(tab, "/plain.html");
  // Asked again after the navigation because the measurement belongs to the document now loaded;
  // the same preset that measured its own width on /view.html gives 980 here.
  auto plain = rt_.run(host_->emulate_viewport(tab, project::viewport_preset("mobile")));
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->measured->width, 980u);

  // No viewport means a reset. The baseline was read on /view.html and the tab now shows
  // /plain.html, yet both must agree once nothing is emulated.
  auto reset = rt_.run(host_->emulate_viewport(tab, std::nullopt));
  ASSERT_TRUE(reset) << reset.error().text();
  EXPECT_EQ(reset->notes, std::vector<std::string>{"reset to the engine's own viewport"});
  EXPECT_FALSE(reset->measured);
  EXPECT_FALSE(reset->userAgent);
  // The engine's own size, ratio, touch points and user agent again.
  EXPECT_EQ(page_value(tab, probe), engine_view);

  EXPECT_EQ(rt_.run(host_->emulate_viewport("tab-9", std::nullopt)).error().text(), "no tab tab-9");
}

TEST_F(HostEmulationTest, ATabOpenedAtAViewportLoadsItsFirstDocumentAtIt) {
  using model::EmulationState;
  // The page keeps what it saw while it loaded, before any later emulation could change it.
  server_.page("/first.html",
               "<!doctype html><html><head><meta name=\"viewport\" "
               "content=\"width=device-width\"><script>window.seenAtLoad = [innerWidth, "
               "devicePixelRatio, navigator.maxTouchPoints, navigator.userAgent];</script>"
               "</head><body>first</body></html>");
  const model::ViewportSpec mobile = project::viewport_preset("mobile").value();
  // Must precede open_loaded: it affects tabs opened from here on, and the page's head script
  // records its values while the document is still being parsed.
  host_->open_tabs_at_viewport(mobile);
  const std::string tab = open_loaded("/first.html");
  EXPECT_EQ(page_value(tab, "window.seenAtLoad"),
            json::Value({mobile.width, mobile.dpr, 5, *mobile.userAgent}));
  EXPECT_EQ(host_->emulated_viewport(tab), mobile);

  // Asked for the viewport it was opened at, the host answers what it applied, measured on
  // the loaded page; any other viewport is applied as usual.
  auto emulation = rt_.run(host_->emulate_viewport(tab, mobile));
  ASSERT_TRUE(emulation) << emulation.error().text();
  EXPECT_EQ(emulation->size, EmulationState::emulated);
  EXPECT_EQ(emulation->touch, EmulationState::emulated);
  EXPECT_EQ(emulation->userAgent, EmulationState::emulated);
  EXPECT_EQ(emulation->measured, (model::Measured{mobile.width, mobile.height, mobile.dpr}));
  const model::ViewportSpec tablet = project::viewport_preset("tablet").value();
  auto resized = rt_.run(host_->emulate_viewport(tab, tablet));
  ASSERT_TRUE(resized) << resized.error().text();
  EXPECT_EQ(resized->measured, (model::Measured{tablet.width, tablet.height, tablet.dpr}));

  // Withdrawn, tabs open at the engine's own size again.
  host_->open_tabs_at_viewport(std::nullopt);
  const std::string plain = open_loaded("/first.html");
  // Only a difference is checked, because the engine's own width is not fixed by this test.
  EXPECT_NE(page_value(plain, "window.seenAtLoad[0]"), mobile.width);
  EXPECT_EQ(host_->emulated_viewport(plain), std::nullopt);
}

// The DevTools user agent override carries the agent and the accepted languages together, so
// setting one can wipe out the other. This test sets the agent first and the language second; the
// next one covers the opposite order and a reset.
TEST_F(HostEmulationTest, LocaleKeepsAnEmulatedUserAgent) {
  server_.page("/view.html", "<!doctype html><html><body>view</body></html>");
  const std::string tab = open_loaded("/view.html");
  ASSERT_TRUE(rt_.run(host_->emulate_viewport(tab, project::viewport_preset("mobile"))));
  ASSERT_TRUE(rt_.run(host_->set_locale(tab, "es")));
  EXPECT_EQ(page_value(tab, "[navigator.language, navigator.userAgent]"),
            json::Value({"es", *project::viewport_preset("mobile")->userAgent}));
}

TEST_F(HostEmulationTest, AViewportResetKeepsTheLocalesLanguage) {
  server_.page("/view.html", "<!doctype html><html><body>view</body></html>");
  server_.page("/probe", "ok");
  const std::string tab = open_loaded("/view.html");
  const json::Value engine_agent = page_value(tab, "navigator.userAgent");
  ASSERT_TRUE(rt_.run(host_->set_locale(tab, "pl")));
  ASSERT_TRUE(rt_.run(host_->emulate_viewport(tab, project::viewport_preset("mobile"))));
  ASSERT_TRUE(rt_.run(host_->emulate_viewport(tab, std::nullopt)));
  EXPECT_EQ(page_value(tab, "[navigator.language, navigator.userAgent]"),
            json::Value({"pl", engine_agent}));
  (void)rt_.run(host_->evaluate_in_page(tab, "return await (await fetch('/probe')).text();"));
  // A fetch that never reached the server would give "(none)" here, so ignoring its result above
  // cannot hide a failure.
  EXPECT_EQ(accept_language_of("/probe"), "pl,en;q=0.9");
}

TEST_F(HostEmulationTest, LocaleSetsTheLanguageAndAcceptLanguage) {
  server_.page("/lang.html", "<html><body>lang</body></html>");
  server_.page("/probe", "ok");
  const std::string tab = open_loaded("/lang.html");
  const json::Value engine_agent = page_value(tab, "navigator.userAgent");

  struct Case {
    std::optional<std::string> language;
    std::string accept_language;
    std::string navigator_language;
  };
  // The browser weights the announced list itself.
  const Case cases[] = {
      {"pl", "pl,en;q=0.9", "pl"}, {"en-GB", "en-GB,en;q=0.9", "en-GB"}, {"en", "en", "en"}};
  // All cases share one tab, so each language must also displace the one before. A language other
  // than plain English gets "en" as a fallback at weight 0.9, while "en" alone gets none.
  for (const Case& c : cases) {
    ASSERT_TRUE(rt_.run(host_->set_locale(tab, c.language))) << *c.language;
    EXPECT_EQ(page_value(tab, "navigator.language"), c.navigator_language);
    // Number and date formatting follows a locale of its own, apart from navigator.language, so
    // both are checked.
    EXPECT_EQ(page_value(tab, "new Intl.NumberFormat().resolvedOptions().locale"), *c.language);
    (void)rt_.run(host_->evaluate_in_page(tab, "return await (await fetch('/probe')).text();"));
    EXPECT_EQ(accept_language_of("/probe"), c.accept_language) << *c.language;
  }
  // The user agent is sent back unchanged.
  EXPECT_EQ(page_value(tab, "navigator.userAgent"), engine_agent);

  // Withdrawn: the browser's own language list again.
  ASSERT_TRUE(rt_.run(host_->set_locale(tab, std::nullopt)));
  (void)rt_.run(host_->evaluate_in_page(tab, "return await (await fetch('/probe')).text();"));
  // The last case left "en" as the latest header, so a locale still in force and a fetch that
  // failed would both be caught here.
  EXPECT_NE(accept_language_of("/probe"), "en");
  EXPECT_FALSE(accept_language_of("/probe").empty());

  EXPECT_EQ(rt_.run(host_->set_locale("tab-9", "pl")).error().text(), "no tab tab-9");
}

TEST_F(HostEmulationTest, LocaleOnAHungPageTimesOut) {
  server_.page("/lang.html", "<html><body>lang</body></html>");
  const std::string tab = open_loaded("/lang.html");
  // The page is hung only after it has loaded, since open_loaded needs a page that still responds.
  hang_main_thread(tab);
  auto hung = rt_.run(host_->set_locale(tab, "pl"));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "the page did not answer within 5 s");
}

}  // namespace
}  // namespace velkor::host
