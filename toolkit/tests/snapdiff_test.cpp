// Snapshot diff: nodes read from tree texts, and what changed between two trees.
#include "tools/snapdiff.hpp"

#include <gtest/gtest.h>

namespace velkor::snapdiff {
namespace {

using Lines = std::vector<std::string>;

// The tree mixes line endings, wrappers without a ref and malformed refs. A node's parent is the
// nearest ancestor that has a ref, so the link inside the plain listitem belongs to e1.
TEST(SnapDiff, ParsesDepthsRefsParentsAndKeys) {
  const std::string tree =
      "- document \"Shop\" [url=http://x/]:\r\n"
      "  - list [ref=e1]:\n"
      "    - listitem:\n"
      "      - link \"A\" [ref=e2]\n"
      "      - text: same\n"
      "      - text: same\n"
      "  - text: quoting [ref=e9]\n"
      "  - button \"B\" [ref=e3x]\n"
      "  - button [ref=3]\n"
      "not a node line\n"
      "  - heading \"End\":";
  const auto nodes = tools::parse_snapshot_lines(tree);
  // Eleven lines give ten nodes, because the line without a dash is skipped.
  ASSERT_EQ(nodes.size(), 10u);
  // The carriage return and the colon that opens a block are both stripped from the text.
  EXPECT_EQ(nodes[0].text, "document \"Shop\" [url=http://x/]");
  EXPECT_EQ(nodes[0].depth, 0u);
  EXPECT_EQ(nodes[1].ref, "e1");
  EXPECT_EQ(nodes[1].text, "list [ref=e1]");
  EXPECT_EQ(nodes[2].parent, "e1");
  // A key joins the parent's ref, the text and a running number with the separator 0x1f. The
  // literal is split because a hex escape takes in every hex digit that follows, so the 1 would
  // otherwise become part of it.
  EXPECT_EQ(nodes[2].key,
            "e1\x1flistitem\x1f"
            "1");
  EXPECT_EQ(nodes[3].parent, "e1");
  EXPECT_EQ(nodes[3].ref, "e2");
  // The second of two equal texts under one parent gets number 2, which keeps their keys apart.
  EXPECT_EQ(nodes[5].key,
            "e1\x1ftext: same\x1f"
            "2");
  EXPECT_FALSE(nodes[6].ref);  // a text line that quotes a ref has none
  // Its ancestor, the document line, has no ref, so there is no parent to name.
  EXPECT_FALSE(nodes[6].parent);
  // A ref is the letter e followed by digits alone, so neither "e3x" nor "3" counts as one.
  EXPECT_FALSE(nodes[7].ref);
  EXPECT_FALSE(nodes[8].ref);
  EXPECT_EQ(nodes[9].text, "heading \"End\":");  // the last line keeps its colon
  // The word "root" takes the parent's place in the key of a node that has none.
  EXPECT_EQ(nodes[9].key,
            "root\x1fheading \"End\":\x1f"
            "1");
}

// Two trees and the exact lines expected in each of the three lists, order included.
struct DiffCase {
  std::string name;
  std::string before, after;
  Lines added, removed, changed;
};

TEST(SnapDiff, Changes) {
  // Lines with a ref are matched by that ref alone: e2 and e3 never pair, even with equal text in
  // the same place. Lines without one are matched by key, and a leftover old and new text under
  // the same parent become one change. A node that both moved and changed is told once, as
  // changed. A removed subtree is told by its top line only, while an added one lists its
  // contents, indented.
  const std::vector<DiffCase> cases = {
      {"equal", "- a [ref=e1]\n- text: t", "- a [ref=e1]\n- text: t", {}, {}, {}},
      {"renamed",
       "- button \"Save\" [ref=e1]",
       "- button \"Saved\" [ref=e1]",
       {},
       {},
       {"~ button \"Save\" [ref=e1] \u2192 button \"Saved\" [ref=e1]"}},
      {"moved in",
       "- dialog [ref=e9]:\n  - text: x\n- button [ref=e2]",
       "- dialog [ref=e9]:\n  - text: x\n  - button [ref=e2]",
       {},
       {},
       {"~ e2 moved (in e9)"}},
      {"moved out",
       "- dialog [ref=e9]:\n  - button [ref=e2]",
       "- dialog [ref=e9]\n- button [ref=e2]",
       {},
       {},
       {"~ e2 moved (at the top)"}},
      {"changed and moved says changed",
       "- dialog [ref=e9]:\n  - button \"a\" [ref=e2]",
       "- dialog [ref=e9]\n- button \"b\" [ref=e2]",
       {},
       {},
       {"~ button \"a\" [ref=e2] \u2192 button \"b\" [ref=e2]"}},
      {"refs never pair",
       "- list [ref=e1]:\n  - link [ref=e2]",
       "- list [ref=e1]:\n  - link [ref=e3]",
       {"+ link [ref=e3] (in e1)"},
       {"- link [ref=e2] (in e1)"},
       {}},
      {"a removed subtree is one line",
       "- list [ref=e1]:\n  - item [ref=e2]\n  - item [ref=e3]\n- button [ref=e4]",
       "- button [ref=e4]",
       {},
       {"- list [ref=e1] (at the top)"},
       {}},
      {"a new dialog and what it holds",
       "- main [ref=e1]",
       "- main [ref=e1]:\n  - dialog [ref=e5]:\n    - heading \"Hi\" [ref=e6]:\n      - text: "
       "deep\n    - text: body",
       {"+ dialog [ref=e5] (in e1)", "  heading \"Hi\" [ref=e6]", "    text: deep", "  text: body"},
       {},
       {}},
      {"a text changed under its parent",
       "- section [ref=e5]:\n  - text: old words",
       "- section [ref=e5]:\n  - text: new words",
       {},
       {},
       {"~ text: old words \u2192 text: new words (in e5)"}},
      {"the third equal text is the new one",
       "- p [ref=e1]:\n  - text: x\n  - text: x",
       "- p [ref=e1]:\n  - text: x\n  - text: x\n  - text: x",
       {"+ text: x (in e1)"},
       {},
       {}},
      {"a new title pairs at the top",
       "- document \"A\"\n- b [ref=e1]",
       "- document \"B\"\n- b [ref=e1]",
       {},
       {},
       {"~ document \"A\" \u2192 document \"B\" (at the top)"}},
      {"removed lines in byte order",
       "- link [ref=e2]\n- button [ref=e1]",
       "",
       {},
       {"- button [ref=e1] (at the top)", "- link [ref=e2] (at the top)"},
       {}},
  };
  for (const DiffCase& c : cases) {
    const tools::SnapshotDiff d = tools::snapshot_diff_text(c.before, c.after);
    // Each list is compared whole, so a line filed under the wrong heading fails twice.
    EXPECT_EQ(d.added, c.added) << c.name;
    EXPECT_EQ(d.removed, c.removed) << c.name;
    EXPECT_EQ(d.changed, c.changed) << c.name;
  }
}

TEST(SnapDiff, DeepAndWideTrees) {
  // 2,000 levels of unreferenced wrappers, and 50,000 referenced lines that all changed.
  std::string deep_old, deep_new;
  // Each level is indented two blanks deeper, so one text holds about 4 million blanks. A parser
  // that recursed per level, or a search up through all the wrappers for each line, would be
  // strained here.
  for (int i = 0; i < 2000; ++i) {
    deep_old += std::string(2 * static_cast<std::size_t>(i), ' ') + "- group:\n";
    deep_new += std::string(2 * static_cast<std::size_t>(i), ' ') + "- group:\n";
  }
  std::string wide_old, wide_new;
  // The refs stay the same while each name moves up by one: e0 goes from "item 0" to "item 1".
  // "item 1" thus stands in both trees under different refs, and must not be paired by its text.
  for (int i = 0; i < 50000; ++i) {
    wide_old += "- item " + std::to_string(i) + " [ref=e" + std::to_string(i) + "]\n";
    wide_new += "- item " + std::to_string(i + 1) + " [ref=e" + std::to_string(i) + "]\n";
  }
  EXPECT_TRUE(tools::snapshot_diff_text(deep_old, deep_new).changed.empty());
  // One change per ref, 50,000 in all, and the test is only practical if matching does not compare
  // every line with every other.
  EXPECT_EQ(tools::snapshot_diff_text(wide_old, wide_new).changed.size(), 50000u);
}

}  // namespace
}  // namespace velkor::snapdiff
