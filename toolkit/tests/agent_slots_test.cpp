// Names and texts in the flattened tree: a slot stands for the nodes assigned to it (else for
// its fallback) in locators, checks, snapshots and messages, beside the plain forms.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

TEST(AgentSlots, ALocatorFindsWhatASlotShows) {
  AgentPage p;
  p.open("/slots.html");
  struct Case {
    json::Value locator;
    std::string clicked;  ///< what the page's click log says, or empty when nothing matches
  };
  const std::vector<Case> cases = {
      // The text the page put inside a component names its button, by name or by text.
      {{{"role", "button"}, {"name", "Add to cart"}}, "cart;"},
      {{{"role", "button"}, {"name", "Add to cart"}, {"exact", true}}, "cart;"},
      {{{"role", "button"}, {"text", "Add to cart"}}, "cart;"},
      // With nothing inside, the slot's fallback is the name.
      {{{"role", "button"}, {"name", "Buy now"}, {"exact", true}}, "fallback;"},
      // A slot inside a slot passes the text on.
      {{{"role", "button"}, {"name", "Checkout"}}, "inner;"},
      // What no slot takes is not drawn, and names nothing.
      {{{"role", "button"}, {"name", "Share"}, {"exact", true}}, "unslotted;"},
      {{{"role", "button"}, {"name", "Hidden words"}}, ""},
      // A text locator alone gives the element that holds the text: the component itself.
      {{{"text", "Add to cart"}}, "cart;"},
      // The plain forms beside.
      {{{"role", "button"}, {"name", "Plain button"}}, "plain;"},
      {{{"text", "Plain button"}}, "plain;"},
  };
  for (const auto& c : cases) {
    p.page("(document.getElementById('clicks').textContent = '', 1)");
    const json::Value a = p.answer("click", {{"locator", c.locator}});
    if (c.clicked.empty()) {
      EXPECT_EQ(a["ok"], false) << c.locator.dump() << a.dump();
      continue;
    }
    EXPECT_EQ(a["ok"], true) << c.locator.dump() << a.dump();
    EXPECT_EQ(p.page("document.getElementById('clicks').textContent"), c.clicked)
        << c.locator.dump();
  }
  // A checkbox labelled through a slot, and a plain one.
  for (const char* name : {"Email me", "Plain box"}) {
    const json::Value box = {{"role", "checkbox"}, {"name", name}, {"exact", true}};
    EXPECT_EQ(p.value("find", box)["count"], 1) << name;
    EXPECT_EQ(p.value("verifyElement",
                      {{"role", "checkbox"}, {"name", name}, {"state", "unchecked"}})["pass"],
              true);
    EXPECT_EQ(p.answer("click", {{"locator", box}})["ok"], true) << name;
    EXPECT_EQ(p.value("verifyElement",
                      {{"role", "checkbox"}, {"name", name}, {"state", "checked"}})["pass"],
              true)
        << name;
  }
}

TEST(AgentSlots, MessagesAndTheSnapshotShowTheSlottedName) {
  AgentPage p;
  p.open("/slots.html");
  const std::string refusal =
      p.error("click", {{"locator", {{"role", "button"}, {"name", "Remove from cart"}}}});
  EXPECT_NE(refusal.find(". Visible button elements: button \"Add to cart\" [ref="),
            std::string::npos)
      << refusal;
  const std::string tree = p.value("snapshot", {{"compact", true}})["tree"];
  for (const char* line :
       {"button \"Add to cart\" [ref=", "button \"Buy now\" [ref=", "button \"Checkout\" [ref=",
        "button \"Share\" [ref=", "checkbox \"Email me\" [ref=", "button \"Plain button\" [ref="}) {
    EXPECT_NE(tree.find(line), std::string::npos) << line << "\n" << tree;
  }
  EXPECT_EQ(tree.find("Hidden words"), std::string::npos) << tree;
  const json::Value found = p.value("find", {{"role", "button"}, {"name", "Add to cart"}});
  EXPECT_EQ(found["matches"][0]["name"], "Add to cart") << found.dump();
  const json::Value check = p.value("verifyElement", {{"role", "button"}, {"name", "Add to cart"}});
  EXPECT_EQ(check["pass"], true);
  EXPECT_NE(check["evidence"].get<std::string>().find("button \"Add to cart\" [ref="),
            std::string::npos)
      << check.dump();
}
