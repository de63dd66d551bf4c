// What the browser renders decides what covers a point, what is open on top and what text a
// page shows, through open shadow roots and slots as in the page itself: a component that
// draws a control is no cover of it, a cover is named by itself, a calendar kept in the page
// while closed is not open, and text in a shadow root is page text. Debian's Chromium.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

namespace {

json::Value css_locator(const std::string& css) {
  return {{"locator", {{"css", css}}}};
}

// A trusted press at the point the library aimed at, after its hit test cleared it.
void press_where_aimed(AgentPage& p, const json::Value& point) {
  ASSERT_EQ(p.value("hitTest", {{"x", point["x"]}, {"y", point["y"]}, {"presses", 1}})["onTarget"],
            true)
      << point.dump();
  p.tab().click_at(point["x"], point["y"]);
}

}  // namespace

TEST(AgentRendered, AComponentThatDrawsItsControlIsNoCoverOfIt) {
  AgentPage p;
  p.open("/segment.html");
  struct Case {
    json::Value locator;
    std::string logged;  ///< what the component's own click handler wrote
  };
  const std::vector<Case> cases = {
      // A tab drawn in its button component's shadow root, whose host takes the pointer.
      {{{"role", "tab"}, {"name", "Delivered"}, {"exact", true}}, "delivered;"},
      {{{"role", "tab"}, {"name", "Open"}, {"exact", true}}, "open;"},
      // An item slotted into a row of the component's shadow tree that takes the pointer.
      {{{"role", "menuitem"}, {"name", "Archive"}}, "archive;"},
  };
  for (const auto& c : cases) {
    p.page("(document.getElementById('log').textContent = '', 1)");
    const json::Value point = p.value("point", {{"locator", c.locator}});
    EXPECT_EQ(point["obscuredBy"], nullptr) << c.locator.dump() << point.dump();
    press_where_aimed(p, point);
    EXPECT_EQ(p.page("document.getElementById('log').textContent"), c.logged) << c.locator.dump();
    const json::Value probe = p.value("probe");
    EXPECT_EQ(probe["pressStopped"], nullptr) << c.locator.dump() << probe.dump();
    EXPECT_EQ(probe["clickOnTarget"], true) << c.locator.dump() << probe.dump();
    if (c.locator["role"] != "tab") continue;
    const json::Value tab = p.value("find", c.locator);
    EXPECT_EQ(tab["matches"][0]["states"], json::Value::parse(R"(["selected"])")) << tab.dump();
  }
  const json::Value tabs = p.value("find", {{"role", "tab"}});
  ASSERT_EQ(tabs["count"], 2) << tabs.dump();
  for (const auto& m : tabs["matches"]) EXPECT_EQ(m["obscuredBy"], nullptr) << m.dump();
}

TEST(AgentRendered, ACoverIsNamedByItselfNeverByTheTargetsContainer) {
  AgentPage p;
  p.open("/segment.html");
  struct Case {
    std::string css;
    json::Value role;  ///< the cover's role, or null
    std::string name;
    std::string tag;
  };
  const std::vector<Case> cases = {
      // A calendar over the panel that holds the button: the calendar, by its tag and class,
      // not the panel.
      {"#save", nullptr, "May 2030", "div.calendar-months"},
      // A piece of a cover with a role is named by that role.
      {"#track", "alert", "Offer ends today", "div"},
      // A plain wrapper that takes the press from its control is its cover, as before.
      {"#frozen", "group", "Plain wrap", "div"},
  };
  for (const auto& c : cases) {
    const json::Value point = p.value("point", css_locator(c.css));
    const json::Value& cover = point["obscuredBy"];
    ASSERT_TRUE(cover.is_object()) << c.css << point.dump();
    EXPECT_EQ(cover["role"], c.role) << c.css << cover.dump();
    EXPECT_EQ(cover["name"], c.name) << c.css << cover.dump();
    EXPECT_EQ(cover["tag"], c.tag) << c.css << cover.dump();
    const json::Value hit = p.value("hitTest", {{"x", point["x"]}, {"y", point["y"]}});
    EXPECT_EQ(hit["onTarget"], false) << c.css << hit.dump();
    const std::string said = c.role.is_null() ? c.tag : c.role.get<std::string>();
    EXPECT_EQ(hit["hit"].get<std::string>().rfind(said + " \"" + c.name + "\" [ref=e", 0), 0u)
        << c.css << hit.dump();
  }
  const json::Value save = p.value("find", {{"role", "button"}, {"name", "Save"}, {"exact", true}});
  EXPECT_EQ(save["matches"][0]["obscuredBy"]["tag"], "div.calendar-months") << save.dump();
}

TEST(AgentRendered, ADialogIsOpenOnTopOnlyWhileTheBrowserDrawsIt) {
  AgentPage p;
  p.open("/calendar.html");
  const json::Value save = {{"role", "button"}, {"name", "Save order"}};
  const std::string on_top = "hidden from the page while something else is open on top";
  const std::string on_page =
      "hidden by aria-hidden or inert on the page itself (no open dialog "
      "or popover was found): button \"Save order\" [ref=";
  // The calendar kept in the page while closed hides nothing.
  EXPECT_EQ(p.value("find", save)["count"], 1);
  // Open, it hides the page below it.
  p.page("openCalendar()");
  json::Value found = p.value("find", save);
  EXPECT_EQ(found["count"], 0);
  EXPECT_EQ(found["hiddenByDialog"][0]["name"], "Save order") << found.dump();
  EXPECT_NE(p.error("click", {{"locator", save}}).find(on_top), std::string::npos);
  // Closed while the page stays hidden from the accessibility tree: nothing is open on top,
  // and the refusal names what does hide the button.
  p.page("closeCalendar(true)");
  found = p.value("find", save);
  EXPECT_EQ(found["count"], 0);
  EXPECT_FALSE(found.contains("hiddenByDialog")) << found.dump();
  EXPECT_EQ(found["hiddenFromAccessibility"][0]["name"], "Save order") << found.dump();
  const std::string refusal = p.error("click", {{"locator", save}});
  EXPECT_NE(refusal.find(on_page), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("Close it"), std::string::npos) << refusal;
  // Closed as it should be, the page is back.
  p.page("closeCalendar(false)");
  EXPECT_EQ(p.value("find", save)["count"], 1);
  // A modal dialog drawn in a component's shadow root is open on top like one in the page.
  p.page("openSheet()");
  found = p.value("find", save);
  EXPECT_EQ(found["hiddenByDialog"][0]["name"], "Save order") << found.dump();
  EXPECT_NE(p.error("click", {{"locator", save}}).find(on_top), std::string::npos);
}

TEST(AgentRendered, TextInOpenShadowRootsIsPageText) {
  AgentPage p;
  p.open("/toast.html");
  p.page("toast('Issue report sent')");
  struct Case {
    std::string text;
    bool exact;
    bool pass;
    std::string evidence;  ///< how the evidence begins
  };
  const std::vector<Case> cases = {
      {"Issue report sent", false, true, "visible in status"},
      {"issue report", false, true, "visible in status"},
      {"Issue report sent", true, true, "an element shows exactly this text: x-toast"},
      // A card's title from its own tree and its body through a slot, each once, and a line
      // break of its own between words.
      {"Pending shipments", false, true, "visible"},
      {"Three parcels wait", false, true, "visible"},
      {"three parcels wait updated daily", false, true, "visible"},
      {"Pending shipments Three parcels wait updated daily", true, true,
       "an element shows exactly this text: x-card"},
      // The page's own text, as before.
      {"Orders", false, true, "visible in heading \"Orders\""},
      {"Orders", true, true, "an element shows exactly this text: heading \"Orders\""},
      // A component's hidden part is in the DOM, not on screen.
      {"Archived report", false, false,
       "the text is in the DOM but not visible (hidden, collapsed or off-layout)"},
      {"Never sent", false, false, "the text is not on the page"},
      {"Three parcels wait Three parcels wait", false, false, "the text is not on the page"},
  };
  for (const auto& c : cases) {
    const json::Value r = p.value("verifyText", {{"text", c.text}, {"exact", c.exact}});
    EXPECT_EQ(r["pass"], c.pass) << c.text << " " << r.dump();
    EXPECT_EQ(r["evidence"].get<std::string>().rfind(c.evidence, 0), 0u) << c.text << r.dump();
  }
  // A wait for a message the component shows later ends when it shows.
  const std::string later =
      "setTimeout(() => { const t = document.getElementById('toast').shadowRoot;"
      "t.querySelector('.message').textContent = 'Parcel delivered'; }, 0);";
  const json::Value waited =
      p.answer_after(later, "waitFor", {{"text", "Parcel delivered"}, {"timeoutMs", 10000}});
  EXPECT_EQ(waited["value"]["met"], true) << waited.dump();
  const json::Value checked = p.answer_after(
      "setTimeout(() => { document.getElementById('toast').shadowRoot"
      ".querySelector('.message').textContent = 'Label printed'; }, 0);",
      "verifyText", {{"text", "Label printed"}, {"timeoutMs", 10000}});
  EXPECT_EQ(checked["value"]["pass"], true) << checked.dump();
}
