// Screenshot parameters, image decoding, the page height and layout width rules, and the
// commands a capture sends, against a scripted channel.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <cmath>
#include <deque>
#include <limits>
#include <nlohmann/json.hpp>

#include "cdp/screenshot.hpp"
#include "json/value_fwd.hpp"
#include "scripted_channel.hpp"
#include "util/digest.hpp"

namespace velkor::cdp {
namespace {
namespace asio = boost::asio;

using testing::run;
using testing::ScriptedChannel;

// Pairs each page size choice with each encoding. A page size adds the clip and
// captureBeyondViewport, and the fast encoding adds optimizeForSpeed, so the two choices are
// independent of each other.
TEST(CdpScreenshot, CaptureParameters) {
  // The fast encoding adds the one member that packs the PNG faster; the rest stays as it is.
  struct Case {
    // Empty means the visible viewport; a value asks for a picture of that many CSS pixels from
    // the page's top left corner.
    std::optional<PageSize> size;
    host::PngEncoding encoding;
    // Compared with the dumped text, so the form of the numbers counts too: width and height print
    // as floating point (900.0), while scale, x and y print as integers.
    const char* params;
  };
  const Case cases[] = {
      {std::nullopt, host::PngEncoding::compact, R"({"format":"png","fromSurface":true})"},
      {std::nullopt, host::PngEncoding::fast,
       R"({"format":"png","fromSurface":true,"optimizeForSpeed":true})"},
      {PageSize{1280, 900}, host::PngEncoding::compact,
       R"({"captureBeyondViewport":true,"clip":{"height":900.0,"scale":1,"width":1280.0,"x":0,"y":0},"format":"png","fromSurface":true})"},
      {PageSize{1280, 900}, host::PngEncoding::fast,
       R"({"captureBeyondViewport":true,"clip":{"height":900.0,"scale":1,"width":1280.0,"x":0,"y":0},"format":"png","fromSurface":true,"optimizeForSpeed":true})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(screenshot_capture_params(c.size, c.encoding).dump(), c.params) << c.params;
  // Leaving the encoding out must give the compact parameters, because callers that pass no
  // encoding rely on the default argument.
  EXPECT_EQ(screenshot_capture_params(std::nullopt),
            screenshot_capture_params(std::nullopt, host::PngEncoding::compact));
}

TEST(CdpScreenshot, DecodesOnlyCanonicalBase64Data) {
  // The first byte is above 0x7F, so this also shows that the decoder returns raw bytes and does
  // not treat the result as text.
  EXPECT_EQ(decode_screenshot_data(json::Value{{"data", util::base64_encode("\x89PNG")}}).value(),
            "\x89PNG");
  // An empty string decodes to an empty image. It is not reported as "no image", which is kept for
  // a missing member or one that is not a string.
  EXPECT_EQ(decode_screenshot_data(json::Value{{"data", ""}}).value(), "");
  for (const auto& [text, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"YQ==", "a"},
                                                        {"YWI=", "ab"},
                                                        {"YWJj", "abc"},
                                                        {"YWJjZA==", "abcd"},
                                                        {"+/+/", "\xfb\xff\xbf"}})
    EXPECT_EQ(decode_screenshot_data(json::Value{{"data", text}}).value(), bytes) << text;
  // A picture is hundreds of thousands of groups: every byte value comes back, and one stray
  // character or padding anywhere among them fails the whole image.
  std::string bytes;
  // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  // 3000 bytes divide evenly by 3, so the text is 4000 characters with no padding, and an '=' put
  // into it below is always misplaced.
  const std::string long_text = util::base64_encode(bytes);
  EXPECT_EQ(decode_screenshot_data(json::Value{{"data", long_text}}).value(), bytes);
  for (const char stray : {'*', '=', '\n', '-'}) {
    // The three places are the first character, one inside a group (1234 is 308 groups and 2
    // characters) and 3995, the last character of the next-to-last group. Padding there has the
    // right shape for a group but is not at the end of the text.
    for (const std::size_t at : {std::size_t{0}, std::size_t{1234}, long_text.size() - 5}) {
      std::string broken = long_text;
      broken[at] = stray;
      EXPECT_EQ(decode_screenshot_data(json::Value{{"data", broken}}).error().text(),
                "screenshot failed: the image is not base64")
          << stray << " at " << at;
    }
  }
  // Two kinds of failure are kept apart: text that is not canonical base64, and a result without a
  // string under data. YR== and YWJ= have the right length and alphabet but leave unused low bits
  // set: R is 17 where only 16 (Q) ends a single byte cleanly.
  struct Case {
    json::Value result;
    const char* error;
  };
  const Case cases[] = {
      {json::Value{{"data", "abc"}}, "screenshot failed: the image is not base64"},
      {json::Value{{"data", "YW\nJj"}}, "screenshot failed: the image is not base64"},
      {json::Value{{"data", "YR=="}}, "screenshot failed: the image is not base64"},
      {json::Value{{"data", "YWJ="}}, "screenshot failed: the image is not base64"},
      {json::Value{{"data", "YQ==YQ=="}}, "screenshot failed: the image is not base64"},
      {json::Value{{"data", "YQ=A"}}, "screenshot failed: the image is not base64"},
      {json::Value{{"data", "Y==="}}, "screenshot failed: the image is not base64"},
      {json::Value{{"data", "===="}}, "screenshot failed: the image is not base64"},
      {json::Value{{"data", 12}}, "screenshot failed: no image"},
      {json::Value::object(), "screenshot failed: no image"},
      {json::Value::array({"data"}), "screenshot failed: no image"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_screenshot_data(c.result);
    // Stops the test here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(decoded) << c.result.dump();
    EXPECT_EQ(decoded.error().text(), c.error) << c.result.dump();
  }
}

// The height arrives as optional text. The whole text must be one finite number above zero, and a
// large height is cut to 16384 instead of being refused.
TEST(CdpScreenshot, UsablePageHeights) {
  EXPECT_EQ(usable_page_height("900"), 900);
  EXPECT_EQ(usable_page_height("20000"), 16384);
  EXPECT_EQ(usable_page_height("1234.5"), 1234.5);
  // "12px" and " 12" fail because nothing may surround the number, and "1e999" because it does not
  // fit in a double.
  for (const char* unusable : {"0", "-5", "abc", "", "12px", " 12", "inf", "nan", "1e999"})
    EXPECT_EQ(usable_page_height(std::string(unusable)), std::nullopt) << unusable;
  EXPECT_EQ(usable_page_height(std::nullopt), std::nullopt);
}

// With both members present the css one wins: 1280 is taken, not 800.
TEST(CdpScreenshot, LayoutViewportWidth) {
  EXPECT_EQ(
      layout_viewport_width(
          json::Value::parse(
              R"({"cssLayoutViewport":{"clientWidth":1280},"layoutViewport":{"clientWidth":800}})"))
          .value(),
      1280);
  // Without the css member the other one is used, and a fractional width is kept as it is.
  EXPECT_EQ(layout_viewport_width(json::Value::parse(R"({"layoutViewport":{"clientWidth":800.5}})"))
                .value(),
            800.5);
  // A css layout viewport with an unusable width is not passed over for the other member.
  for (const char* bad :
       {R"({"cssLayoutViewport":{"clientWidth":"1280"},"layoutViewport":{"clientWidth":800}})",
        R"({"cssLayoutViewport":{"clientWidth":0},"layoutViewport":{"clientWidth":800}})",
        R"({"layoutViewport":{"clientWidth":-3}})", R"({})", R"([])"}) {
    auto width = layout_viewport_width(json::Value::parse(bad));
    ASSERT_FALSE(width) << bad;
    EXPECT_EQ(width.error().text(), "no layout viewport");
  }
}

// Each block has its own channel, whose scripted answers are used in order and whose sent list
// records the method and parameters of each command.
TEST(CdpScreenshot, ViewportAndWholePageCommands) {
  const json::Value image = {{"data", util::base64_encode("png bytes")}};
  {
    ScriptedChannel channel;
    // Without a height no page metrics are needed, so a single answer covers the whole capture.
    channel.answers = {image};
    EXPECT_EQ(run(capture_page_image(channel, std::nullopt)).value(), "png bytes");
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0].first, "Page.captureScreenshot");
    EXPECT_EQ(channel.sent[0].second, screenshot_capture_params(std::nullopt));
  }
  {
    ScriptedChannel channel;
    // A height alone is not enough for a clip: the width is asked first, so the metrics answer
    // must stand before the image. Width 390 and height 16384 then make the page size.
    channel.answers = {json::Value{{"cssLayoutViewport", {{"clientWidth", 390}}}}, image};
    EXPECT_EQ(run(capture_page_image(channel, 16384.0)).value(), "png bytes");
    ASSERT_EQ(channel.sent.size(), 2u);
    EXPECT_EQ(channel.sent[0].first, "Page.getLayoutMetrics");
    EXPECT_EQ(channel.sent[0].second, json::Value::object());
    EXPECT_EQ(channel.sent[1].second, screenshot_capture_params(PageSize{390, 16384}));
  }
  {
    ScriptedChannel channel;
    channel.answers = {json::Value{{"layoutViewport", {{"clientWidth", "wide"}}}}};
    // An unusable width ends the capture before the screenshot command. The single entry in sent
    // shows that no picture was asked for.
    EXPECT_EQ(run(capture_page_image(channel, 900.0)).error().text(), "no layout viewport");
    EXPECT_EQ(channel.sent.size(), 1u);
  }
  {
    ScriptedChannel channel;
    channel.answers = {image};
    EXPECT_EQ(run(capture_page_image(channel, std::nullopt, host::PngEncoding::fast)).value(),
              "png bytes");
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0].second,
              screenshot_capture_params(std::nullopt, host::PngEncoding::fast));
  }
  {
    ScriptedChannel channel;
    channel.answers = {fail("Target closed")};
    // The channel's own error text reaches the caller unchanged.
    EXPECT_EQ(run(capture_page_image(channel, std::nullopt)).error().text(), "Target closed");
  }
}

TEST(CdpScreenshot, RegionOffsetsAndRatio) {
  // The axes fall back one by one: pageX is 10 from the css member, while its pageY is not a
  // number and so comes from the other member as 20. The layout width above does not fall back
  // like this.
  EXPECT_EQ(
      visual_viewport_offset(json::Value::parse(
          R"({"cssVisualViewport":{"pageX":10,"pageY":"x"},"visualViewport":{"pageX":1,"pageY":20}})")),
      std::pair(10.0, 20.0));
  EXPECT_EQ(visual_viewport_offset(json::Value::object()), std::pair(0.0, 0.0));
  EXPECT_EQ(device_pixel_ratio_of("2"), 2);
  EXPECT_EQ(device_pixel_ratio_of("1.5"), 1.5);
  // Malformed, non-positive and out-of-range ratios, such as 0.1 and 17, become 1 and not an
  // error, so an odd page cannot stop the capture.
  for (const char* odd : {"0", "0.1", "17", "2x", "", "NaN", "Infinity", "-2"})
    EXPECT_EQ(device_pixel_ratio_of(std::string(odd)), 1) << odd;
  EXPECT_EQ(device_pixel_ratio_of(std::nullopt), 1);

  // The ratio is asked in the page library's world; an answer that does not come means a ratio
  // of 1.
  ScriptedChannel channel;
  // The answers follow the order of the commands: page metrics, the search for the world to run
  // the ratio script in, then the image.
  channel.answers = {json::Value{{"cssVisualViewport", {{"pageX", 0}, {"pageY", 100}}}},
                     fail("no frame tree"), json::Value{{"data", util::base64_encode("r")}}};
  host::ScreenshotRegion region;
  region.x = 5;
  region.y = 6;
  region.width = 50;
  region.height = 40;
  region.scale = 2;
  EXPECT_EQ(run(capture_region_image(channel, region)).value(), "r");
  ASSERT_EQ(channel.sent.size(), 3u);
  EXPECT_EQ(channel.sent[1].first, "Page.getFrameTree");
  // The region is relative to the visible part of the page, so the scroll offset is added: y is 6
  // + 100 = 106. The scale stays 2 because the ratio fell back to 1.
  EXPECT_EQ(channel.sent[2].second["clip"],
            json::Value::parse(R"({"x":5.0,"y":106.0,"width":50.0,"height":40.0,"scale":2.0})"));
  EXPECT_EQ(channel.sent[2].second["captureBeyondViewport"], true);
  EXPECT_FALSE(channel.sent[2].second.contains("optimizeForSpeed"));

  channel.sent.clear();
  // With a known context the frame tree is not asked for, and the ratio function is called
  // directly in context 7.
  channel.sink.set_world_context(7);
  channel.answers = {json::Value::object(), json::Value{{"result", {{"value", "2"}}}},
                     json::Value{{"data", util::base64_encode("r")}}};
  EXPECT_EQ(run(capture_region_image(channel, region)).value(), "r");
  ASSERT_EQ(channel.sent.size(), 3u);
  EXPECT_EQ(channel.sent[1].first, "Runtime.callFunctionOn");
  EXPECT_EQ(channel.sent[1].second["executionContextId"], 7);
  // The requested scale is divided by the device ratio, 2 / 2 = 1, so a dense screen does not
  // enlarge the picture twice.
  EXPECT_EQ(channel.sent[2].second["clip"]["scale"], 1.0);

  channel.sent.clear();
  channel.answers = {json::Value::object(), json::Value{{"result", {{"value", "1"}}}},
                     json::Value{{"data", util::base64_encode("r")}}};
  EXPECT_EQ(run(capture_region_image(channel, region, host::PngEncoding::fast)).value(), "r");
  ASSERT_EQ(channel.sent.size(), 3u);
  EXPECT_EQ(channel.sent[2].second["optimizeForSpeed"], true);
  EXPECT_EQ(channel.sent[2].second["clip"]["width"], 50.0);
}

}  // namespace
}  // namespace velkor::cdp
