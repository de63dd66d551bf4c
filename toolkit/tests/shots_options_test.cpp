// Screenshot options: every refusal sentence, the order in which members and combinations are
// checked, and the records that pass.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "shots/options.hpp"

namespace velkor::shots {
namespace {

// One row of the table: the arguments as JSON text and the whole sentence expected back.
struct Refusal {
  const char* args;
  const char* message;
};

TEST(ScreenshotOptions, RefusalsInReadingOrder) {
  // One character over the limit of 500.
  const std::string long_selector(501, 'a');
  // Two blanks and 498 letters make exactly 500 characters, the longest text that passes.
  const std::string padded_500 = "  " + std::string(498, 'b');
  // Several rows break two rules at once to pin which is told first. With x at -1 and w at 0 the
  // negative origin wins, and with selector, clip and fullPage together the selector and clip
  // conflict wins. A clip of 16384 by 16384 passes the clip's own range and is stopped by the
  // image limit, as is a width of 2049 at scale 2, which gives 4098. A detail that is a string but
  // unknown gets the note about headers; a detail of another type does not.
  const std::vector<Refusal> cases = {
      {R"({"fullPage": 1})", "fullPage must be a boolean"},
      {R"({"selector": "   "})", "selector must be a CSS selector of at most 500 characters"},
      {R"({"selector": 5})", "selector must be a CSS selector of at most 500 characters"},
      {R"({"clip": [0, 0, 10, 10]})", "clip must be an object {x, y, w, h} in CSS px"},
      {R"({"clip": {"x": 0, "y": 0, "w": 10}})", "clip.h must be a number"},
      {R"({"clip": {"x": 0, "y": 0, "w": "10", "h": 10}})", "clip.w must be a number"},
      {R"({"clip": {"x": -1, "y": 0, "w": 0, "h": 10}})",
       "clip.x and clip.y are document coordinates in CSS px and cannot be negative"},
      {R"({"clip": {"x": 0, "y": 0, "w": 0, "h": 10}})",
       "clip.w and clip.h must be between 1 and 16384 CSS px"},
      {R"({"clip": {"x": 0, "y": 0, "w": 16384, "h": 16384}})",
       "the image would be 16384x16384 px; the limit is 4096 px a side: use a smaller region or a "
       "lower scale"},
      {R"({"clip": {"x": 0, "y": 0, "w": 2049, "h": 100}, "scale": 2})",
       "the image would be 4098x200 px; the limit is 4096 px a side: use a smaller region or a "
       "lower scale"},
      {R"({"scale": 0.5})", "scale must be a number from 1 to 3"},
      {R"({"scale": 3.01})", "scale must be a number from 1 to 3"},
      {R"({"scale": "2"})", "scale must be a number from 1 to 3"},
      {R"({"mask": "#a"})", "mask must be a list of CSS selectors"},
      {R"({"mask": [""]})", "mask must be a list of CSS selectors of at most 500 characters"},
      {R"({"devtools": "yes"})", "devtools must be a boolean"},
      {R"({"drawer": 1})", "drawer must be a boolean"},
      {R"({"drawer": true, "requestId": 0})", "requestId must be a request id or a positive seq"},
      {R"({"drawer": true, "requestId": 17.0})",
       "requestId must be a request id or a positive seq"},
      {R"({"drawer": true, "requestId": -3})", "requestId must be a request id or a positive seq"},
      {R"({"drawer": true, "requestId": "  "})",
       "requestId must be a request id or a positive seq"},
      {R"({"drawer": true, "requestId": true})",
       "requestId must be a request id or a positive seq"},
      {R"({"drawer": true, "requestId": 1, "detail": "headers"})",
       "detail must be response, preview or timing (headers are never shown)"},
      {R"({"drawer": true, "requestId": 1, "detail": "Timing"})",
       "detail must be response, preview or timing (headers are never shown)"},
      {R"({"drawer": true, "requestId": 1, "detail": 2})",
       "detail must be response, preview or timing"},
      {R"({"drawer": true, "detail": "timing"})",
       "detail needs the requestId of the request to open"},
      {R"({"requestId": 3})", "requestId and detail go with drawer: true"},
      {R"({"selector": "#a", "clip": {"x": 0, "y": 0, "w": 10, "h": 10}, "fullPage": true})",
       "pass selector or clip, not both"},
      {R"({"fullPage": true, "scale": 1})",
       "fullPage cannot be combined with selector, clip, scale or drawer"},
      {R"({"drawer": true, "selector": "#a"})",
       "the drawer is drawn over the viewport: leave out selector and clip"},
      {R"({"devtools": true, "drawer": true})",
       "devtools: true takes the viewport and the drawer as they are: leave out fullPage, "
       "selector, clip, scale and drawer (mask is fine)"},
  };
  for (const Refusal& c : cases) {
    auto parsed = parse_screenshot_options(json::Value::parse(c.args));
    // ASSERT and not EXPECT, because the next line reads the error, which exists only when parsing
    // failed.
    ASSERT_FALSE(parsed) << c.args;
    EXPECT_EQ(parsed.error().text(), c.message) << c.args;
  }
  json::Value long_one = {{"selector", long_selector}};
  EXPECT_FALSE(parse_screenshot_options(long_one));
  json::Value fifty_one = {{"mask", json::Value::array()}};
  // The 51st entry is an empty selector, which would be refused on its own. The message about the
  // count shows that the length of the list is checked before its entries.
  for (int i = 0; i < 51; ++i) fifty_one["mask"].push_back(i < 50 ? "#a" : "");
  EXPECT_EQ(parse_screenshot_options(fifty_one).error().text(), "mask takes at most 50 selectors");
  // The limit counts the blanks around a selector too.
  json::Value padded = {{"selector", padded_500}};
  ASSERT_TRUE(parse_screenshot_options(padded));
  // Trimming comes after the length check, so the stored selector is 498 characters long.
  EXPECT_EQ(parse_screenshot_options(padded)->selector, std::string(498, 'b'));
}

TEST(ScreenshotOptions, RecordsThatPass) {
  EXPECT_EQ(*parse_screenshot_options(json::Value::object()), ScreenshotOptions());
  // A null member counts as absent. Members the parser does not know, such as tabId and name, are
  // ignored whatever their type, as they may belong to the tool around these options.
  EXPECT_EQ(*parse_screenshot_options(json::Value::parse(
                R"({"fullPage": null, "selector": null, "mask": null, "tabId": "t", "name": 3})")),
            ScreenshotOptions());
  EXPECT_FALSE(ScreenshotOptions().asks_for_anything());

  // 2048 at scale 2 gives 4096, exactly the limit. The unknown member "z" inside the clip is
  // ignored.
  auto clip = parse_screenshot_options(
      json::Value::parse(R"({"clip": {"x": 0, "y": 0, "w": 2048, "h": 100, "z": 1}, "scale": 2})"));
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(clip) << clip.error().text();
  EXPECT_EQ(clip->clip, (Clip{0, 0, 2048, 100}));
  EXPECT_TRUE(clip->asks_for_anything());

  auto drawer = parse_screenshot_options(json::Value::parse(R"({"drawer": true})"));
  ASSERT_TRUE(drawer);
  // Two layers: the drawer was asked for, but no request is selected in it. The detail then rests
  // at its default, Response.
  ASSERT_TRUE(drawer->drawer);
  EXPECT_FALSE(drawer->drawer->request);
  EXPECT_EQ(drawer->drawer->detail, DrawerDetail::Response);

  // A string is read as a seq if it is a positive number that fits 64 bits, after trimming and
  // with an optional plus sign, so " +17 " gives 17. Otherwise it stays an id: "0" is not
  // positive, and 99999999999999999999 exceeds the largest value, 18446744073709551615. The number
  // 0, by contrast, is refused, since only a string can be an id.
  const std::vector<std::pair<json::Value, std::variant<std::uint64_t, std::string>>> ids = {
      {"0", std::string("0")},
      {" +17 ", std::uint64_t{17}},
      {17, std::uint64_t{17}},
      {"99999999999999999999", std::string("99999999999999999999")},
      {"req-4", std::string("req-4")},
  };
  for (const auto& [given, read] : ids) {
    json::Value args = {{"drawer", true}, {"requestId", given}, {"detail", "timing"}};
    auto parsed = parse_screenshot_options(args);
    ASSERT_TRUE(parsed) << given.dump();
    EXPECT_EQ(parsed->drawer->request, read) << given.dump();
    EXPECT_EQ(parsed->drawer->detail, DrawerDetail::Timing);
  }

  auto masked =
      parse_screenshot_options(json::Value::parse(R"({"devtools": true, "mask": [" #a ", "#a"]})"));
  ASSERT_TRUE(masked);
  // Selectors are trimmed but not merged, so " #a " and "#a" leave two equal entries. A mask is
  // the one option here that may go with devtools.
  EXPECT_EQ(masked->mask, (std::vector<std::string>{"#a", "#a"}));
  EXPECT_TRUE(masked->devtools);
}

TEST(ScreenshotOptions, ImageSizeLimitRoundsUp) {
  EXPECT_TRUE(check_image_size(4096, 10, 1));
  EXPECT_TRUE(check_image_size(2048, 100, 2));
  // The message gives the size after scaling, so 2100 by 100 at scale 2 reads as 4200x200.
  EXPECT_EQ(check_image_size(2100, 100, 2).error().text(),
            "the image would be 4200x200 px; the limit is 4096 px a side: use a smaller region or "
            "a lower scale");
  // 4096 times 1.0001 is 4096.41, which rounds up to 4097 and is refused. Rounding to the nearest
  // pixel would let it pass.
  EXPECT_FALSE(check_image_size(4096, 10, 1.0001));
  // 4095.5 times 1.0001 is about 4095.91, which rounds up to 4096 and just fits.
  EXPECT_TRUE(check_image_size(4095.5, 10, 1.0001));
}

}  // namespace
}  // namespace velkor::shots
