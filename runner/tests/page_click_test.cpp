// The click tool on Chromium: trusted and synthetic presses, the cover decision, the fallback
// when the page never sees the press, double clicks, frames, and a click that navigates.
#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"

namespace velkor {
namespace {

class PageToolsClick : public testing::PageToolsTest {
 protected:
  std::string open_clicks() { return open_page("/click.html?other=" + other_.origin()); }
  json::Value clicks(const std::string& tab) { return page_value(tab, "window.clicks.splice(0)"); }
};

constexpr const char* kCovered =
    "another element covers the target at every point tried: dismiss or act on obscuredBy (it has "
    "a ref), scroll, or pass force=true to click the target anyway";
constexpr const char* kForced =
    "force=true: a synthetic click goes to the target even though something covers it";

TEST_F(PageToolsClick, InputModesAndTheirAnswers) {
  const std::string tab = open_clicks();
  struct Case {
    json::Value args;
    std::string input;
    std::optional<std::string> note;
    json::Value seen;
  };
  const std::vector<Case> cases = {
      {{{"locator", {{"css", "#plain"}}}}, "native", std::nullopt, {"plain:true"}},
      {{{"locator", {{"css", "#plain"}}}, {"input", "native"}},
       "native",
       std::nullopt,
       {"plain:true"}},
      {{{"locator", {{"css", "#plain"}}}, {"input", "synthetic"}},
       "synthetic",
       std::nullopt,
       {"plain:false"}},
      {{{"locator", {{"css", "#plain"}}}, {"force", true}}, "native", std::nullopt, {"plain:true"}},
      {{{"locator", {{"role", "button"}, {"name", "Double"}}}, {"doubleClick", true}},
       "native",
       std::nullopt,
       {"double:true", "double:true", "double-dbl:true"}},
      {{{"locator", {{"css", "#double"}}}, {"doubleClick", "yes"}},
       "native",
       std::nullopt,
       {"double:true"}},
      {{{"locator", {{"css", "#double"}}}, {"doubleClick", true}, {"input", "synthetic"}},
       "synthetic",
       std::nullopt,
       {"double:false", "double:false", "double-dbl:false"}},
      {{{"locator", {{"css", "#deep"}}}}, "native", std::nullopt, {"deep:true"}},
  };
  for (const Case& c : cases) {
    json::Value args = c.args;
    args["tabId"] = tab;
    const json::Value got = value("click", args);
    SCOPED_TRACE(args.dump() + " -> " + got.dump());
    EXPECT_EQ(got["clicked"], true);
    EXPECT_EQ(got["input"], c.input);
    EXPECT_EQ(got.contains("inputNote"), c.note.has_value());
    EXPECT_FALSE(got.contains("obscuredBy"));
    EXPECT_EQ(got["navigated"], false);
    EXPECT_TRUE(got["ref"].get<std::string>().starts_with("e"));
    EXPECT_TRUE(got["target"].is_object());
    EXPECT_EQ(clicks(tab), c.seen);
  }
  // A frame's element is pressed at its point plus the frame's offset, and says its frame.
  const json::Value deep = value("click", {{"tabId", tab}, {"locator", {{"css", "#deep"}}}});
  EXPECT_EQ(deep["target"]["frame"], "#inner") << deep.dump();
  EXPECT_EQ(label("click", {{"tabId", tab}, {"locator", {{"css", "#plain"}}}}),
            "the result of click in tab " + tab);
}

TEST_F(PageToolsClick, ACoveredTargetIsNamedAndPressedOnlyWhenForced) {
  const std::string tab = open_clicks();
  const json::Value covered = value("click", {{"tabId", tab}, {"locator", {{"css", "#under"}}}});
  EXPECT_EQ(covered["ok"], false) << covered.dump();
  EXPECT_EQ(covered["clicked"], false);
  EXPECT_EQ(covered["error"], kCovered);
  EXPECT_TRUE(covered["obscuredBy"]["ref"].is_string()) << covered.dump();
  EXPECT_FALSE(covered.contains("input"));
  EXPECT_FALSE(covered.contains("navigated"));
  EXPECT_EQ(clicks(tab), json::Value::array());

  for (const char* input : {"auto", "native", "synthetic"}) {
    const json::Value forced = value(
        "click",
        {{"tabId", tab}, {"locator", {{"css", "#under"}}}, {"force", true}, {"input", input}});
    EXPECT_EQ(forced["input"], "synthetic") << forced.dump();
    EXPECT_EQ(forced["inputNote"], kForced);
    EXPECT_TRUE(forced["obscuredBy"].is_object());
    EXPECT_EQ(clicks(tab), json::Value{"under:false"});
  }
}

// The press reaches the element, a frame of another origin, whose document alone hears it: the
// browser delivered it, so it is never followed by a synthetic click (whose focus would take the
// frame's focus back), in either trusted mode, and the answer says where it went.
TEST_F(PageToolsClick, APressIntoAFrameOfAnotherOriginIsDeliveredThere) {
  const std::string tab = open_clicks();
  for (const char* input : {"native", "auto"}) {
    const json::Value got =
        value("click", {{"tabId", tab}, {"locator", {{"css", "#swallow"}}}, {"input", input}});
    EXPECT_EQ(got["clicked"], true) << got.dump();
    EXPECT_EQ(got["input"], "native") << got.dump();
    EXPECT_EQ(got["inputNote"],
              "the press went into a frame of another origin, which took the focus; what it "
              "reached there only that frame's document hears");
  }
}

// The pointer's arrival sends an element lower down: the press waits until the page shows it
// at its new place and presses it there, once. One that jumps aside at every arrival of the
// pointer is never pressed: the click fails saying the element moved, whatever the input mode,
// and nothing is clicked.
TEST_F(PageToolsClick, APressWaitsForAMovedElementOrFails) {
  const std::string tab = open_clicks();
  const json::Value got = value("click", {{"tabId", tab}, {"locator", {{"css", "#shy"}}}});
  EXPECT_EQ(got["input"], "native") << got.dump();
  EXPECT_EQ(got["clicked"], true);
  EXPECT_EQ(clicks(tab), json::Value{"shy:true"});
  for (const char* input : {"auto", "native"}) {
    const std::string failed =
        error("click", {{"tabId", tab}, {"locator", {{"css", "#restless"}}}, {"input", input}});
    EXPECT_NE(failed.find("the element moved: for "), std::string::npos) << failed;
    EXPECT_NE(failed.find(" s it did not stay under the point at ("), std::string::npos) << failed;
    EXPECT_NE(failed.find("; it was not clicked"), std::string::npos) << failed;
    EXPECT_EQ(clicks(tab), json::Value::array());
  }
}

TEST_F(PageToolsClick, AClickThatNavigatesIsWatched) {
  const std::string tab = open_clicks();
  const json::Value got =
      value("click", {{"tabId", tab}, {"locator", {{"role", "link"}, {"name", "Next page"}}}});
  EXPECT_EQ(got["input"], "native") << got.dump();
  EXPECT_EQ(got["navigated"], true);
  EXPECT_EQ(got["newDocument"], true);
  EXPECT_EQ(got["settled"], true);
  EXPECT_EQ(got["url"], server_.url("/done.html"));
  EXPECT_EQ(got["note"], "the tab shows a new document: refs from earlier snapshots are stale");
}

TEST_F(PageToolsClick, Refusals) {
  const std::string tab = open_clicks();
  EXPECT_EQ(error("click", {{"tabId", tab}}),
            "pass ref (from snapshot or find) or locator {role, name}");
  EXPECT_EQ(error("click", {{"tabId", tab}, {"locator", {{"css", "#off"}}}}),
            "the element is disabled");
  EXPECT_EQ(error("click", {{"tabId", tab}, {"locator", {{"css", "#plain"}}}, {"input", "mouse"}}),
            "input must be auto, native or synthetic, not mouse");
  EXPECT_TRUE(error("click", {{"tabId", tab}, {"ref", "e9999"}}).starts_with("stale ref e9999"));
  EXPECT_EQ(clicks(tab), json::Value::array());
}

}  // namespace
}  // namespace velkor
