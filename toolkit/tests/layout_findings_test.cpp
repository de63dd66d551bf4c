// A layout check's own side: the call's options, the probe's argument object, and turning the
// page's untrusted answer into a check, its outlines and its text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "layout/findings.hpp"
#include "layout/viewport.hpp"
#include "project/layout_config.hpp"

namespace json = velkor::json;

namespace model = velkor::model;
using namespace velkor::layout;
using namespace velkor::project;

namespace {

// Plays the page's part: builds probe answers as JSON, well formed or deliberately odd, and checks
// what the layout code makes of them. The tests follow a check from start to end: the call's
// options are parsed, merged with project settings and viewport into the probe's arguments, the
// answer is read into a LayoutCheck, and that check becomes outline boxes and text. This helper
// gives a finding that is valid when rule and severity are, and tests then overwrite or erase
// single members to see how each is handled.
json::Value finding(std::string rule, std::string severity,
                    json::Value rect = {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}) {
  return {{"rule", std::move(rule)}, {"severity", std::move(severity)},
          {"selector", "#a"},        {"rect", std::move(rect)},
          {"message", "m"},          {"fix", "f"}};
}

// Reports a refused answer but returns an empty check, so the caller runs on without reading a
// missing result. Leaving out the name lets the viewport label come from the answer itself.
model::LayoutCheck from(const json::Value& answer, std::optional<std::string> name = std::nullopt) {
  auto check = layout_check_from_measure(answer, name);
  EXPECT_TRUE(check) << answer.dump();
  return check ? *check : model::LayoutCheck{};
}

}  // namespace

TEST(LayoutOptions, ReadsTheCallsArguments) {
  struct Case {
    const char* args;
    std::vector<std::string> rules;
    std::vector<std::string> ignore;
    // Empty when the call gave no number that could be used.
    std::optional<std::uint32_t> max;
  };
  // Repeated rules are dropped with the order kept, and selectors are trimmed. A whole maxFindings
  // is brought into 1 to 200 (0 gives 1, 500 gives 200), but a float, a negative number or a
  // string is ignored without an error.
  const Case cases[] = {
      {"null", {}, {}, std::nullopt},
      {R"({"rules": [], "ignore": null, "maxFindings": null})", {}, {}, std::nullopt},
      {R"({"rules": ["overlap", "overlap", "tap-target"]})", {"overlap", "tap-target"}, {}, {}},
      {R"({"ignore": ["  .ad  ", "#x"], "maxFindings": 0})", {}, {".ad", "#x"}, 1},
      {R"({"maxFindings": 500})", {}, {}, 200},
      {R"({"maxFindings": 20.0})", {}, {}, std::nullopt},
      {R"({"maxFindings": -5})", {}, {}, std::nullopt},
      {R"({"maxFindings": "7"})", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto options = parse_layout_options(json::Value::parse(c.args));
    ASSERT_TRUE(options) << c.args << ": " << options.error().text();
    EXPECT_EQ(options->rules, c.rules) << c.args;
    EXPECT_EQ(options->ignore, c.ignore) << c.args;
    EXPECT_EQ(options->maxFindings, c.max) << c.args;
  }
}

TEST(LayoutOptions, Refusals) {
  const std::string use =
      ": use horizontal-overflow, overlap, text-clipped, offscreen, tap-target, small-text";
  // A bad rule is quoted back escaped and cut to 40 characters, with no mark for the cut; one that
  // is not a string is quoted as empty. A selector of blanks is empty once trimmed, and its
  // message gives its index.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"rules": "overlap"})", "rules must be an array of rule names"},
      {R"({"rules": ["Overlap"]})", "unknown layout rule \"Overlap\"" + use},
      {R"({"rules": [3]})", "unknown layout rule \"\"" + use},
      {R"({"rules": ["a\"b"]})", "unknown layout rule \"a\\\"b\"" + use},
      {R"({"rules": ["overlap", "overlap-but-much-longer-than-forty-characters-in-all"]})",
       "unknown layout rule \"overlap-but-much-longer-than-forty-chara\"" + use},
      // The rules are read first.
      {R"({"rules": 1, "ignore": 1})", "rules must be an array of rule names"},
      {R"({"ignore": "a"})", "ignore must be an array of CSS selectors"},
      {R"({"ignore": ["    "]})", "ignore[0] must be a CSS selector string (1-300 characters)"},
  };
  for (const auto& [args, message] : cases) {
    auto options = parse_layout_options(json::Value::parse(args));
    ASSERT_FALSE(options) << args;
    EXPECT_EQ(options.error().text(), message) << args;
  }
}

TEST(LayoutOptions, ProbeArgumentsMergeTheProjectTheCallAndTheViewport) {
  LayoutConfig config;
  // Together with the 30 selectors of the call this makes 110, above the cap of 100.
  for (int i = 0; i < 80; ++i) config.ignore.push_back("#p" + std::to_string(i));
  config.min_font_px = 11;
  // An explicit 0 has to reach the probe as 0 and not be taken for a missing setting.
  config.overlap_px = 0;
  LayoutOptions options;
  for (int i = 0; i < 30; ++i) options.ignore.push_back("#c" + std::to_string(i));
  options.rules = {"overlap"};
  options.maxFindings = 7;

  const json::Value args = layout_probe_args(options, config, std::nullopt);
  ASSERT_EQ(args["ignore"].size(), 100u);
  // The project's selectors come first, so the cap cuts the call's: #c0 to #c19 fit in places 80
  // to 99, and the last ten are lost.
  EXPECT_EQ(args["ignore"][79], "#p79");
  EXPECT_EQ(args["ignore"][80], "#c0");
  EXPECT_EQ(args["ignore"][99], "#c19");
  EXPECT_EQ(args["max"], 7);
  EXPECT_EQ(args["minFont"], 11.0);
  EXPECT_EQ(args["overlapPx"], 0.0);
  // The two tap sizes were not set above, so these are the defaults.
  EXPECT_EQ(args["tapMin"], 24.0);
  EXPECT_EQ(args["tapWarn"], 44.0);
  EXPECT_EQ(args["rules"], json::Value::array({"overlap"}));
  // Without a viewport both flags are null, which is distinct from false.
  EXPECT_TRUE(args["touch"].is_null());
  EXPECT_TRUE(args["smallText"].is_null());
  EXPECT_EQ(layout_probe_args({}, {}, std::nullopt)["max"], 50);
  EXPECT_EQ(layout_probe_args({}, {}, std::nullopt)["rules"], json::Value::array());

  // The wanted pair is touch, then smallText. smallText depends on the width, with 600 still
  // counting as small, and a touch screen of 601 does not get it.
  const std::pair<json::Value, std::pair<bool, bool>> viewports[] = {
      {"mobile", {true, true}},
      {"desktop", {false, false}},
      {json::Value::parse(R"({"width": 600, "height": 800})"), {false, true}},
      {json::Value::parse(R"({"width": 601, "height": 800, "touch": true})"), {true, false}},
  };
  for (const auto& [value, want] : viewports) {
    auto spec = parse_viewport_spec(value, "viewport");
    ASSERT_TRUE(spec) << spec.error().text();
    const json::Value a = layout_probe_args({}, {}, *spec);
    EXPECT_EQ(a["touch"], want.first) << value.dump();
    EXPECT_EQ(a["smallText"], want.second) << value.dump();
  }
}

TEST(LayoutFindings, TheTwoFailures) {
  // Anything but an object counts as no result at all.
  for (const char* answer : {"null", "[]", "\"x\"", "3"})
    EXPECT_EQ(layout_check_from_measure(json::Value::parse(answer), std::nullopt).error().text(),
              "the layout probe returned no result");
  // An object gets the second message when findings is not an array, even if it looks like one
  // with the key "0".
  for (const char* answer : {"{}", R"({"findings": null})", R"({"findings": {"0": {}}})"})
    EXPECT_EQ(layout_check_from_measure(json::Value::parse(answer), "mobile").error().text(),
              "the layout probe returned no findings list");
}

TEST(LayoutFindings, CountsOrderAndStatusComeFromWhatWasKept) {
  // warning, error, warning, error: errors first, each kind in its order.
  json::Value answer = {
      {"findings",
       json::Value::array({finding("tap-target", "warning"), finding("overlap", "error"),
                           finding("tap-target", "Warning"), finding("offscreen", "error")})},
      {"errors", 0},
      {"total", 3}};
  // Names the warning, so that it can be told from the other tap-target once the errors have moved
  // ahead of it.
  answer["findings"][0]["selector"] = "w1";
  // A finding without a severity counts as an error, which makes three errors and one warning.
  answer["findings"][2].erase("severity");
  auto check = from(answer, "mobile");
  ASSERT_EQ(check.findings.size(), 4u);
  EXPECT_EQ(check.findings[0].rule, "overlap");
  EXPECT_EQ(check.findings[1].rule, "tap-target");  // "Warning" is no warning
  EXPECT_EQ(check.findings[2].rule, "offscreen");
  EXPECT_EQ(check.findings[3].selector, "w1");
  // The page claimed 0 errors and a total of 3; counts below what was kept are raised to it.
  EXPECT_EQ(check.errors, 3u);
  EXPECT_EQ(check.warnings, 1u);
  EXPECT_EQ(check.total, 4u);
  EXPECT_FALSE(check.truncated);
  EXPECT_EQ(check.status, model::LayoutStatus::failed);
  EXPECT_EQ(check.viewport, "mobile");
  EXPECT_EQ(check.findings[0].viewport, "mobile");
  EXPECT_EQ(check.rules.size(), 6u);  // no rules array: all six
  EXPECT_EQ(check.step, 0u);
  EXPECT_GT(check.ts, 0);

  // Only warnings pass; a page's larger counts stand, odd ones are not read.
  json::Value warned = {{"findings", json::Value::array({finding("tap-target", "warning")})},
                        {"errors", 2.0},
                        {"total", 9},
                        {"rules", json::Value::array({"overlap", "bogus", "overlap"})}};
  // 2.0 is not an integer, so the page's error count is ignored and the check passes. The total of
  // 9 stands against one kept finding, which marks the check truncated. Of the rules the unknown
  // one is dropped, but repeats stay, unlike in the call's options.
  check = from(warned);
  EXPECT_EQ(check.status, model::LayoutStatus::passed);
  EXPECT_EQ(check.errors, 0u);
  EXPECT_EQ(check.total, 9u);
  EXPECT_TRUE(check.truncated);
  EXPECT_EQ(check.rules, (std::vector<std::string>{"overlap", "overlap"}));
  warned["errors"] = 2;
  warned["total"] = -4;
  warned["rules"] = "overlap";
  check = from(warned);
  // As an integer the 2 is read, and the check fails although the only finding kept is a warning.
  // The negative total is ignored in favour of the one kept.
  EXPECT_EQ(check.status, model::LayoutStatus::failed);
  EXPECT_EQ(check.total, 1u);
  EXPECT_FALSE(check.truncated);
  EXPECT_EQ(check.rules.size(), 6u);
  warned["rules"] = json::Value::array();
  warned["truncated"] = true;
  check = from(warned);
  // An empty rules array stays empty; only a missing or malformed one stands for all six.
  EXPECT_TRUE(check.rules.empty());
  // The page's own flag is enough, with no count above the kept findings.
  EXPECT_TRUE(check.truncated);
}

TEST(LayoutFindings, HostileValuesAreClippedCappedAndDefaulted) {
  json::Value findings = json::Value::array();
  for (int i = 0; i < 200; ++i)
    findings.push_back(i % 2 ? json::Value(7) : finding("float", "error"));
  // These 50 are valid but come after 200 entries that are not, either numbers or findings with an
  // unknown rule.
  for (int i = 0; i < 50; ++i) findings.push_back(finding("overlap", "error"));
  auto check = from({{"findings", findings}});
  EXPECT_TRUE(check.findings.empty());  // the first 200 decide, valid or not
  EXPECT_EQ(check.total, 0u);

  findings = json::Value::array();
  for (int i = 0; i < 250; ++i) findings.push_back(finding("overlap", "error"));
  check = from({{"findings", findings}, {"total", 250}});
  // The list is capped while the total keeps the page's 250, so the difference shows as truncated.
  EXPECT_EQ(check.findings.size(), 200u);
  EXPECT_EQ(check.total, 250u);
  EXPECT_TRUE(check.truncated);

  // Halves round away from zero (-5.5 to -6, 10.5 to 11), a negative width becomes 0 and the
  // height is held at 1000000.
  json::Value odd = finding("overlap", "error", {{"x", -5.5}, {"y", 10.5}, {"w", -3}, {"h", 1e9}});
  // Nothing is left once the control and zero-width characters are removed, so the placeholder is
  // used.
  odd["selector"] = "\x01\x02\u200b";
  odd["message"] = std::string(450, 'm');
  odd["fix"] = 5;
  odd["related"] = "";
  odd["text"] = "a\nb";
  // Each side is read on its own: the string, the null and the missing height become 0, and the
  // width 2 survives.
  json::Value stringy = finding("overlap", "error", {{"x", "4"}, {"y", nullptr}, {"w", 2}});
  stringy.erase("selector");
  stringy["related"] = std::string(400, 'r');
  // A rect that is no object gives all zeros, and the finding is still kept.
  json::Value no_rect = finding("overlap", "error", "box");
  json::Value answer = {{"findings", {odd, stringy, no_rect}},
                        {"viewport", {{"width", 390}, {"height", 844}, {"dpr", 3}}},
                        {"url", "https://shop.test/a?token=secret-value&q=1\n"},
                        {"invalidIgnore", json::Value::array()}};
  // 29 strings of 130 characters follow one number. The number is skipped without using up a place
  // in the cap of 20, so the first entry kept is the one made of b's.
  for (int i = 0; i < 30; ++i)
    answer["invalidIgnore"].push_back(i == 0 ? json::Value(1)
                                             : json::Value(std::string(130, 'a' + i % 26)));
  check = from(answer);
  ASSERT_EQ(check.findings.size(), 3u);
  const model::Finding& f = check.findings[0];
  EXPECT_EQ(f.rect, (model::Rect{-6, 11, 0, 1000000}));
  EXPECT_EQ(f.selector, "(unknown element)");
  EXPECT_EQ(f.message, std::string(400, 'm') + "…");
  EXPECT_EQ(f.fix, "");
  EXPECT_FALSE(f.related);
  EXPECT_EQ(f.text, "ab");
  EXPECT_EQ(check.findings[1].rect, (model::Rect{0, 0, 2, 0}));
  EXPECT_EQ(check.findings[1].selector, "(unknown element)");
  EXPECT_EQ(check.findings[1].related, std::string(300, 'r') + "…");
  EXPECT_EQ(check.findings[2].rect, model::Rect{});
  // No name was passed, so the label is made from the measured width and height.
  EXPECT_EQ(check.viewport, "390x844");
  EXPECT_EQ(check.measured, (model::Measured{390, 844, 3}));
  ASSERT_TRUE(check.url);
  EXPECT_EQ(check.url->find("secret-value"), std::string::npos) << *check.url;
  ASSERT_EQ(check.invalidIgnore.size(), 20u);
  EXPECT_EQ(check.invalidIgnore[0], std::string(120, 'b') + "…");

  // With neither a name nor a measured size the label falls back to "page".
  EXPECT_EQ(from({{"findings", json::Value::array()}, {"url", 5}}).viewport, "page");
  EXPECT_FALSE(from({{"findings", json::Value::array()}, {"url", 5}}).url);
}

TEST(LayoutFindings, SkippedCheckAndOutlines) {
  auto skipped = skipped_layout_check("page", kNoRenderingReason);
  EXPECT_EQ(skipped.status, model::LayoutStatus::skipped);
  EXPECT_EQ(skipped.reason, kNoRenderingReason);
  EXPECT_TRUE(skipped.rules.empty());
  EXPECT_GT(skipped.ts, 0);
  EXPECT_EQ(layout_marks_args(skipped), json::Value::parse(R"({"boxes": []})"));

  model::LayoutCheck check;
  auto add = [&](std::string rule, model::FindingSeverity severity, model::Rect rect) {
    model::Finding f;
    f.rule = std::move(rule);
    f.severity = severity;
    f.rect = rect;
    check.findings.push_back(f);
  };
  // Findings with the same rect share one box, placed where the first stood. It takes the worst
  // severity among them and lists each rule once in the order met, so the second overlap turns the
  // box into an error without repeating the label.
  add("overlap", model::FindingSeverity::warning, {1, 2, 3, 4});
  add("text-clipped", model::FindingSeverity::error, {9, 9, 9, 9});
  add("tap-target", model::FindingSeverity::error, {1, 2, 3, 4});
  add("overlap", model::FindingSeverity::error, {1, 2, 3, 4});
  EXPECT_EQ(layout_marks_args(check), json::Value::parse(R"({"boxes": [
      {"x": 1, "y": 2, "w": 3, "h": 4, "severity": "error", "label": "overlap, tap-target"},
      {"x": 9, "y": 9, "w": 9, "h": 9, "severity": "error", "label": "text-clipped"}]})"));

  check.findings.clear();
  // x differs each time, so none of the 120 merge and the cap of 100 boxes applies.
  for (int i = 0; i < 120; ++i) add("overlap", model::FindingSeverity::warning, {i, 0, 1, 1});
  const json::Value boxes = layout_marks_args(check)["boxes"];
  EXPECT_EQ(boxes.size(), 100u);
  EXPECT_EQ(boxes[0]["severity"], "warning");
}

TEST(LayoutFindings, TextForm) {
  model::LayoutCheck check;
  check.viewport = "mobile";
  // The second argument limits the finding lines.
  EXPECT_EQ(model::layout_check_text(check, 20), "layout [mobile]: passed — 0 errors, 0 warnings");
  // An empty reason that was given is printed as it is; only a reason never set, as in the next
  // case, reads "not checked".
  EXPECT_EQ(model::layout_check_text(skipped_layout_check("page", ""), 20),
            "layout [page]: skipped — ");
  model::LayoutCheck no_reason;
  no_reason.viewport = "page";
  no_reason.status = model::LayoutStatus::skipped;
  EXPECT_EQ(model::layout_check_text(no_reason, 20), "layout [page]: skipped — not checked");

  check.status = model::LayoutStatus::failed;
  check.errors = 1;
  check.warnings = 1;
  model::Finding f;
  f.rule = "overlap";
  f.selector = "#buy";
  f.rect = {-3, 40, 120, 44};
  f.viewport = "mobile";
  f.message = "overlaps #sell by 10x44 px";
  f.fix = "give both room";
  // Stores a copy, so the changes to f below make the second finding and leave this one alone.
  check.findings = {f};
  f.severity = model::FindingSeverity::warning;
  f.rule = "tap-target";
  check.findings.push_back(f);
  check.total = 2;
  EXPECT_EQ(model::layout_check_text(check, 20),
            "layout [mobile]: failed — 1 error, 1 warning\n"
            "- error overlap #buy at -3,40 120x44 [mobile]: overlaps #sell by 10x44 px — fix: "
            "give both room\n"
            "- warning tap-target #buy at -3,40 120x44 [mobile]: overlaps #sell by 10x44 px — "
            "fix: give both room");

  // Adds 13 copies of the tap-target warning. The header still says 14 errors and 1 warning,
  // because it prints the check's counts and does not recount the list.
  check.findings.resize(15, f);
  check.total = 15;
  check.errors = 14;
  const std::string ten = model::layout_check_text(check, 10);
  // Ten finding lines and the closing line each begin with a newline, and the text does not end in
  // one.
  EXPECT_EQ(std::count(ten.begin(), ten.end(), '\n'), 11);
  EXPECT_TRUE(ten.ends_with("\n… 15 findings in all")) << ten;
  EXPECT_EQ(model::layout_check_text(check, 0),
            "layout [mobile]: failed — 14 errors, 1 warning\n… 15 findings in all");
  // The single finding fits the limit, but truncated still brings the closing line. Its number is
  // not below the length of the list, so a total of 0 prints as 1.
  check.findings.resize(1);
  check.truncated = true;
  check.total = 0;
  EXPECT_TRUE(model::layout_check_text(check, 10).ends_with("\n… 1 findings in all"));
}
