// Screenshots of the headless host against Debian's Chromium: viewport and whole-page PNGs,
// the page height cap, region captures, the fast encoding's pixels, refusals, and a page that
// hangs the capture.
#include <functional>

#include "fixtures/chromium_tab.hpp"
#include "json/value_fwd.hpp"
#include "png/compact.hpp"
#include "png_image.hpp"

namespace velkor::host {
namespace {
using testing::png_size;

std::string page_of_height(int height) {
  return "<!doctype html><html><body style=\"margin:0\"><div style=\"height:" +
         std::to_string(height) + "px;background:linear-gradient(red,blue)\"></div></body></html>";
}

class HostCaptureTest : public testing::ChromiumTabTest {};

TEST_F(HostCaptureTest, ViewportAndWholePageImages) {
  server_.page("/long.html", page_of_height(3000));
  server_.page("/huge.html", page_of_height(20000));
  server_.page("/short.html", page_of_height(10));
  const std::string tab = open_loaded("/long.html");
  // A narrow viewport keeps the images small: a whole page at the engine's width is a
  // rendering of tens of millions of pixels, which on a busy machine runs into the page's
  // answer limit. The height cap itself is checked without rendering.
  ASSERT_TRUE(rt_.run(host_->emulate_viewport(
      tab, model::ViewportSpec{"narrow", 64, 120, 1.0, false, std::nullopt})));
  const json::Value view = page_value(tab,
                                      "[innerWidth, innerHeight, devicePixelRatio, "
                                      "document.documentElement.clientWidth]");
  ASSERT_TRUE(view.is_array());
  const double dpr = view[2];
  const int layout_width = view[3];

  auto viewport = rt_.run(host_->capture_screenshot(tab, false));
  ASSERT_TRUE(viewport) << viewport.error().text();
  EXPECT_TRUE(viewport->starts_with("\x89PNG\r\n\x1a\n"));
  auto size = png_size(*viewport);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->first, static_cast<std::uint32_t>(view[0].get<int>() * dpr));
  EXPECT_EQ(size->second, static_cast<std::uint32_t>(view[1].get<int>() * dpr));

  auto whole = rt_.run(host_->capture_screenshot(tab, true));
  ASSERT_TRUE(whole) << whole.error().text();
  size = png_size(*whole);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->first, static_cast<std::uint32_t>(layout_width * dpr));
  EXPECT_EQ(size->second, static_cast<std::uint32_t>(3000 * dpr));
  // Nothing in the tab was changed by the capture.
  EXPECT_EQ(page_value(tab, "[innerWidth, innerHeight, scrollY]"),
            json::Value({view[0], view[1], 0}));

  ASSERT_TRUE(rt_.run(host_->navigate_tab(tab, NavAction::navigate(server_.url("/huge.html")))));
  wait_loaded(tab, "/huge.html");
  auto capped = rt_.run(host_->capture_screenshot(tab, true));
  ASSERT_TRUE(capped) << capped.error().text();
  size = png_size(*capped);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->second, static_cast<std::uint32_t>(16384 * dpr));

  // A page shorter than the viewport is as tall as its document.
  ASSERT_TRUE(rt_.run(host_->navigate_tab(tab, NavAction::navigate(server_.url("/short.html")))));
  wait_loaded(tab, "/short.html");
  auto short_page = rt_.run(host_->capture_screenshot(tab, true));
  ASSERT_TRUE(short_page) << short_page.error().text();
  const int document_height = page_value(tab, "document.documentElement.scrollHeight");
  size = png_size(*short_page);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->second, static_cast<std::uint32_t>(document_height * dpr));
}

// A region at scale 2 is twice its CSS size, wherever the page is scrolled. The ratio of
// device pixels to CSS pixels is read where the page cannot change it: a page that claims
// another ratio in its own world gets the same image.
TEST_F(HostCaptureTest, RegionImagesAtTheirScale) {
  struct Case {
    const char* path;
    std::string body;
    int scroll_y;
    int claimed_ratio;  ///< what the page's own world says; 0: the page claims nothing
  };
  const Case cases[] = {
      {"/long.html", page_of_height(3000), 500, 0},
      {"/lying.html",
       "<!doctype html><html><body style=\"margin:0;height:2000px\"><script>"
       "Object.defineProperty(window, 'devicePixelRatio', {get: () => 4});"
       "</script></body></html>",
       0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_.page(c.path, c.body);
    const std::string tab = open_loaded(c.path);
    if (c.claimed_ratio) {
      ASSERT_EQ(page_value(tab, "devicePixelRatio"), c.claimed_ratio);
    }
    ASSERT_TRUE(rt_.run(host_->evaluate_in_page(
        tab, "scrollTo(0, " + std::to_string(c.scroll_y) + "); return null;")));
    ScreenshotRegion region;
    region.x = 10;
    region.y = 20;
    region.width = 100;
    region.height = 50;
    region.scale = 2;
    auto image = rt_.run(host_->capture_region_screenshot(tab, region));
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(png_size(*image), std::pair(200u, 100u));
  }
}

// The fast encoding packs the same pixels differently: each form of capture decodes to exactly
// the picture the default encoding gives, and so does the fast one encoded again compactly.
TEST_F(HostCaptureTest, FastEncodingKeepsEveryPixel) {
  server_.page("/colours.html",
               "<!doctype html><html><body style=\"margin:0;font:16px sans-serif\">"
               "<h1 style=\"color:#c0392b\">Orders</h1><p>Seven orders wait for delivery.</p>"
               "<div style=\"height:300px;background:linear-gradient(90deg,#16a085,#f1c40f)\">"
               "</div><p style=\"background:#2c3e50;color:#ecf0f1\">Total: 12,50 EUR</p>"
               "<div style=\"height:900px\"></div></body></html>");
  const std::string tab = open_loaded("/colours.html");
  const ScreenshotRegion region{.x = 5, .y = 10, .width = 120, .height = 90, .scale = 2};
  struct Case {
    const char* form;
    std::function<Async<Result<std::string>>(PngEncoding)> capture;
  };
  const Case cases[] = {
      {"viewport", [&](PngEncoding e) { return host_->capture_screenshot(tab, false, e); }},
      {"whole page", [&](PngEncoding e) { return host_->capture_screenshot(tab, true, e); }},
      {"region", [&](PngEncoding e) { return host_->capture_region_screenshot(tab, region, e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    auto compact = rt_.run(c.capture(PngEncoding::compact));
    auto fast = rt_.run(c.capture(PngEncoding::fast));
    ASSERT_TRUE(compact) << compact.error().text();
    ASSERT_TRUE(fast) << fast.error().text();
    const auto compact_image = testing::decode_png(*compact);
    const auto fast_image = testing::decode_png(*fast);
    ASSERT_TRUE(compact_image);
    ASSERT_TRUE(fast_image);
    EXPECT_EQ(fast_image->width, compact_image->width);
    EXPECT_EQ(fast_image->height, compact_image->height);
    EXPECT_TRUE(fast_image->pixels == compact_image->pixels);
    // Both are real pictures of the page, not two blank frames.
    EXPECT_GT(compact_image->count_colour({0xc0, 0x39, 0x2b}, 24), 0u);
    // The fast picture stored compactly, as a run stores its own, is that picture too.
    const auto stored = png::compact_png(*fast);
    ASSERT_TRUE(stored);
    EXPECT_LT(stored->size(), fast->size());
    const auto stored_image = testing::decode_png(*stored);
    ASSERT_TRUE(stored_image);
    EXPECT_TRUE(stored_image->pixels == compact_image->pixels);
  }
}

// The browser takes the surface it is drawing now, not one more frame asked of the page: a
// change the page made just before the capture must still be in the picture, every time.
TEST_F(HostCaptureTest, APictureTakenRightAfterAChangeShowsIt) {
  server_.page("/flip.html",
               "<!doctype html><html><body style=\"margin:0;height:100vh\">"
               "<p style=\"font:40px sans-serif\">Status</p></body></html>");
  const std::string tab = open_loaded("/flip.html");
  const testing::Rgb colours[] = {{0xd3, 0x2f, 0x2f}, {0x38, 0x8e, 0x3c}};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const testing::Rgb colour = colours[i % 2];
    const std::string css = "rgb(" + std::to_string(colour.r) + "," + std::to_string(colour.g) +
                            "," + std::to_string(colour.b) + ")";
    ASSERT_TRUE(rt_.run(host_->evaluate_in_page(
        tab, "document.body.style.background = '" + css + "'; return null;")));
    for (const PngEncoding encoding : {PngEncoding::fast, PngEncoding::compact}) {
      auto shot = rt_.run(host_->capture_screenshot(tab, false, encoding));
      ASSERT_TRUE(shot) << shot.error().text();
      const auto image = testing::decode_png(*shot);
      ASSERT_TRUE(image);
      EXPECT_GT(image->count_colour(colour, 2), image->pixels.size() / 4 / 2);
    }
  }
}

TEST_F(HostCaptureTest, RefusalsAndUnknownTabs) {
  EXPECT_EQ(rt_.run(host_->capture_screenshot("tab-9", false)).error().text(), "no tab tab-9");
  EXPECT_EQ(rt_.run(host_->capture_region_screenshot("tab-9", {})).error().text(), "no tab tab-9");
  auto flat = headless::new_cli_session(engine_.connection, "/tmp/out", "/tmp/project", false,
                                        headless::carried_page_scripts());
  EXPECT_EQ(rt_.run(flat->capture_screenshot("tab-9", true)).error().text(),
            "this engine (Lightpanda) does not render pages: no screenshots; the run keeps DOM "
            "snapshots instead");
  EXPECT_EQ(rt_.run(flat->capture_region_screenshot("tab-9", {})).error().text(),
            "this engine (Lightpanda) does not render pages: no screenshots");
}

TEST_F(HostCaptureTest, APageStillLoadingIsCapturedAndAHungPageTimesOut) {
  testing::Response slow;
  slow.body = "body{}";
  slow.delay = std::chrono::seconds(40);
  server_.route("/slow.css", slow);
  server_.page("/loading.html", "<html><body>loading<img src=\"/slow.css\"></body></html>");
  auto loading =
      rt_.run(host_->open_new_tab(server_.url("/loading.html"), std::nullopt, std::nullopt));
  ASSERT_TRUE(loading) << loading.error().text();
  for (int i = 0; i < 400; ++i) {
    auto text = rt_.run(host_->evaluate_in_page(*loading, "return document.body ? 'b' : null;"));
    if (text && *text) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  auto state = rt_.run(host_->page_state(*loading));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->loading);
  auto image = rt_.run(host_->capture_screenshot(*loading, false));
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_TRUE(png_size(*image));

  server_.page("/hang.html", "<html><body>hang</body></html>");
  const std::string tab = open_loaded("/hang.html");
  // The page's main thread never comes back, so no frame is ever produced.
  hang_main_thread(tab);
  const auto started = std::chrono::steady_clock::now();
  auto hung = rt_.run(host_->capture_screenshot(tab, false));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "the page did not answer within 15 s");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));
  // A whole-page image first asks the hung page for its height, under the same limit.
  auto whole = rt_.run(host_->capture_screenshot(tab, true));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().text(), "the page did not answer within 15 s");
}

}  // namespace
}  // namespace velkor::host
