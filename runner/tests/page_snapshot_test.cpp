// The snapshot tools on Chromium: the tree and its head line, the options sent to the page, and
// snapshot_diff against the session's last snapshot of the tab.
#include "fixtures/page_tools.hpp"
#include "json/value_fwd.hpp"
#include "server/tab_snapshots.hpp"

namespace velkor {
namespace {

class PageToolsSnapshot : public testing::PageToolsTest {};

constexpr const char* kFirst =
    "\nNo earlier snapshot of this tab in this session, so this is a full one; the next "
    "snapshot_diff will be a diff.";

TEST_F(PageToolsSnapshot, TreeHeadLineAndOptions) {
  const std::string tab = open_page("/form.html");
  const json::Value first = value("snapshot", {{"tabId", tab}});
  const std::string tree = first["text"];
  EXPECT_TRUE(tree.starts_with("- document \"Order form\" [url=" + server_.url("/form.html") + "]"))
      << tree;
  EXPECT_NE(tree.find("  - textbox \"Password\" [password] [ref="), std::string::npos) << tree;
  EXPECT_TRUE(std::string(first["note"])
                  .ends_with("new) \u00b7 truncated: false \u00b7 cross-origin iframes (opaque): 0 "
                             "\u00b7 mode: compact"))
      << first["note"];
  // The same page again: the same refs, none new.
  const json::Value second = value("snapshot", {{"tabId", tab}});
  EXPECT_EQ(second["text"], tree);
  EXPECT_NE(std::string(second["note"]).find("(0 new)"), std::string::npos) << second["note"];
  EXPECT_EQ(label("snapshot", {{"tabId", tab}}), "an accessibility snapshot of tab " + tab);

  EXPECT_NE(std::string(value("snapshot", {{"tabId", tab}, {"interactive", true}})["note"])
                .find("mode: interactive"),
            std::string::npos);
  EXPECT_NE(std::string(value("snapshot", {{"tabId", tab}, {"compact", false}})["note"])
                .find("mode: full"),
            std::string::npos);
  // depth 0 counts as 1: the top-level items only, each summarised.
  const std::string shallow = value("snapshot", {{"tabId", tab}, {"depth", 0}})["text"];
  EXPECT_NE(shallow.find("below: depth limit]"), std::string::npos) << shallow;
  // maxChars 10 counts as 1000; the page is cut there.
  const json::Value cut = value("snapshot", {{"tabId", tab}, {"maxChars", 10}, {"compact", false}});
  EXPECT_LE(std::string(cut["text"]).size(), 1400u);
  // A subtree: no document line.
  const std::string ref = value("find", {{"tabId", tab}, {"css", "#order"}})["matches"][0]["ref"];
  const std::string sub = value("snapshot", {{"tabId", tab}, {"ref", ref}})["text"];
  EXPECT_TRUE(sub.starts_with("- form")) << sub;
  EXPECT_EQ(error("snapshot", {{"tabId", tab}, {"ref", "e"}}), "not a ref: e (refs look like e12)");
}

TEST_F(PageToolsSnapshot, DiffsAgainstTheSessionsLastSnapshot) {
  const std::string tab = open_page("/form.html");
  const json::Value first = value("snapshot_diff", {{"tabId", tab}});
  EXPECT_TRUE(std::string(first["note"]).ends_with(kFirst)) << first.dump();
  EXPECT_TRUE(std::string(first["text"]).starts_with("- document"));

  const json::Value same = value("snapshot_diff", {{"tabId", tab}});
  EXPECT_EQ(same["text"], "no changes since your last snapshot of this tab") << same.dump();
  EXPECT_EQ(label("snapshot_diff", {{"tabId", tab}}),
            "the changes in tab " + tab + " since your last snapshot of it");

  value("click", {{"tabId", tab}, {"locator", {{"css", "#agree"}}}});
  const std::string checked = value("snapshot_diff", {{"tabId", tab}})["text"];
  EXPECT_TRUE(checked.starts_with("0 added, 0 removed, 1 changed\n~ checkbox \"I agree\" [ref="))
      << checked;
  EXPECT_NE(checked.find("\u2192 checkbox \"I agree\" [checked] [focused] [ref="),
            std::string::npos)
      << checked;

  // Another session has no snapshot of its own yet.
  server::ClientSession other;
  other.client_name = "other";
  state_->add_session(2, other);
  EXPECT_FALSE(state_->tab_snapshot(2, tab));

  // After a reload the tab shows a new document: a full snapshot.
  value("reload", {{"tabId", tab}});
  const json::Value reloaded = value("snapshot_diff", {{"tabId", tab}});
  EXPECT_TRUE(std::string(reloaded["note"])
                  .ends_with("\nThe tab shows a new document since your last snapshot (it "
                             "navigated or reloaded): this "
                             "is a full snapshot and earlier refs are stale."))
      << reloaded.dump();
  EXPECT_EQ(label("snapshot_diff", {{"tabId", tab}}),
            "the changes in tab " + tab + " since your last snapshot of it");
}

TEST_F(PageToolsSnapshot, ADiffKeepsTheSnapshotsOptionsAndCapsItsLines) {
  const std::string tab = open_page("/items.html");
  value("snapshot", {{"tabId", tab}, {"compact", false}});
  page_value(tab,
             "(document.querySelectorAll('button').forEach((b, i) => b.textContent = 'Thing ' + "
             "i), 1)");
  page_value(tab,
             "(document.querySelector('ul').insertAdjacentHTML('beforeend', "
             "Array.from({length: 250}, (_, i) => '<li><a href=\"#' + i + '\">New ' + i + "
             "'</a></li>').join('')), 1)");
  const std::string diff = value("snapshot_diff", {{"tabId", tab}})["text"];
  std::size_t lines = 0;
  for (char c : diff) lines += c == '\n';
  // 60 renamed buttons, and 250 new items of two lines each (compact false gives every item a
  // line and a ref).
  EXPECT_TRUE(diff.starts_with("250 added, 0 removed, 60 changed\n")) << diff.substr(0, 300);
  EXPECT_EQ(lines, 201u);
  EXPECT_TRUE(diff.ends_with("\n\u2026 360 more change lines: take a full snapshot"))
      << diff.substr(diff.size() - 200);

  // A truncated snapshot says the diff cannot see past its cut.
  value("snapshot", {{"tabId", tab}, {"interactive", true}, {"maxChars", 2000}});
  page_value(tab, "(document.querySelector('a').textContent = 'Renamed', 1)");
  const json::Value capped = value("snapshot_diff", {{"tabId", tab}});
  EXPECT_EQ(capped["note"],
            "The snapshot behind this diff was truncated: changes past the cut are not seen.")
      << capped.dump();
}

}  // namespace
}  // namespace velkor
