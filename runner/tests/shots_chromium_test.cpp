// Screenshots on Debian's Chromium through the command line's page host: the cover the page
// paints over sensitive fields (also in a frame of the same origin), masks and regions, a
// picture thrown away because the page removed the cover, one taken again because a field moved
// out from under it or a popover opened above it, and a masked screenshot of a page that does
// not answer.
#include <boost/asio/co_spawn.hpp>

#include "fixtures/chromium_tab.hpp"
#include "json/value_fwd.hpp"
#include "png_image.hpp"
#include "server/state.hpp"
#include "shots/capture.hpp"
#include "tools/dispatch.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLoginPage = R"(<!doctype html><html><body style="margin:0;background:#fff">
<input id="pw" type="password" value="hunter2" style="position:absolute;left:10px;top:10px;width:100px;height:20px;background:#fff">
<div id="card" style="position:absolute;left:10px;top:60px;width:120px;height:40px;background:#f00">4111</div>
<iframe id="same" style="position:absolute;left:200px;top:100px;width:300px;height:100px;border:5px solid #888;padding:3px"
  srcdoc="<body style='margin:0;background:#fff'><input type='password' value='x' style='position:absolute;left:20px;top:30px;width:80px;height:16px;background:#fff'></body>"></iframe>
<iframe id="other" style="position:absolute;left:200px;top:300px;width:300px;height:100px;border:0"></iframe>
<div id="big" style="position:absolute;left:10px;top:500px;width:40px;height:30px;background:#0f0"></div>
<script>
const other = new URLSearchParams(location.search).get('other');
if (other) document.getElementById('other').src = other;
</script></body></html>)";

class ShotsChromiumTest : public testing::ChromiumTabTest {
 protected:
  void SetUp() override {
    ChromiumTabTest::SetUp();
    other_.page(
        "/field",
        R"(<!doctype html><body style="margin:0;background:#fff"><input type="password" value="x" style="position:absolute;left:20px;top:30px;width:80px;height:16px;background:#fff"></body>)");
    server_.page("/login", kLoginPage);
    server_.page("/guarded", std::string(kLoginPage) + R"(<script>
new MutationObserver(() => { for (const c of document.querySelectorAll('velkor-shot-cover')) c.remove(); })
  .observe(document.documentElement, {childList: true});</script>)");
    // The password field moves each time a cover appears, as many times as ?moves= says.
    server_.page("/moving", std::string(kLoginPage) + R"(<script>
let moves = 0;
const most = Number(new URLSearchParams(location.search).get('moves'));
new MutationObserver(() => {
  if (!document.querySelector('velkor-shot-cover') || moves >= most) return;
  moves++;
  document.getElementById('pw').style.top = (10 + 150 * moves) + 'px';
}).observe(document.documentElement, {childList: true});</script>)");
    // A popover holding a password field opens again above each cover that appears, as many
    // times as ?moves= says.
    server_.page("/reopening", std::string(kLoginPage) + R"(
<div id="pop" popover="manual" style="inset:auto;left:600px;top:10px;margin:0;padding:0;border:0">
<input type="password" value="x" style="display:block;width:100px;height:20px;background:#fff"></div>
<script>
let moves = 0;
const most = Number(new URLSearchParams(location.search).get('moves'));
const pop = document.getElementById('pop');
pop.showPopover();
new MutationObserver(() => {
  if (!document.querySelector('velkor-shot-cover') || moves >= most) return;
  moves++;
  pop.hidePopover();
  pop.showPopover();
}).observe(document.documentElement, {childList: true});</script>)");
    server_.page("/busy", R"(<!doctype html><body><input type="password">
<script>window.freeze = (ms) => setTimeout(() => { const t = Date.now(); while (Date.now() - t < ms) {} }, 0);</script></body>)");
    state_ = std::make_shared<server::ServerState>(
        host_, std::make_shared<server::HostSession>(catalog::command_line_switches()), nullptr);
    state_->set_runtime(rt_.executor(), rt_.executor());
  }

  std::string open_login(const std::string& path = "/login") {
    const char* joint = path.find('?') == std::string::npos ? "?" : "&";
    const std::string tab = open_loaded(path + joint + "other=" + other_.url("/field"));
    for (int i = 0; i < 200; ++i) {
      if (page_value(tab,
                     "!!document.getElementById('same').contentDocument.querySelector('input')") ==
          true)
        break;
      std::this_thread::sleep_for(25ms);
    }
    return tab;
  }

  Result<std::string> shot(const std::string& tab, const json::Value& args) {
    auto options = shots::parse_screenshot_options(args);
    if (!options) return fail(options.error());
    return rt_.run(
        shots::take_screenshot(tools::ToolContext(state_, 0), tab, state_->switches(), *options));
  }

  testing::HttpServer other_;
  std::shared_ptr<server::ServerState> state_;
};

TEST_F(ShotsChromiumTest, SensitiveFieldsAndMasksLeaveTheEngineCovered) {
  const std::string tab = open_login();
  auto png = shot(tab, {{"mask", {"#card"}}});
  ASSERT_TRUE(png) << png.error().text();
  auto image = testing::decode_png(*png);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->black_at(60, 20));     // the password field
  EXPECT_TRUE(image->black_at(70, 80));     // the masked card
  EXPECT_TRUE(image->black_at(268, 146));   // the field in the same-origin frame
  EXPECT_FALSE(image->black_at(268, 338));  // another origin's frame is out of reach
  EXPECT_FALSE(image->black_at(30, 515));   // the green box
  EXPECT_EQ(page_value(tab, "document.querySelector('velkor-shot-cover')"), nullptr);

  // A region: the element's own size, twice as large at scale 2.
  auto region = shot(tab, {{"selector", "#big"}});
  ASSERT_TRUE(region) << region.error().text();
  EXPECT_EQ(testing::png_size(*region), std::pair(40u, 30u));
  auto doubled = shot(tab, {{"selector", "#big"}, {"scale", 2}});
  ASSERT_TRUE(doubled) << doubled.error().text();
  EXPECT_EQ(testing::png_size(*doubled), std::pair(80u, 60u));

  auto missing = shot(tab, {{"selector", "#nothing"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "could not prepare the screenshot (masking and region): no visible element matches "
            "the selector");
  auto devtools = shot(tab, {{"devtools", true}});
  ASSERT_FALSE(devtools);
  EXPECT_EQ(devtools.error().text(),
            "devtools: true is available in the screenshot tool only, not inside a script or a "
            "test run");
  EXPECT_EQ(page_value(tab, "document.querySelector('velkor-shot-cover')"), nullptr);
}

TEST_F(ShotsChromiumTest, APictureTakenWithoutTheCoverIsThrownAway) {
  const std::string tab = open_login("/guarded");
  auto png = shot(tab, json::Value::object());
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().text(),
            "the screenshot was discarded: the page removed or hid Velkor's mask overlay (or "
            "changed document) while it was taken");
  auto frame = rt_.run(shots::take_masked_screenshot(*state_, tab, false, 60s));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().text(), png.error().text());
}

// A password field that moves while its picture is taken stands beside its box, and one in a
// popover the page opens again above the cover is drawn over it: the picture is taken again, and
// thrown away when the field never holds still.
TEST_F(ShotsChromiumTest, APictureWhoseCoverAMovingFieldOutranIsTakenAgain) {
  const struct {
    std::string page;
    std::uint32_t x, y;  ///< a point of the field in the picture taken again
  } cases[] = {{"/moving", 60, 170}, {"/reopening", 650, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string once = open_login(c.page + "?moves=1");
    auto png = shot(once, json::Value::object());
    ASSERT_TRUE(png) << png.error().text();
    auto image = testing::decode_png(*png);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->black_at(c.x, c.y));
    EXPECT_EQ(page_value(once, "moves"), 1);

    const std::string restless = open_login(c.page + "?moves=100");
    const std::string discarded =
        "the screenshot was discarded: a field it must cover kept moving or appearing while it "
        "was taken";
    auto kept_moving = shot(restless, json::Value::object());
    ASSERT_FALSE(kept_moving);
    EXPECT_EQ(kept_moving.error().text(), discarded);
    auto frame = rt_.run(shots::take_masked_screenshot(*state_, restless, false, 60s));
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().text(), discarded);
    EXPECT_EQ(page_value(restless, "moves"), 6);
    EXPECT_EQ(page_value(restless, "document.querySelector('velkor-shot-cover')"), nullptr);
  }
}

TEST_F(ShotsChromiumTest, AMaskedScreenshotOfAPageThatDoesNotAnswerTimesOut) {
  const std::string tab = open_loaded("/busy");
  auto frame = rt_.run(shots::take_masked_screenshot(*state_, tab, false, 60s));
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_TRUE(testing::decode_png(*frame));

  page_value(tab, "freeze(4000)");
  const auto started = std::chrono::steady_clock::now();
  auto hung = rt_.run(shots::take_masked_screenshot(*state_, tab, false, 500ms));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "the screenshot timed out");
  // The clean-up waited for the page to come back, and the page carries no cover.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
  EXPECT_EQ(page_value(tab, "document.querySelector('velkor-shot-cover')"), nullptr);
  auto after = rt_.run(shots::take_masked_screenshot(*state_, tab, true, 60s));
  ASSERT_TRUE(after) << after.error().text();
}

}  // namespace
}  // namespace velkor
