// The parsed document: selectors, the nesting cap, fragments, attributes and element texts.
#include "orvik/dom.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkor::orvik {
namespace {

std::size_t max_depth(const Document& doc) {
  std::size_t deepest = 0;
  for (Node* n = doc.root(); n; n = next_in_tree(doc.root(), n, true)) {
    std::size_t depth = 0;
    for (Node* p = n; p != doc.root(); p = p->parent) ++depth;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

TEST(Dom, EverySelectorCompiles) {
  // A selector text the CSS parser rejected would stop the process on first use.
  for (int i = 0; i < static_cast<int>(Selector::count_); ++i) {
    const auto s = static_cast<Selector>(i);
    EXPECT_NE(compiled_selector(s), nullptr) << selector_text(s);
  }
}

TEST(Dom, SelectsInDocumentOrderOnce) {
  Document doc("<title>a</title><svg><title>b</title></svg><head></head><title>c</title>");
  const auto titles = doc.select_all(doc.root(), Selector::title);
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_EQ(element_text(titles[0]), "a");
  EXPECT_EQ(doc.select_first(doc.root(), Selector::title), titles[0]);
  Document authors(
      "<a rel=\"nofollow author\">x</a><span itemprop=\"author\"><b "
      "itemprop=\"name\">n</b></span>");
  EXPECT_EQ(authors.select_all(authors.root(), Selector::rel_author).size(), 1u);
  EXPECT_EQ(element_text(authors.select_first(authors.root(), Selector::itemprop_author_name)),
            "n");
}

TEST(Dom, ElementTextJoinsTextNodesAndCollapses) {
  Document doc(
      "<p id=x> one<b>two</b>\n<i>three</i><script>four</script></p><template>t</template>");
  Node* p = doc.select_first(doc.root(), Selector::paragraph);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(element_text(p), "onetwo threefour");
  EXPECT_EQ(attribute(p, "id"), "x");
  EXPECT_FALSE(attribute(p, "class"));
  EXPECT_TRUE(has_attribute(p, "id"));
}

TEST(Dom, NestingIsCappedAndTextKept) {
  // Nested blocks make the parser's scope checks quadratic; the cap keeps a page of them linear.
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "<div>";
  html += "<p>deep</p>";
  Document doc(html);
  EXPECT_LE(max_depth(doc), kMaxElementDepth + 2);
  EXPECT_EQ(element_text(doc.root()->first_child), "deep");
  // Void elements still come through at the cap.
  std::string metas;
  for (int i = 0; i < 600; ++i) metas += "<section>";
  metas += "<meta name=a content=b>";
  Document with_meta(metas);
  EXPECT_EQ(with_meta.select_all(with_meta.root(), Selector::meta).size(), 1u);
}

TEST(Dom, RecreatedFormattingElementsAreCapped) {
  // Each <b> here makes the parser recreate every earlier one: unchecked, the tree grows
  // quadratically in elements and as deep as the page is long.
  std::string html;
  for (int i = 0; i < 4000; ++i) html += "<div><b id=" + std::to_string(i) + "></div>";
  html += "<p>end</p>";
  Document doc(html);
  EXPECT_LE(max_depth(doc), kMaxElementDepth);
  ASSERT_NE(doc.select_first(doc.root(), Selector::paragraph), nullptr);
  EXPECT_EQ(element_text(doc.select_first(doc.root(), Selector::paragraph)), "end");
}

TEST(Dom, FragmentsParseIntoTheirOwnRoot) {
  Document doc("");
  Node* root = doc.parse_fragment("<b>Hi</b> there<p>x");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(element_text(root), "Hi therex");
}

}  // namespace
}  // namespace velkor::orvik
