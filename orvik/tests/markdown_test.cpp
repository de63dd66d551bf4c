// The visible text of a content element as Markdown, with its paragraph counts.
#include "orvik/markdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor::orvik {
namespace {

// Holds its own copies of the results, so it stays valid after the Document inside render() is
// gone.
struct Rendered {
  std::string text;
  std::uint64_t paragraphs;
  std::uint64_t chars;
};

// Renders the children of the body of a document holding `html`.
Rendered render(const std::string& html) {
  Document doc("<!doctype html><body>" + html);
  Node* body = nullptr;
  for (Node* n = doc.root(); n; n = next_in_tree(doc.root(), n, true))
    if (is_element(n) && tag_of(n) == LXB_TAG_BODY) body = n;
  // An ASSERT_ macro returns without a value, which a function returning Rendered cannot do, so
  // the check has to be an EXPECT_.
  EXPECT_NE(body, nullptr);
  MarkdownBody md;
  render_markdown_body(body, md);
  return {md.text, md.paragraphs, md.paragraph_chars};
}

struct MarkdownCase {
  std::string html;
  std::string markdown;
};

TEST(Markdown, WritesTheBlocksAReaderSees) {
  // The less obvious rules: an h1 leaves no output while h2 to h6 do, paragraphs inside a
  // blockquote run together as "ab", and a br adds no space. Role names match by exact case, so
  // "Navigation" is kept. A hidden div is dropped, yet a hidden span inside a paragraph still
  // shows.
  const std::vector<MarkdownCase> cases = {
      {"<div>Intro<p>One</p><p> </p><p>Two  words</p></div>", "One\n\nTwo words\n\n"},
      {"<h1>Title</h1><h2>Part</h2><p>x</p>", "## Part\n\nx\n\n"},
      {"<h6> Deep </h6><h3></h3>", "###### Deep\n\n"},
      {"<ul><li>a</li><li> </li><li>b <b>c</b></li></ul><p>d</p>", "- a\n- b c\n\nd\n\n"},
      {"<ul></ul><ol><li></li></ol><p>x</p>", "x\n\n"},
      {"<ol><li>one<ul><li>nested</li></ul></li></ol>", "- onenested\n\n"},
      {"<section><p>kept</p></section><table><tr><td><p>t</p></td></tr></table>"
       "<aside><p>a</p></aside><nav><p>n</p></nav><header><p>h</p></header>"
       "<footer><p>f</p></footer><figure><p>g</p></figure>",
       "kept\n\n"},
      {"<div hidden><p>1</p></div><div aria-hidden=\"true\"><p>2</p></div>"
       "<div role=\"navigation\"><p>3</p></div><div aria-hidden=\"false\"><p>4</p></div>"
       "<div role=\"main\"><p>5</p></div><div role=\"Navigation\"><p>6</p></div>",
       "4\n\n5\n\n6\n\n"},
      {"<pre>\n  code\n</pre>", "```\n  code\n```\n\n"},
      {"<pre>\n \n\n</pre>", ""},
      {"<pre>\ta  b\n\nc </pre>", "```\n\ta  b\n\nc \n```\n\n"},
      {"<blockquote><p>a</p><p>b</p></blockquote>", "> ab\n\n"},
      {"<hr><span>loose</span><a href=x>link</a>", "---\n\n"},
      {"<p>Shown <span hidden>too</span></p>", "Shown too\n\n"},
      {"<p>Hello<br>world</p><p>Hello <br> world</p>", "Helloworld\n\nHello world\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.html).text, c.markdown) << c.html;
}

TEST(Markdown, CountsParagraphsAndTheirCharacters) {
  // "One" gives 3 and "Two words", once its double space is collapsed, gives 9, so 12 in total.
  // The blank paragraph and the li add to neither count.
  const Rendered r = render("<p>One</p><p> </p><p>Two  words</p><li>not counted</li>");
  EXPECT_EQ(r.paragraphs, 2u);
  EXPECT_EQ(r.chars, 12u);
  // Characters, not bytes.
  EXPECT_EQ(render("<p>\xC5\xBC\xC3\xB3\xC5\x82w</p>").chars, 4u);
}

TEST(Markdown, WalksAsDeepAsTheParserNests) {
  std::string html;
  // Each pass opens two elements, so a limit of 100 would give 45 passes and 90 elements, leaving
  // room for html, body and p.
  for (std::size_t i = 0; i < kMaxElementDepth / 2 - 5; ++i) html += "<div><section>";
  html += "<p>deep</p>";
  EXPECT_EQ(render(html).text, "deep\n\n");
}

}  // namespace
}  // namespace velkor::orvik
