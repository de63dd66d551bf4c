// Snapshots: the text tree line for line on small fixtures, the budget on a long page,
// frames, shadow roots and the filters.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "json/value_fwd.hpp"

namespace json = velkor::json;

using velkor::testing::AgentPage;

namespace {

// The first line of a whole-page tree, with its newline, so the raw strings appended to it start
// straight at the first child, two spaces deep. The URL comes from this run's server and cannot
// stand in a literal.
std::string snapshot_header(AgentPage& p, const std::string& title, const std::string& path) {
  return "- document \"" + title + "\" [url=" + p.server.url(path) + "]\n";
}

}  // namespace

// One page is read four ways, and the order matters: the full snapshot issues e1 to e18, and the
// later trees are compared with those same numbers. A compact snapshot taken first would number
// the links before the list items, as in CompactRulesAndParagraphs.
TEST(AgentSnapshot, TreesLineForLine) {
  AgentPage p;
  p.open("/basic.html");
  const json::Value full = p.value("snapshot");
  EXPECT_EQ(full["tree"], snapshot_header(p, "Basic page", "/basic.html") + R"(  - banner [ref=e1]:
    - navigation [ref=e2]:
      - list [ref=e3]:
        - listitem [ref=e4]:
          - link "Home" [ref=e5] [url=/home]
        - listitem [ref=e6]:
          - link "About us" [ref=e7] [url=/about]
  - main [ref=e8]:
    - heading "Welcome" [level=1] [ref=e9]
    - text: Hello there , friend. Plain wrapper
    - button "Save changes" [ref=e10]
    - button "Delete" [disabled] [ref=e11]
    - text: Email
    - textbox "Email" [ref=e12]: "a@b.c"
    - textbox "Password" [password] [ref=e13]
    - textbox "Code" [sensitive] [ref=e14]
    - combobox "Language" [ref=e15]: "French":
      - option "English" [value=en]
      - option "French" [selected] [value=fr]
    - checkbox "I agree" [checked] [ref=e16]
    - text: I agree
    - generic [ref=e17]:
      - text: Clickable div
  - contentinfo [ref=e18]:
    - text: Footer text)");
  // Options and text lines carry no ref, so this counts e1 to e18 and not the lines of the tree.
  EXPECT_EQ(full["refs"], 18);
  EXPECT_EQ(full["newRefs"], 18);
  EXPECT_EQ(full["truncated"], false);
  EXPECT_EQ(full["cutInside"], nullptr);
  EXPECT_EQ(full["title"], "Basic page");
  // Compact mode collapses the list items around the links and writes lone texts inline;
  // refs already issued stay with their elements.
  const json::Value compact = p.value("snapshot", {{"compact", true}});
  // The gaps at e4 and e6 are the collapsed list items: nothing is renumbered to close them. A
  // text moves onto its parent's line only when it is the sole child, as for e17 and e18.
  EXPECT_EQ(compact["tree"],
            snapshot_header(p, "Basic page", "/basic.html") + R"(  - banner [ref=e1]:
    - navigation [ref=e2]:
      - list [ref=e3]:
        - link "Home" [ref=e5] [url=/home]
        - link "About us" [ref=e7] [url=/about]
  - main [ref=e8]:
    - heading "Welcome" [level=1] [ref=e9]
    - text: Hello there , friend. Plain wrapper
    - button "Save changes" [ref=e10]
    - button "Delete" [disabled] [ref=e11]
    - text: Email
    - textbox "Email" [ref=e12]: "a@b.c"
    - textbox "Password" [password] [ref=e13]
    - textbox "Code" [sensitive] [ref=e14]
    - combobox "Language" [ref=e15]: "French":
      - option "English" [value=en]
      - option "French" [selected] [value=fr]
    - checkbox "I agree" [checked] [ref=e16]
    - text: I agree
    - generic [ref=e17]: Clickable div
  - contentinfo [ref=e18]: Footer text)");
  EXPECT_EQ(compact["newRefs"], 0);
  // Nothing a password field holds ever appears.
  EXPECT_EQ(full["tree"].get<std::string>().find("hunter22"), std::string::npos);
  EXPECT_EQ(full["tree"].get<std::string>().find("123456"), std::string::npos);
  // Only actionable nodes, headings and named or context containers.
  const json::Value inter = p.value("snapshot", {{"interactive", true}});
  // Text lines go, and with them contentinfo, which held nothing else. The unnamed list goes too,
  // while banner, navigation and main stay as context; e17 keeps its line but loses its text.
  EXPECT_EQ(inter["tree"], snapshot_header(p, "Basic page", "/basic.html") + R"(  - banner [ref=e1]:
    - navigation [ref=e2]:
      - link "Home" [ref=e5] [url=/home]
      - link "About us" [ref=e7] [url=/about]
  - main [ref=e8]:
    - heading "Welcome" [level=1] [ref=e9]
    - button "Save changes" [ref=e10]
    - button "Delete" [disabled] [ref=e11]
    - textbox "Email" [ref=e12]: "a@b.c"
    - textbox "Password" [password] [ref=e13]
    - textbox "Code" [sensitive] [ref=e14]
    - combobox "Language" [ref=e15]: "French":
      - option "English" [value=en]
      - option "French" [selected] [value=fr]
    - checkbox "I agree" [checked] [ref=e16]
    - generic [ref=e17])");
  const json::Value shallow = p.value("snapshot", {{"depth", 1}});
  // The counts take in every node of the full tree, with or without a ref. Below banner:
  // navigation, list, two list items and two links make 6. Below main, the 15 include four text
  // lines, two options and the text inside e17.
  EXPECT_EQ(shallow["tree"], snapshot_header(p, "Basic page", "/basic.html") +
                                 R"(  - banner [ref=e1] [+6 below: depth limit]
  - main [ref=e8] [+15 below: depth limit]
  - contentinfo [ref=e18] [+1 below: depth limit])");
}

// Compact runs first here, so the full tree that follows gives the list items and the separator e5
// to e7, although they stand before elements with lower refs: a number tells when an element was
// first written, not where it is.
TEST(AgentSnapshot, CompactRulesAndParagraphs) {
  AgentPage p;
  p.open("/compact.html");
  EXPECT_EQ(p.value("snapshot", {{"compact", true}})["tree"],
            snapshot_header(p, "Compact", "/compact.html") + R"(  - text: Hello
  - list [ref=e1]:
    - link "One" [ref=e2] [url=/one]
    - link "Two" [ref=e3] [url=/two]
  - text: Only text
  - heading "Sub" [level=3] [ref=e4]
  - text: A paragraph. Another.)");
  // The bar after "text:" is the whole text of that line, not the start of a block; compact mode
  // leaves it out, along with the separator.
  EXPECT_EQ(p.value("snapshot")["tree"],
            snapshot_header(p, "Compact", "/compact.html") + R"(  - text: Hello
  - list [ref=e1]:
    - listitem [ref=e5]:
      - link "One" [ref=e2] [url=/one]
    - listitem [ref=e6]:
      - link "Two" [ref=e3] [url=/two]
      - text: |
  - text: Only text
  - heading "Sub" [level=3] [ref=e4]
  - separator [ref=e7]
  - text: A paragraph. Another.)");
}

// Each open loads a new document, so refs start again at e1 in all three parts.
TEST(AgentSnapshot, TablesShadowRootsAndFrames) {
  AgentPage p;
  p.open("/table.html");
  EXPECT_EQ(p.value("snapshot", {{"compact", true}})["tree"],
            snapshot_header(p, "Tables", "/table.html") + R"(  - table "Prices" [ref=e1]:
    - text: Prices
    - row [ref=e2]:
      - columnheader "Item" [ref=e3]
      - columnheader "Price" [ref=e4]
    - row [ref=e5]:
      - cell "Tea" [ref=e6]
      - cell "3" [ref=e7]
  - text: Left Right)");

  // A heading whose text a slot brings in is named by it, as the page draws it.
  p.open("/shadow.html");
  EXPECT_EQ(
      p.value("snapshot", {{"compact", true}})["tree"],
      snapshot_header(p, "Shadow", "/shadow.html") + R"(  - button "Open shadow button" [ref=e1]
  - heading "Slotted title" [level=3] [ref=e2]
  - button "Light button" [ref=e3])");

  // Both frames load the same inner page, but the second takes it from the other server, whose
  // port makes it another origin. Its contents must therefore stay out of the tree.
  const std::string frames =
      "<!doctype html><title>Frames</title><iframe src=\"/inner.html\" title=\"Same\"></iframe>"
      "<iframe src=\"" +
      p.other.url("/inner.html") + "\"></iframe>";
  p.server.page("/frames.html", frames);
  p.open("/frames.html");
  const json::Value snap = p.value("snapshot", {{"compact", true}});
  // Refs run in one sequence through the frames: the inner button takes e2, between the two
  // iframes.
  EXPECT_EQ(snap["tree"], snapshot_header(p, "Frames", "/frames.html") +
                              R"(  - iframe "Same" [ref=e1]:
    - button "Inner button" [ref=e2]
    - text: Inner text
  - iframe [ref=e3] [cross-origin: opaque] [src=)" +
                              p.other.url("/inner.html") + "]");
  EXPECT_EQ(snap["iframes"], 2);
  EXPECT_EQ(snap["opaqueIframes"], 1);
  // Elements of a same-origin frame are found and acted on like any other.
  const json::Value click =
      p.value("click", {{"locator", {{"role", "button"}, {"name", "Inner button"}}}});
  EXPECT_EQ(click["fingerprint"]["frame"], "body > iframe:nth-of-type(1)");
}

// Compact mode makes one node of each list item with its link, and one of the footer with its
// text, so the page has 3003 nodes: main (e1), list (e2), 3000 links and the footer. If 20 links
// fit, refs is 22 and notShown 2981, and the later snapshot of the list issues 2980 new refs.
TEST(AgentSnapshot, BudgetCutsAndRefSubtrees) {
  AgentPage p;
  std::string body = "<!doctype html><title>Long</title><main><ul id=list>";
  for (int i = 0; i < 3000; ++i)
    body += "<li><a href=\"/item/" + std::to_string(i) + "\">Item number " + std::to_string(i) +
            "</a></li>";
  body += "</ul></main><footer>End</footer>";
  p.server.page("/long.html", body);
  p.open("/long.html");
  const json::Value cut = p.value("snapshot", {{"maxChars", 1000}, {"compact", true}});
  EXPECT_EQ(cut["truncated"], true);
  const std::string tree = cut["tree"];
  // Splits off the truncation notice, which is checked by itself and must not count against the
  // budget.
  const auto last_line = tree.substr(tree.rfind('\n') + 1);
  const int shown = cut["refs"];
  const int not_shown = cut["notShown"];
  // main, list and the links: everything that was not written is counted.
  EXPECT_EQ(shown + not_shown, 3000 + 2 + 1);
  // The list was the innermost container still open when the budget ran out.
  EXPECT_EQ(cut["cutInside"], "e2");
  EXPECT_EQ(last_line,
            "- [truncated at 1000 characters: " + std::to_string(not_shown) +
                " more nodes not shown, cut inside e2. Nodes past the cut have no refs yet: use "
                "interactive=true, a depth, snapshot(ref=…) on a container, or raise maxChars]");
  // Only what precedes the notice, its line break included, has to fit in 1000.
  EXPECT_LE(tree.size() - last_line.size(), 1000u);
  // Refs were issued only for written lines.
  EXPECT_EQ(cut["newRefs"], shown);
  // A budget below the floor becomes 1000; 0 means the default.
  EXPECT_EQ(p.value("snapshot", {{"maxChars", 5}, {"compact", true}})["tree"], tree);
  // A snapshot of the list from a ref shows the rest with new refs and no header.
  const json::Value sub =
      p.value("snapshot", {{"ref", "e2"}, {"compact", true}, {"maxChars", 200000}});
  // The longest link line takes 57 characters with its line break, so 3000 of them need at most
  // 171,000 of the 200,000 allowed.
  EXPECT_EQ(sub["truncated"], false);
  EXPECT_EQ(sub["tree"].get<std::string>().rfind(
                "- list [ref=e2]:\n  - link \"Item number 0\" [ref=e3] [url=/item/0]", 0),
            0u);
  // Of the refs shown before, two belong to main and the list; the rest are links, which keep
  // theirs.
  EXPECT_EQ(sub["newRefs"], 3000 - (shown - 2));
  // A hidden element's subtree is empty, without a header.
  p.page("document.querySelector('footer').id = 'f'");
  // The ref is taken while the list is still drawn, so the snapshot below starts from an element
  // that was hidden afterwards.
  const json::Value found = p.value("find", {{"css", "#list"}});
  p.page("document.getElementById('list').style.display = 'none'");
  // Going through value() also checks that a hidden element is an ok answer with an empty tree,
  // not an error.
  const json::Value hidden = p.value("snapshot", {{"ref", found["matches"][0]["ref"]}});
  EXPECT_EQ(hidden["tree"], "");
}
